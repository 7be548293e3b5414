# Entry points for people and CI. Each target configures its own build tree.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 30
CMAKE ?= cmake
CTEST_ARGS ?= --output-on-failure -j $(JOBS)

.PHONY: all build demo test test-asan test-m32 test-s390x fuzz fuzz-build fuzz-long bench bench-build install clean

all: build

# $(call tree,DIR[,CMAKE ARGS]): configures and builds the tree in DIR.
define tree
	$(CMAKE) -S . -B $(1) $(2)
	$(CMAKE) --build $(1) -j $(JOBS)
endef

# $(call suite,DIR[,ENV]): the peers of the tests (installed where they can
# be), the suite of the build in DIR, then every skipped test with its reason.
define suite
	scripts/deps.sh --optional interop
	scripts/npm_peers.sh $(1)/npm
	(cd $(1) && $(2) ctest $(CTEST_ARGS)); status=$$?; scripts/test_report.sh $(1); exit $$status
endef

build:
	scripts/deps.sh base
	$(call tree,build,-DBUILD_TESTING=ON)

demo: build
	scripts/demo.sh build/bin

# The test command sets up everything its tests use: the peers of the
# compound-file tests too (skipped, with the reason shown, where they cannot
# be installed; in CI they must be).
test: build
	$(call suite,build)

test-asan:
	scripts/deps.sh base
	$(call tree,build-asan,-DBUILD_TESTING=ON -DZYT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
	$(call suite,build-asan,ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1)

test-m32:
	scripts/deps.sh base m32
	$(call tree,build-m32,-DBUILD_TESTING=ON -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 \
	  -DZYT_GTEST_SOURCE=/usr/src/googletest)
	$(call suite,build-m32)

# Big-endian: clang for s390x, the whole suite through qemu-user.
test-s390x:
	scripts/deps.sh base s390x
	$(call tree,build-s390x,-DBUILD_TESTING=ON -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-clang.cmake \
	  -DZYT_GTEST_SOURCE=/usr/src/googletest)
	$(call suite,build-s390x)

fuzz-build:
	scripts/deps.sh base fuzz
	$(call tree,build-fuzz,-DBUILD_TESTING=OFF -DZYT_BUILD_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo)

fuzz: fuzz-build
	scripts/fuzz.sh build-fuzz/bin $(FUZZ_SECONDS)

# A campaign: every target in parallel (FUZZ_JOBS at a time, one per core by
# default), new inputs merged into fuzz/corpus/.
FUZZ_JOBS ?= $(JOBS)
fuzz-long: fuzz-build
	scripts/fuzz_long.sh build-fuzz/bin $(FUZZ_SECONDS) $(FUZZ_JOBS)

bench-build:
	scripts/deps.sh base bench
	$(call tree,build-bench,-DBUILD_TESTING=OFF -DZYT_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)

bench: bench-build
	scripts/bench.sh build-bench/bin

install: build
	$(CMAKE) --install build $(if $(PREFIX),--prefix $(PREFIX))

clean:
	rm -rf build build-asan build-m32 build-s390x build-fuzz build-bench
