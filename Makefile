# The two entry points of the README. Both install missing packages first and
# build incrementally in $(BUILD).
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
ifneq ($(CI),)
CMAKE_FLAGS += -DONDEL_WERROR=ON
endif

.PHONY: demo test build setup bench cross-test

setup:
	@scripts/setup.sh

$(BUILD)/CMakeCache.txt: | setup
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: setup $(BUILD)/CMakeCache.txt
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
