# The two entry points of the README. Both install missing packages first and
# build incrementally in $(BUILD).
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
ifneq ($(CI),)
CMAKE_FLAGS += -DONDEL_WERROR=ON
endif

.PHONY: demo test build configure setup bench bench-isa cross-test optee-test aar

setup:
	@scripts/setup.sh

# CMake writes the build system only when a configure succeeds, so its
# absence means the build folder was never configured or the last configure
# failed. A failed configure's cache is dropped, so that the next run starts
# clean once the cause is fixed.
#
# Highway is linked statically from Debian's source of the installed version,
# as on the device: Debian's libhwy.so times its clock for milliseconds at
# the start of every process that loads it (and of every JVM that loads
# libondel.so). Without the source (no network) the shared library is used.
configure: setup
	@if [ ! -f $(BUILD)/CMakeCache.txt ] || \
	    { [ ! -f $(BUILD)/Makefile ] && [ ! -f $(BUILD)/build.ninja ]; }; then \
	  echo "Configuring $(BUILD)"; \
	  rm -f $(BUILD)/CMakeCache.txt; \
	  mkdir -p $(BUILD); \
	  hwy=$$(scripts/fetch-debian-source.sh highway libhwy-dev $(BUILD)/deb-src 2>$(BUILD)/fetch-highway.log) || { \
	    echo "configure: no Highway source (see $(BUILD)/fetch-highway.log); using Debian's libhwy.so"; \
	    hwy=; }; \
	  cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DONDEL_HWY_SOURCE_DIR=$$hwy || { \
	    rm -f $(BUILD)/CMakeCache.txt; \
	    echo "configure failed; fix the cause above and run make again" >&2; \
	    exit 1; }; \
	fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Under CI a skipped or not-run test fails the run, as in every CI step.
test: build
ifneq ($(CI),)
	@scripts/ctest-strict.sh $(BUILD) $(JOBS) 900
else
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900
endif

demo: build
	@scripts/demo.sh $(BUILD)

bench: build
	@scripts/bench.sh $(BUILD)

# Instructions per audio second on arm64, armv7 and x86_64 under qemu-user
# (bench/isa_counts.sh; the ARM columns need make cross-test's builds, and
# GGWAVE_SOURCE=<tarball> adds the ggwave row).
bench-isa: build
	@BUILD=$(BUILD) bench/isa_counts.sh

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
