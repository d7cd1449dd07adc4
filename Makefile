# Entry points for people and CI. Each target installs what is missing on a
# Debian machine (apt-get, through sudo when not root), configures, builds
# and runs.
BUILD      ?= build
GENERATOR  ?= Ninja
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

PACKAGES := cmake ninja-build g++ clang lld libgtest-dev libgmock-dev libbenchmark-dev \
            android-liblog-dev strace util-linux e2fsprogs

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps configure build test demo bench clean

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

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	@echo "libardun_drv.so exports:"
	@nm -D --defined-only $(BUILD)/src/libardun_drv.so | awk '{print "  " $$3 " (" $$2 ")"}'

bench: build
	$(BUILD)/bench/ardun_bench

clean:
	rm -rf $(BUILD)
