# The two entry points of the README. Both install missing packages first and
# build incrementally in $(BUILD).
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
ifneq ($(CI),)
CMAKE_FLAGS += -DONDEL_WERROR=ON
endif

.PHONY: demo test build configure setup bench cross-test optee-test aar

setup:
	@scripts/setup.sh

# CMake writes the build system only when a configure succeeds, so its
# absence means the build folder was never configured or the last configure
# failed. A failed configure's cache is dropped, so that the next run starts
# clean once the cause is fixed.
configure: setup
	@if [ ! -f $(BUILD)/CMakeCache.txt ] || \
	    { [ ! -f $(BUILD)/Makefile ] && [ ! -f $(BUILD)/build.ninja ]; }; then \
	  echo "Configuring $(BUILD)"; \
	  rm -f $(BUILD)/CMakeCache.txt; \
	  cmake -S . -B $(BUILD) $(CMAKE_FLAGS) || { \
	    rm -f $(BUILD)/CMakeCache.txt; \
	    echo "configure failed; fix the cause above and run make again" >&2; \
	    exit 1; }; \
	fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900

demo: build
	@scripts/demo.sh $(BUILD)

bench: build
	@scripts/bench.sh $(BUILD)

# The whole suite built for an ARM target and run under qemu-user:
# make cross-test ARCH=arm64 (or armhf).
ARCH ?= arm64
cross-test:
	@JOBS=$(JOBS) scripts/cross-test.sh $(ARCH)

# The keymaster TA built with the OP-TEE TA dev kit and tested in QEMU.
# OPTEE_BUNDLE: a folder with the prebuilt OP-TEE OS / TF-A bundle; without
# it they are built from their release tags (needs internet).
optee-test:
	@keymaster_ta/testing/optee/run.sh $(OPTEE_BUNDLE)

# The Android library in a local Maven repository, $(BUILD)/maven, after the
# cross builds (make cross-test ARCH=arm64 and ARCH=armhf) and the device
# platform build (scripts/device-headers-check.sh): their libondel.so only is
# brought up to date, the Java side comes from $(BUILD). Other libraries
# (NDK builds): AAR_LIBS="arm64-v8a=<path> armeabi-v7a=<path> x86_64=<path>".
AAR_LIBS ?=
aar: configure
	cmake --build $(BUILD) -j $(JOBS) --target ondel_java ondel_java_sources_and_docs
	@JOBS=$(JOBS) scripts/aar.sh --java $(BUILD) $(AAR_LIBS)
