# Entry points for people and CI. Each target installs what is missing on a
# Debian machine (apt-get, through sudo when not root), configures, builds
# and runs.
BUILD      ?= build
GENERATOR  ?= Ninja
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

PACKAGES := cmake ninja-build g++ clang lld libgtest-dev libgmock-dev libbenchmark-dev \
            android-liblog-dev strace util-linux mount e2fsprogs \
            blueprint-tools g++-aarch64-linux-gnu qemu-user-static \
            libclang-rt-14-dev clang-tidy-14

# Sanitizer builds (clang): the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the concurrency tests (label tsan) under
# ThreadSanitizer. The lint tree is only configured, for its compile commands.
BUILD_ASAN ?= build-asan
BUILD_TSAN ?= build-tsan
BUILD_LINT ?= build-lint
# libFuzzer targets (fuzz/), clang with AddressSanitizer and UBSan; each runs
# FUZZ_SECONDS seconds (make test: a short fixed run).
BUILD_FUZZ ?= build-fuzz
FUZZ_SECONDS ?= 60
CLANG_CMAKE := -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
# Checking builds (sanitizers, arm64 under emulation) compile at -O1: they
# are run once, not timed, and their compile time is most of CI's.
CHECK_FLAGS := -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE=-O1 -DCMAKE_CXX_FLAGS_RELEASE=-O1
SANITIZER_FLAGS := -DCMAKE_BUILD_TYPE=Release "-DCMAKE_C_FLAGS_RELEASE=-O1 -gline-tables-only" \
                   "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -gline-tables-only"

# The arm64 cross build (cmake/aarch64-linux-gnu.cmake); its tests run under
# qemu-aarch64-static. Debian's arm64 liblog and benchmark are unpacked into
# a sysroot in the build tree, not installed.
BUILD_ARM64 ?= build-arm64

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps configure build test test-host test-asan test-tsan lint fuzz test-arm64 demo bench clean

all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

configure: deps
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) -G $(GENERATOR) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Everything CI checks on the host, in this order.
test:
	$(MAKE) test-host
	$(MAKE) test-asan
	$(MAKE) test-tsan
	$(MAKE) lint
	$(MAKE) fuzz FUZZ_SECONDS=3

test-host: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: deps
	@[ -f $(BUILD_ASAN)/CMakeCache.txt ] || cmake -S . -B $(BUILD_ASAN) -G $(GENERATOR) $(CLANG_CMAKE) \
	  -DARDUN_SANITIZE=address,undefined -DARDUN_BUILD_BENCH=OFF $(SANITIZER_FLAGS) $(CMAKE_ARGS)
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS)

test-tsan: deps
	@[ -f $(BUILD_TSAN)/CMakeCache.txt ] || cmake -S . -B $(BUILD_TSAN) -G $(GENERATOR) $(CLANG_CMAKE) \
	  -DARDUN_SANITIZE=thread -DARDUN_BUILD_BENCH=OFF $(SANITIZER_FLAGS) $(CMAKE_ARGS)
	cmake --build $(BUILD_TSAN) -j $(JOBS) --target ardun_concurrency_tests
	ctest --test-dir $(BUILD_TSAN) --output-on-failure -j $(JOBS) -L tsan

fuzz: deps
	@[ -f $(BUILD_FUZZ)/CMakeCache.txt ] || cmake -S . -B $(BUILD_FUZZ) -G $(GENERATOR) $(CLANG_CMAKE) \
	  -DARDUN_SANITIZE=address,undefined -DARDUN_FUZZ=ON -DARDUN_BUILD_TESTS=OFF -DARDUN_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target ardun_fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --test-dir $(BUILD_FUZZ) --output-on-failure -j $(JOBS) -L fuzz

# clang-tidy (.clang-tidy) over the library's sources; any finding fails.
lint: deps
	@cmake -S . -B $(BUILD_LINT) -G $(GENERATOR) $(CLANG_CMAKE) \
	  $(CMAKE_ARGS) >/dev/null
	@if run-clang-tidy-14 -quiet -j $(JOBS) -p $(BUILD_LINT) '$(CURDIR)/src/' >$(BUILD_LINT)/lint.log 2>&1; \
	then echo "lint: clang-tidy clean on src/"; \
	else sed 's/\x1b\[[0-9;]*m//g' $(BUILD_LINT)/lint.log | grep -v -E 'warnings? generated|^clang-tidy-14 '; echo "lint: clang-tidy findings above"; exit 1; fi

test-arm64: deps
	cmake/aarch64-sysroot.sh $(BUILD_ARM64)/sysroot
	@[ -f $(BUILD_ARM64)/CMakeCache.txt ] || cmake -S . -B $(BUILD_ARM64) -G $(GENERATOR) \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake \
	  -DARDUN_AARCH64_SYSROOT=$(abspath $(BUILD_ARM64))/sysroot -DARDUN_BUILD_BENCH=OFF $(CHECK_FLAGS) $(CMAKE_ARGS)
	cmake --build $(BUILD_ARM64) -j $(JOBS)
	ctest --test-dir $(BUILD_ARM64) --output-on-failure -j $(JOBS)

# A scripted host session in the device simulator (sim/demo.sh), built with
# only what it needs (the ardun_demo target); its state
# stays in $(BUILD)/demo-state, its loop devices and swap are torn down.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target ardun_demo
	@sh sim/demo.sh $(BUILD)/tools/ardunctl/ardunctl $(abspath $(BUILD))/demo-state

# Ends with the table of ratios, system calls and allocations, also written
# to $(BUILD)/bench-report.md.
bench: build
	$(BUILD)/bench/ardun_bench

# Loop devices and swap areas of the simulator's state directories go first.
clean:
	-@for state in $(BUILD)/sim-state $(BUILD)/demo-state; do \
	  [ -x $(BUILD)/tools/ardunctl/ardunctl ] && [ -d $$state ] && \
	    $(BUILD)/tools/ardunctl/ardunctl --sim $$state sim teardown >/dev/null; \
	done; true
	rm -rf $(BUILD) $(BUILD_ARM64) $(BUILD_ASAN) $(BUILD_TSAN) $(BUILD_LINT) $(BUILD_FUZZ)
