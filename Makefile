# The two commands of the README: `make run` and `make test`.
# Both install the missing Debian packages first, then configure and build in build/.

BUILD_DIR := build
BENCH_DIR := build-bench
FUZZ_DIR  := build-fuzz
# Seconds each fuzz target runs in `make fuzz`; FUZZ_TARGETS picks some (default: all).
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
JOBS      ?= $(shell nproc)
PROGRAM   := $(BUILD_DIR)/main/kestrixbr

.PHONY: all deps configure build test run bench fuzz clean

all: build

deps:
	@tools/install-deps.sh debian-packages.txt

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Debug -DBRINDLE_SANITIZE=ON

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

run: build
	@if [ -x $(PROGRAM) ]; then exec $(PROGRAM); \
	else echo "kestrixbr does not exist yet: everything else is built in $(BUILD_DIR)/."; fi

# Benchmarks run in their own optimised build, without sanitizers.
bench: deps
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DBRINDLE_SANITIZE=OFF -DBRINDLE_BUILD_TESTS=OFF
	cmake --build $(BENCH_DIR) -j $(JOBS)
	@set -e; for b in $$(find $(BENCH_DIR)/bench -type f -name '*_bench' -perm -u+x | sort); do \
		echo "== $$b"; $$b; done

# Fuzz targets in their own clang build with libFuzzer, ASan and UBSan; see tools/run-fuzz.sh.
fuzz: deps
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRINDLE_SANITIZE=ON -DBRINDLE_LIBFUZZER=ON \
		-DBRINDLE_BUILD_FUZZ=ON -DBRINDLE_BUILD_TESTS=OFF -DBRINDLE_BUILD_BENCH=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	tools/run-fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD_DIR) $(BENCH_DIR) $(FUZZ_DIR)
