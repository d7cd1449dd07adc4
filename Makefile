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
            libclang-rt-14-dev clang-tidy-14 libc++-14-dev libc++abi-14-dev valgrind python3 \
            protobuf-compiler libjsoncpp-dev

# Sanitizer builds (clang): the whole suite against libc++ under
# AddressSanitizer and UndefinedBehaviorSanitizer, the concurrency tests
# (label tsan) under ThreadSanitizer. The lint tree is only configured, for
# its compile commands.
BUILD_ASAN ?= build-asan
BUILD_TSAN ?= build-tsan
BUILD_LINT ?= build-lint
# libFuzzer targets (fuzz/), clang with AddressSanitizer and UBSan; each runs
# FUZZ_SECONDS seconds (make test: a short fixed run).
BUILD_FUZZ ?= build-fuzz
# The normal tree is a Release one; build-only trees of the other build types
# (g++): every type must compile.
BUILD_DEBUG      ?= build-debug
BUILD_MINSIZEREL ?= build-minsizerel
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

.PHONY: all deps configure build test test-host test-asan test-tsan lint fuzz test-arm64 build-types demo bench clean

all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

# $(call configure,DIR,VARIABLE) configures the tree DIR with the CMake
# arguments in VARIABLE when it has no cache yet, or was configured with other
# arguments (DIR/cmake-arguments keeps them). A changed argument list
# configures afresh, so that an argument taken out is gone from the cache too.
define configure
	@mkdir -p $(1) && printf '%s\n' $($(2)) >$(1)/cmake-arguments.new; \
	if [ -f $(1)/CMakeCache.txt ] && cmp -s $(1)/cmake-arguments.new $(1)/cmake-arguments; then \
	  rm $(1)/cmake-arguments.new; \
	else \
	  fresh=; [ -f $(1)/CMakeCache.txt ] && fresh=--fresh; \
	  cmake $$fresh -S . -B $(1) -G $(GENERATOR) $($(2)) && mv $(1)/cmake-arguments.new $(1)/cmake-arguments; \
	fi
endef

HOST_ARGS  = -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)
# The AddressSanitizer tree is also the libc++ one: clang, libc++ and
# GoogleTest built from its sources; the benchmarks are compiled, not linked.
ASAN_ARGS  = $(CLANG_CMAKE) -DARDUN_SANITIZE=address,undefined -DARDUN_LIBCXX=ON $(SANITIZER_FLAGS) $(CMAKE_ARGS)
TSAN_ARGS  = $(CLANG_CMAKE) -DARDUN_SANITIZE=thread -DARDUN_BUILD_BENCH=OFF $(SANITIZER_FLAGS) $(CMAKE_ARGS)
FUZZ_ARGS  = $(CLANG_CMAKE) -DARDUN_SANITIZE=address,undefined -DARDUN_FUZZ=ON -DARDUN_BUILD_TESTS=OFF \
             -DARDUN_BUILD_BENCH=OFF $(CMAKE_ARGS)
LINT_ARGS  = $(CLANG_CMAKE) $(CMAKE_ARGS)
# The test programs compile at -O0 whatever the build type (tests/), so
# these trees leave them out: what differs between types is the library's,
# the tools' and the bench's own flags.
DEBUG_ARGS      = -DCMAKE_BUILD_TYPE=Debug -DARDUN_BUILD_TESTS=OFF $(CMAKE_ARGS)
MINSIZEREL_ARGS = -DCMAKE_BUILD_TYPE=MinSizeRel -DARDUN_BUILD_TESTS=OFF $(CMAKE_ARGS)
ARM64_ARGS = -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake \
             -DARDUN_AARCH64_SYSROOT=$(abspath $(BUILD_ARM64))/sysroot -DARDUN_BUILD_BENCH=OFF $(CHECK_FLAGS) $(CMAKE_ARGS)

configure: deps
	$(call configure,$(BUILD),HOST_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Everything CI checks on the host, in this order.
test:
	$(MAKE) test-host
	$(MAKE) test-asan
	$(MAKE) test-tsan
	$(MAKE) lint
	$(MAKE) fuzz FUZZ_SECONDS=3
	$(MAKE) build-types

test-host: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: deps
	$(call configure,$(BUILD_ASAN),ASAN_ARGS)
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS)

test-tsan: deps
	$(call configure,$(BUILD_TSAN),TSAN_ARGS)
	cmake --build $(BUILD_TSAN) -j $(JOBS) --target ardun_concurrency_tests
	ctest --test-dir $(BUILD_TSAN) --output-on-failure -j $(JOBS) -L tsan

fuzz: deps
	$(call configure,$(BUILD_FUZZ),FUZZ_ARGS)
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target ardun_fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --test-dir $(BUILD_FUZZ) --output-on-failure -j $(JOBS) -L fuzz

