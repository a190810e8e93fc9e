# Set-up commands: `make run` builds and starts readercard, `make test`
# installs what the tests need, builds and runs every test.
#
# build/ holds the programs alone (no test package needed); the tests and
# the benchmarks have build directories of their own.
BUILD_DIR := build
TEST_BUILD_DIR := build-test
BENCH_BUILD_DIR := build-bench
CMAKE_ARGS :=
JOBS := $(shell nproc 2>/dev/null || echo 2)
# Debian packages the tests and the benchmarks need.
TEST_PACKAGES := cmake g++ make pkg-config libgtest-dev libvterm-dev faketime strace util-linux mandoc \
  nlohmann-json3-dev python3
BENCH_PACKAGES := cmake g++ make libbenchmark-dev
WERROR := $(if $(CI),ON,OFF)

.PHONY: all build run matrix test test-build test-deps bench bench-deps clean

all: build

build:
	cmake -S . -B "$(BUILD_DIR)" -DBUILD_TESTING=OFF -DWARNINGS_AS_ERRORS=$(WERROR) $(CMAKE_ARGS)
	cmake --build "$(BUILD_DIR)" -j $(JOBS)

run: build
	"$(BUILD_DIR)/bin/readercard"

matrix: build
	"$(BUILD_DIR)/bin/matrixtrim"

test: test-build
	cd "$(TEST_BUILD_DIR)" && ctest --output-on-failure -j $(JOBS)

# Packages first, so that `make -j` never configures without them.
test-build: test-deps
	cmake -S . -B "$(TEST_BUILD_DIR)" -DBUILD_TESTING=ON -DWARNINGS_AS_ERRORS=$(WERROR) $(CMAKE_ARGS)
	cmake --build "$(TEST_BUILD_DIR)" -j $(JOBS)

# Installs the missing ones of $(1) as root; otherwise names the command and stops.
define install-packages
	@missing=""; \
	for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:$$missing"; \
	    apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	  else \
	    echo "Missing packages; install them with:"; \
	    echo "  sudo apt-get update && sudo apt-get install -y$$missing"; \
	    exit 1; \
	  fi; \
	fi
endef

test-deps:
	$(call install-packages,$(TEST_PACKAGES))

# Speed and memory of a search against cat.
bench: bench-deps
	cmake -S . -B "$(BENCH_BUILD_DIR)" -DBUILD_TESTING=OFF -DBUILD_BENCHMARKS=ON $(CMAKE_ARGS)
	cmake --build "$(BENCH_BUILD_DIR)" -j $(JOBS)
	"$(BENCH_BUILD_DIR)/bin/search_bench"

bench-deps:
	$(call install-packages,$(BENCH_PACKAGES))

clean:
	rm -rf "$(BUILD_DIR)" "$(TEST_BUILD_DIR)" "$(BENCH_BUILD_DIR)"
