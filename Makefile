# Entry points for people and CI. Each target configures its own build tree.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 30
CMAKE ?= cmake
CTEST_ARGS ?= --output-on-failure -j $(JOBS)

.PHONY: all build demo docs test test-asan test-m32 test-s390x fuzz fuzz-build fuzz-long bench bench-build build-o3 install clean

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

# The demo builds only what it runs (the module, its siblings, flthost and
# zyt) and keeps the set-up and build lines in build/demo.log, shown only
# when they fail; a first build tree is made without the tests.
DEMO_TARGETS = veziv2 imvt_2 imvti2 flthost zyt_tool
demo:
	@mkdir -p build
	@{ scripts/deps.sh base && \
	  $(CMAKE) -S . -B build $(if $(wildcard build/CMakeCache.txt),,-DBUILD_TESTING=OFF) && \
	  $(CMAKE) --build build -j $(JOBS) --target $(DEMO_TARGETS); } >build/demo.log 2>&1 || \
	  { cat build/demo.log; echo "make demo: the build failed (build/demo.log)" >&2; exit 1; }
	@scripts/demo.sh build/bin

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

# gcc warns at -O3 where -O2 is quiet: CI builds everything once at that level.
build-o3:
	scripts/deps.sh base bench
	$(call tree,build-o3,-DBUILD_TESTING=OFF -DZYT_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release)

# The HTML reference (build/doc/html) from the headers and doc/; any
# Doxygen warning, such as an undocumented declaration, fails it.
docs:
	scripts/deps.sh base docs
	$(CMAKE) -S . -B build -DBUILD_TESTING=ON
	$(CMAKE) --build build --target docs

# With doxygen installed the reference is built and installed too; without
# it everything else is installed and install says what was left out.
install: build
	if command -v doxygen >/dev/null 2>&1; then $(CMAKE) --build build --target docs; fi
	$(CMAKE) --install build $(if $(PREFIX),--prefix $(PREFIX))

clean:
	rm -rf build build-o3 build-asan build-m32 build-s390x build-fuzz build-bench