# clang-tidy (.clang-tidy, and the programs' own in tools/, sim/, platform/)
# over the library, the tools, the simulator and the stand-ins; any finding
# fails. LINT_PATHS are regular expressions of source paths. No sanitizer
# is switched off in the library.
LINT_PATHS := src/ sim/ platform/ tools/
# Descriptors and directory streams of the host programs are closed by their
# owners (tools/support/descriptor.h, tools/support/listing.h), never by
# hand: a hand-written close is a leak on the next early return, or an errno
# lost before it is reported. CLOSE_OWNERS are the files allowed to close.
CLOSE_LINT_PATHS := platform/ fuzz/ bench/ tools/support/ tools/ardunctl/ sim/ tools/mountns/
CLOSE_OWNERS := tools/support/listing.cpp
lint: deps
	@if grep -rn -E --include='*.c' --include='*.cpp' --include='*.h' '(^|[^[:alnum:]_])(close|closedir)\(' \
	  $(CLOSE_LINT_PATHS) | grep -v -F $(foreach f,$(CLOSE_OWNERS),-e '$(f):'); \
	then echo "lint: a descriptor or directory closed by hand (above): use support::Descriptor or support::Listing"; \
	  exit 1; fi
	$(call configure,$(BUILD_LINT),LINT_ARGS) >/dev/null
	@cmake $(BUILD_LINT) >/dev/null  # the compile commands of the sources as they are now
	@if grep -rn -E 'no_sanitize|__no_sanitize|no_address_safety_analysis' src/; \
	then echo "lint: the library switches a sanitizer off (above)"; exit 1; fi
	@if run-clang-tidy-14 -quiet -j $(JOBS) -p $(BUILD_LINT) $(foreach p,$(LINT_PATHS),'$(CURDIR)/$(p)') \
	  >$(BUILD_LINT)/lint.log 2>&1; \
	then echo "lint: clang-tidy clean on $(LINT_PATHS)"; \
	else sed 's/\x1b\[[0-9;]*m//g' $(BUILD_LINT)/lint.log | grep -v -E 'warnings? generated|^clang-tidy-14 '; echo "lint: clang-tidy findings above"; exit 1; fi

# Debug and MinSizeRel, built and not run: the suite already ran in the
# Release tree, and these only prove that every build type compiles and links.
build-types: deps
	$(call configure,$(BUILD_DEBUG),DEBUG_ARGS)
	cmake --build $(BUILD_DEBUG) -j $(JOBS)
	$(call configure,$(BUILD_MINSIZEREL),MINSIZEREL_ARGS)
	cmake --build $(BUILD_MINSIZEREL) -j $(JOBS)

test-arm64: deps
	cmake/aarch64-sysroot.sh $(BUILD_ARM64)/sysroot
	$(call configure,$(BUILD_ARM64),ARM64_ARGS)
	cmake --build $(BUILD_ARM64) -j $(JOBS)
	ctest --test-dir $(BUILD_ARM64) --output-on-failure -j $(JOBS)

# A scripted host session in the device simulator (sim/demo.sh), built with
# only what it needs (the ardun_demo target); its state
# stays in $(BUILD)/demo-state, its loop devices and swap are torn down.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target ardun_demo
	@sh sim/demo.sh $(BUILD)/tools/ardunctl/ardunctl $(abspath $(BUILD))/demo-state

# Ends with the table of ratios, instructions, system calls and allocations,
# also written to $(BUILD)/bench-report.md. The instructions come from a
# first run under callgrind (its counting round only), whose dumps stay in
# $(BUILD)/bench-instructions; the timed run itself runs natively, untraced.
BENCH_INSTRUCTIONS = $(BUILD)/bench-instructions
bench: build
	@rm -rf $(BENCH_INSTRUCTIONS) && mkdir -p $(BENCH_INSTRUCTIONS)
	@echo "counting instructions under callgrind (log: $(BENCH_INSTRUCTIONS)/log)"
	@valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file=$(BENCH_INSTRUCTIONS)/callgrind.out \
	  $(BUILD)/bench/ardun_bench --benchmark_min_time=0.01 --ardun_instructions_out=$(BENCH_INSTRUCTIONS) \
	  >$(BENCH_INSTRUCTIONS)/log 2>&1 || { tail -5 $(BENCH_INSTRUCTIONS)/log; exit 1; }
	$(BUILD)/bench/ardun_bench --ardun_instructions=$(BENCH_INSTRUCTIONS)

# Loop devices and swap areas of the simulator's state directories go first.
clean:
	-@for state in $(BUILD)/sim-state $(BUILD)/demo-state; do \
	  [ -x $(BUILD)/tools/ardunctl/ardunctl ] && [ -d $$state ] && \
	    $(BUILD)/tools/ardunctl/ardunctl --sim $$state sim teardown >/dev/null; \
	done; true
	rm -rf $(BUILD) $(BUILD_ARM64) $(BUILD_DEBUG) $(BUILD_MINSIZEREL) $(BUILD_ASAN) $(BUILD_TSAN) $(BUILD_LINT) $(BUILD_FUZZ)
