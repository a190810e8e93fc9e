# Set-up commands: `make run` builds and starts readercard, `make test`
# installs what the tests need, builds and runs every test.
#
# build/ holds the programs alone (no test package needed); the tests and
# the benchmarks have build directories of their own.
BUILD_DIR := build
TEST_BUILD_DIR := build-test
BENCH_BUILD_DIR := build-bench
# The suite again under AddressSanitizer and UBSan, and the fuzz targets (clang).
SANITIZE_BUILD_DIR := build-sanitize
FUZZ_BUILD_DIR := build-fuzz
FUZZ_SECONDS := 600
CMAKE_ARGS :=
JOBS := $(shell nproc 2>/dev/null || echo 2)
# Debian packages the tests and the benchmarks need.
TEST_PACKAGES := cmake g++ make pkg-config libgtest-dev libvterm-dev faketime strace util-linux mandoc \
  nlohmann-json3-dev python3 \
  clang-14 libclang-rt-14-dev \
  dpkg-dev lintian
BENCH_PACKAGES := cmake g++ make libbenchmark-dev nlohmann-json3-dev
PACKAGE_PACKAGES := cmake g++ make dpkg-dev nlohmann-json3-dev
# Installing: below PREFIX, under DESTDIR when given (a staging root).
PREFIX := /usr/local
DESTDIR :=
PACKAGE_BUILD_DIR := build-package
WERROR := $(if $(CI),ON,OFF)

.PHONY: all build run matrix test test-build test-deps sanitize-build fuzz-build fuzz soak \
        bench bench-deps install package package-deps clean

all: build

build:
	cmake -S . -B "$(BUILD_DIR)" -DBUILD_TESTING=OFF -DWARNINGS_AS_ERRORS=$(WERROR) $(CMAKE_ARGS)
	cmake --build "$(BUILD_DIR)" -j $(JOBS)

run: build
	"$(BUILD_DIR)/bin/readercard"

matrix: build
	"$(BUILD_DIR)/bin/matrixtrim"

# The plain suite, the same suite with the sanitizers, and a short run of
# every fuzz target.
test: test-build sanitize-build fuzz-build
	cd "$(TEST_BUILD_DIR)" && ctest --output-on-failure -j $(JOBS)
	cd "$(SANITIZE_BUILD_DIR)" && ctest --output-on-failure -j $(JOBS)
	cd "$(FUZZ_BUILD_DIR)" && ctest --output-on-failure -j $(JOBS)

# Warnings are the plain build's business: the sanitizers' checks make
# g++ see conversions that are not there.
sanitize-build: test-deps
	cmake -S . -B "$(SANITIZE_BUILD_DIR)" -DBUILD_TESTING=ON -DSANITIZE=ON \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)
	cmake --build "$(SANITIZE_BUILD_DIR)" -j $(JOBS)

fuzz-build: test-deps
	cmake -S . -B "$(FUZZ_BUILD_DIR)" -DFUZZING=ON -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARNINGS_AS_ERRORS=$(WERROR) $(CMAKE_ARGS)
	cmake --build "$(FUZZ_BUILD_DIR)" -j $(JOBS)

# The fault tests at length: thousands of kills, hundreds of registrations
# at two desks at once, a thousand searches against appends.
soak: test-build
	cd "$(TEST_BUILD_DIR)" && RELIABILITY_SOAK=1 ./bin/fault_e2e_test

# Every fuzz target for FUZZ_SECONDS, all at once; findings land in
# $(FUZZ_BUILD_DIR)/findings/.
fuzz: fuzz-build
	mkdir -p "$(FUZZ_BUILD_DIR)/findings"
	cd "$(FUZZ_BUILD_DIR)/findings" && ls ../bin | grep '_fuzz$$' | \
	  xargs -P 0 -I{} sh -c '../../tests/fuzz/run_fuzz.sh ../bin/{} ../../tests/fuzz/corpus/{} $(FUZZ_SECONDS) > {}.log 2>&1; status=$$?; echo "{}: $$(grep -h "^stat::number_of_executed_units" {}.log) status $$status"; exit $$status'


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

# Speed and memory of a search, and of readercard-tool's export and check,
# against cat; the bytes and the time of a menu move and of a typed letter,
# against cat of the same bytes.
bench: bench-deps
	cmake -S . -B "$(BENCH_BUILD_DIR)" -DBUILD_TESTING=OFF -DBUILD_BENCHMARKS=ON $(CMAKE_ARGS)
	cmake --build "$(BENCH_BUILD_DIR)" -j $(JOBS)
	"$(BENCH_BUILD_DIR)/bin/search_bench"
	"$(BENCH_BUILD_DIR)/bin/console_bench"

bench-deps:
	$(call install-packages,$(BENCH_PACKAGES))

install: build
	DESTDIR="$(DESTDIR)" cmake --install "$(BUILD_DIR)" --prefix "$(PREFIX)"

# The Debian package, built with Debian's compiler and linker flags, in
# $(PACKAGE_BUILD_DIR)/readercard_<version>_<arch>.deb.
package: package-deps
	export DEB_BUILD_MAINT_OPTIONS=hardening=+all; \
	cmake -S . -B "$(PACKAGE_BUILD_DIR)" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)" $(CMAKE_ARGS)
	cmake --build "$(PACKAGE_BUILD_DIR)" -j $(JOBS)
	cd "$(PACKAGE_BUILD_DIR)" && cpack -G DEB

package-deps:
	$(call install-packages,$(PACKAGE_PACKAGES))

clean:
	rm -rf "$(BUILD_DIR)" "$(TEST_BUILD_DIR)" "$(BENCH_BUILD_DIR)" "$(SANITIZE_BUILD_DIR)" \
	  "$(FUZZ_BUILD_DIR)" "$(PACKAGE_BUILD_DIR)"
