# vantry: the commands a user types. Each installs missing Debian packages
# first (scripts/install-deps.sh), then configures and builds.
JOBS ?= $(shell nproc)
BUILD ?= build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build demo test test-fast bench fuzz install package clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

# DEMO=DIR plays a demo folder (data/, textures/, an optional demo.manifest)
# instead of the default demo.
DEMO ?=
demo: build
	@scripts/run-demo.sh $(BUILD)/demo $(DEMO)

# Installs the runnable tree under PREFIX (programs in bin/, modules in
# lib/vantry/modules, data and textures in share/vantry).
PREFIX ?= /usr/local
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package (CPack) of the same tree under /usr, written to $(BUILD).
package: build
	@cd $(BUILD) && cpack -G DEB

# Every test, headless; then the unit tests once more under AddressSanitizer
# and UndefinedBehaviorSanitizer in a second build folder.
test: build
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS)
	@cmake -S . -B $(BUILD)-san -DCMAKE_BUILD_TYPE=Debug -DVANTRY_SANITIZE=ON >/dev/null
	@cmake --build $(BUILD)-san -j$(JOBS)
	@cd $(BUILD)-san && ctest --output-on-failure -j$(JOBS) -L unit

test-fast: build
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

bench: deps
	@cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DVANTRY_BENCH=ON -DVANTRY_TESTS=OFF >/dev/null
	@cmake --build $(BUILD)-bench -j$(JOBS)
	@scripts/run-bench.sh $(BUILD)-bench

# libFuzzer targets built with clang; each runs FUZZ_SECONDS (default 60).
FUZZ_SECONDS ?= 60
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTRY_FUZZ=ON >/dev/null
	@cmake --build $(BUILD)-fuzz -j$(JOBS)
	@scripts/run-fuzz.sh $(BUILD)-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(BUILD)-san $(BUILD)-bench $(BUILD)-fuzz
