# Sources of the TA dev kit build (Makefile beside this file): the .cc files
# of the CMake build's keymaster_ta_core library. The dev kit compiles .c,
# .cpp and .S only, so each .cc is reached through a generated one-line .cpp
# that includes it.
global-incdirs-y += ..
global-incdirs_ext-y += $(km-gen-dir)
global-cppflags-y += -DVX_TEE_OPTEE=1
# No exceptions or run-time type information: nothing in the TA uses them,
# and the dev kit's C++ run time would otherwise be linked in.
cxxflags-y += -fno-exceptions -fno-rtti -std=c++17

# The same selection as CMakeLists.txt makes (the head record comes from the
# dev kit's user_ta_header.c instead of ta_header.cc).
km-sources := $(filter-out %_test.cc %_bench.cc %_fuzz.cc %_replay.cc \
                ta_header.cc, $(notdir $(wildcard $(sub-dir)/*.cc)))
km-hash := \#
define km-wrap
gensrcs-y += km_$(1)
produce-km_$(1) = $(1:.cc=.cpp)
depends-km_$(1) = $(sub-dir)/$(1) $(km-gen-headers)
recipe-km_$(1) = echo '$$(km-hash)include "keymaster_ta/$(1)"' > $(sub-dir-out)/$(1:.cc=.cpp)
endef
$(foreach s,$(km-sources),$(eval $(call km-wrap,$(s))))
