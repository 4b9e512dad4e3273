# The two entry points of the README. Both install missing packages first and
# build incrementally in $(BUILD).
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
ifneq ($(CI),)
CMAKE_FLAGS += -DONDEL_WERROR=ON
endif

.PHONY: demo test build setup bench optee-test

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

# The keymaster TA built with the OP-TEE TA dev kit and tested in QEMU.
# OPTEE_BUNDLE: a folder with the prebuilt OP-TEE OS / TF-A bundle; without
# it they are built from their release tags (needs internet).
optee-test:
	@keymaster_ta/testing/optee/run.sh $(OPTEE_BUNDLE)
