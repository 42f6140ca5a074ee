# Front door of the project. `make scan` and `make test` are all a new machine needs.
BUILD      ?= build
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all setup build test scan bench asan tsan clean

all: build

setup:
	@bash scripts/setup.sh

$(BUILD)/CMakeCache.txt: | setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

build: setup $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Every test: unit, wire, model and end-to-end scans against the virtual scanner.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Scans the virtual scanner's built-in test chart at 300 dpi colour into scan.png.
scan: build
	$(BUILD)/tools/kr5170-scan --device virtual --resolution 300 --mode Color --progress --output-file scan.png

# Release build of the benchmarks, run and reported.
bench: setup
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKR5170_BUILD_TESTS=OFF
	cmake --build build-bench -j $(JOBS) --target kr5170-bench
	build-bench/bench/kr5170-bench

# Sanitizer builds of the whole suite (AddressSanitizer + UndefinedBehaviorSanitizer) and of the
# threaded parts (ThreadSanitizer).
asan: setup
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKR5170_SANITIZE=address -DKR5170_BUILD_BENCH=OFF
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)

tsan: setup
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKR5170_SANITIZE=thread -DKR5170_BUILD_BENCH=OFF
	cmake --build build-tsan -j $(JOBS) --target test_pipeline test_endtoend
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -L '^(pipeline|endtoend)$$'

clean:
	rm -rf $(BUILD) build-asan build-tsan build-bench
