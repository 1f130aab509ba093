# The two commands of the README:
#   make run   installs what is missing, builds in release mode and runs kelvra
#   make test  installs what is missing, builds with AddressSanitizer and
#              UndefinedBehaviorSanitizer, checks the formatting and runs
#              every test
# Further targets: tsan (store, query, validation, live-update and ingest
# concurrency tests under ThreadSanitizer),
# bench (every micro-benchmark under bench/, release mode), build (release
# build only), lint (C++ formatting and the browser application's ESLint rules).

JOBS ?= $(shell nproc)
# ccache keys compiles by paths relative to this tree and leaves the working
# directory out, so another clone of the project (CI's) reuses them.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
CMAKE_GEN := -G Ninja
RELEASE_DIR := build/release
ASAN_DIR := build/asan
TSAN_DIR := build/tsan
ARGS ?=

.PHONY: setup build run test unit fuzz fuzz-build fuzz-smoke e2e e2e-deps client-deps client-test skills-test tsan bench lint clean

setup:
	@bash scripts/setup.sh

$(RELEASE_DIR)/build.ninja:
	cmake -S . -B $(RELEASE_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release

build: setup $(RELEASE_DIR)/build.ninja
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target kelvra

run: build
	./$(RELEASE_DIR)/kelvra $(ARGS)

$(ASAN_DIR)/build.ninja:
	cmake -S . -B $(ASAN_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DKELVRA_SANITIZE=address

# Order: formatting and lint rules (fast, so a stray format fails first), C++
# unit tests (sanitizers), a short fuzz run, the browser application's
# unit tests, the skill pack's script tests, then the end-to-end tests; the last
# summary printed is node's "# pass/# fail".
test: lint unit fuzz-smoke client-test skills-test e2e

unit: setup $(ASAN_DIR)/build.ninja
	cmake --build $(ASAN_DIR) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_DIR) --output-on-failure -j $(JOBS)

# npm packages come from the committed lock file; reinstalled only when it changes.
e2e-deps:
	@cd e2e && want=$$(sha256sum package-lock.json | cut -d' ' -f1) && \
	  if [ "$$(cat node_modules/.lock-sha 2>/dev/null)" != "$$want" ]; then \
	    npm ci --no-audit --no-fund && echo "$$want" > node_modules/.lock-sha; fi

# End-to-end tests against the sanitizer build of kelvra and the checker
# weaver built beside it (the validation and install tests run it); on a
# fresh clone this installs what is missing and configures the build first.
e2e: setup e2e-deps $(ASAN_DIR)/build.ninja
	cmake --build $(ASAN_DIR) -j $(JOBS) --target kelvra weaver
	cd e2e && KELVRA_BIN=$(CURDIR)/$(ASAN_DIR)/kelvra node --test --test-concurrency=1 tests/

# The browser application's packages come from its lock file, installed only
# when that changes (shared with the CMake build, which does the same).
client-deps: setup
	@cmake -DNPM=npm -DCLIENT_DIR=$(CURDIR)/client -P client/npm_ci.cmake

# Unit tests of the browser application's logic (Vitest).
client-test: client-deps
	cd client && npx vitest run

# Unit tests of the skill pack's Python scripts (standard library only). -B:
# no __pycache__ inside skills/pack, which is compiled into kelvra as it is.
skills-test: setup
	python3 -B -m unittest discover -s skills/tests -t skills/tests

$(TSAN_DIR)/build.ninja:
	cmake -S . -B $(TSAN_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DKELVRA_SANITIZE=thread

tsan: setup $(TSAN_DIR)/build.ninja
	cmake --build $(TSAN_DIR) -j $(JOBS) --target store_concurrency_test query_test validator_concurrency_test live_updates_test \
	  ingest_request_test
	ctest --test-dir $(TSAN_DIR) --output-on-failure -R 'Concurrency'

# libFuzzer runs (clang, ASan+UBSan) of the OTLP decoders, the env file
# reader and the chart program parser: FUZZ_SECONDS=600 make fuzz. `make test`
# runs each briefly on its seeds.
FUZZ_DIR := build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 15
FUZZ_TARGETS := otlp_decode_fuzz env_file_fuzz chart_program_fuzz
# The clang build also checks the locking annotations (GUARDED_BY, REQUIRES)
# of the libraries that hold shared state; a violation fails the build.
THREAD_SAFETY_FLAGS := -Wthread-safety -Werror=thread-safety
THREAD_SAFETY_TARGETS := kelvra_store kelvra_validator kelvra_net kelvra_web

$(FUZZ_DIR)/build.ninja:
	cmake -S . -B $(FUZZ_DIR) $(CMAKE_GEN) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined $(THREAD_SAFETY_FLAGS)"

fuzz-build: setup $(FUZZ_DIR)/build.ninja
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target $(FUZZ_TARGETS) $(THREAD_SAFETY_TARGETS)
	mkdir -p $(FUZZ_DIR)/corpus/otlp $(FUZZ_DIR)/corpus/env $(FUZZ_DIR)/corpus/chart

# Each target: the given seconds, its corpus in the build tree grown from the seeds.
define run_fuzzers
	./$(FUZZ_DIR)/src/otlp/otlp_decode_fuzz -max_total_time=$(1) -max_len=65536 -print_final_stats=1 \
	  $(FUZZ_DIR)/corpus/otlp src/otlp/fuzz_seeds
	./$(FUZZ_DIR)/src/cli/env_file_fuzz -max_total_time=$(1) -max_len=200000 -print_final_stats=1 \
	  $(FUZZ_DIR)/corpus/env src/cli/env_fuzz_seeds
	./$(FUZZ_DIR)/src/dashboards/chart_program_fuzz -max_total_time=$(1) -max_len=70000 -print_final_stats=1 \
	  $(FUZZ_DIR)/corpus/chart src/dashboards/chart_program_fuzz_seeds
endef

fuzz: fuzz-build
	$(call run_fuzzers,$(FUZZ_SECONDS))

fuzz-smoke: fuzz-build
	$(call run_fuzzers,$(FUZZ_SMOKE_SECONDS))

# Every micro-benchmark under bench/, one after another.
BENCH_TARGETS := otlp_decode_bench kelvra_bench genai_bench weaver_bench validation_run_bench

bench: build
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target $(BENCH_TARGETS)
	set -e; for b in $(BENCH_TARGETS); do ./$(RELEASE_DIR)/bench/$$b; done

# C++ formatting against .clang-format and the browser application's ESLint
# rules; scripts/lint.sh --fix rewrites what the tools can fix.
lint: setup client-deps
	bash scripts/lint.sh

clean:
	rm -rf build
