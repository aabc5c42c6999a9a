# The two commands of the README: `make run` and `make test`.
# Both install the missing Debian packages first. `make test` configures and builds the sanitizer
# build in build/; `make run` builds the program a user runs, optimised and without sanitizers, in
# build-run/.

BUILD_DIR := build
RUN_DIR   := build-run
BENCH_DIR := build-bench
FUZZ_DIR  := build-fuzz
# Seconds each fuzz target runs in `make fuzz`; FUZZ_TARGETS picks some (default: all).
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
JOBS      ?= $(shell nproc)
# The program tests install the test build's program here and start it from here.
PREFIX    := $(CURDIR)/$(BUILD_DIR)/prefix
# `make run` installs the program here and starts it from here, where it counts as installed.
RUN_PREFIX := $(CURDIR)/$(RUN_DIR)/prefix
PROGRAM   := $(RUN_PREFIX)/bin/kestrixbr
PROGRAM_TARGET := kestrixbr
# Seconds a test may run when it sets no timeout of its own (suites set one: BRINDLE_TEST_TIMEOUT).
TEST_TIMEOUT ?= 300

.PHONY: all deps configure build test run bench fuzz clean testserver

all: build

deps:
	@tools/install-deps.sh debian-packages.txt

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Debug -DBRINDLE_SANITIZE=ON -DCMAKE_INSTALL_PREFIX=$(PREFIX)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure --timeout $(TEST_TIMEOUT) -j $(JOBS)

# Builds the program's own target only (it lives in main/), optimised and without sanitizers, in a
# tree of its own: the tests keep their sanitizer build. Installs it with its desktop entry and icon
# into $(RUN_PREFIX) and starts it from there; the program's exit code is make's.
run: deps
	@if [ ! -f main/CMakeLists.txt ]; then \
		echo "There is no program yet: main/ does not exist, so there is nothing to build or start."; \
	else \
		cmake -S . -B $(RUN_DIR) -DCMAKE_BUILD_TYPE=Release -DBRINDLE_SANITIZE=OFF -DBRINDLE_BUILD_TESTS=OFF \
			-DBRINDLE_BUILD_BENCH=OFF -DBRINDLE_BUILD_FUZZ=OFF -DCMAKE_INSTALL_PREFIX=$(RUN_PREFIX) && \
		cmake --build $(RUN_DIR) --target $(PROGRAM_TARGET) -j $(JOBS) && \
		cmake --install $(RUN_DIR) --component program && \
		exec $(PROGRAM); \
	fi

# The test server of tests/server on https://127.0.0.1:$(TESTSERVER_PORT) (127.0.0.1 only, its own
# self-signed certificate) with a few files, folders and a share, for trying the program by hand:
# see "Try it" in the README. Ctrl-C stops it.
TESTSERVER_PORT ?= 8443
testserver: deps
	/usr/bin/python3 tests/server/try_server.py --https-port $(TESTSERVER_PORT)

# Benchmarks run in their own optimised build, without sanitizers, and end with one table of
# every comparison against its target.
bench: deps
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DBRINDLE_SANITIZE=OFF -DBRINDLE_BUILD_TESTS=OFF \
		-DBRINDLE_BUILD_PROGRAM=OFF
	cmake --build $(BENCH_DIR) -j $(JOBS)
	@ratios=$(BENCH_DIR)/ratios.tsv; : > $$ratios; failed=""; \
	for b in $$(find $(BENCH_DIR)/bench -type f -name '*_bench' -perm -u+x | sort); do \
		echo "== $$b"; BRINDLE_BENCH_RATIOS=$$ratios $$b || failed="$$failed $$b"; done; \
	bench/support/print-ratio-table.sh $$ratios; \
	if [ -n "$$failed" ]; then echo "Failed:$$failed"; exit 1; fi

# Fuzz targets in their own clang build with libFuzzer, ASan and UBSan; see tools/run-fuzz.sh.
fuzz: deps
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRINDLE_SANITIZE=ON -DBRINDLE_LIBFUZZER=ON \
		-DBRINDLE_BUILD_FUZZ=ON -DBRINDLE_BUILD_TESTS=OFF -DBRINDLE_BUILD_BENCH=OFF -DBRINDLE_BUILD_PROGRAM=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	tools/run-fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD_DIR) $(RUN_DIR) $(BENCH_DIR) $(FUZZ_DIR)

# Brings the catalogues (translations/kxbrl_*.ts) up to date with the texts of main/ and qml/: new
# texts come in unfinished for a translator, texts gone from the sources leave. The ctest entry
# catalogues_check fails until every text is translated.
.PHONY: translations
translations: deps
	/usr/bin/python3 translations/catalogues.py update

# The whole suite under ThreadSanitizer, in a tree of its own (it cannot share a process with ASan).
# The suppressions cover glib's own threads only; a report on our code fails its test. The Qt shell
# is left out: Qt's own locking, which it would have to see, is not built with ThreadSanitizer.
TSAN_DIR  := build-tsan
TSAN_SUPP := $(CURDIR)/tools/tsan-suppressions.txt

.PHONY: tsan tsan-clean

tsan: deps
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DBRINDLE_SANITIZE_THREAD=ON -DBRINDLE_BUILD_BENCH=OFF \
		-DBRINDLE_BUILD_PROGRAM=OFF
	cmake --build $(TSAN_DIR) -j $(JOBS)
	TSAN_OPTIONS="suppressions=$(TSAN_SUPP) second_deadlock_stack=1" \
		ctest --test-dir $(TSAN_DIR) --output-on-failure -j $(JOBS)

tsan-clean:
	rm -rf $(TSAN_DIR)

clean: tsan-clean
