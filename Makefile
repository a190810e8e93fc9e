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
  man-db bsdextrautils tmux \
  nlohmann-json3-dev python3 sqlite3 jq libxlsxwriter-dev libzip-dev libexpat1-dev \
  clang-14 libclang-rt-14-dev clang-format-14 \
  dpkg-dev lintian
BENCH_PACKAGES := cmake g++ make libbenchmark-dev nlohmann-json3-dev
PACKAGE_PACKAGES := cmake g++ make dpkg-dev nlohmann-json3-dev libxlsxwriter-dev libzip-dev \
  libexpat1-dev
# Installing: below PREFIX, under DESTDIR when given (a staging root).
PREFIX := /usr/local
DESTDIR :=
PACKAGE_BUILD_DIR := build-package
WERROR := $(if $(CI),ON,OFF)

.PHONY: all build run matrix test test-busy test-build test-deps sanitize-build fuzz-build fuzz soak \
        bench bench-deps install uninstall package package-deps clean

all: build

build:
	cmake -S . -B "$(BUILD_DIR)" -DBUILD_TESTING=OFF -DWARNINGS_AS_ERRORS=$(WERROR) $(CMAKE_ARGS)
	cmake --build "$(BUILD_DIR)" -j $(JOBS)

run: build
	"$(BUILD_DIR)/bin/readercard"

matrix: build
	"$(BUILD_DIR)/bin/matrixtrim"

# The plain suite, the same suite with the sanitizers, and a short run of
# every fuzz target; each suite runs whatever the one before it met, and
# the last lines count the tests of each and of all.
test: test-build sanitize-build fuzz-build
	@rm -f "$(TEST_BUILD_DIR)/suites.txt"
	@$(call run-suite,plain suite,$(TEST_BUILD_DIR))
	@$(call run-suite,sanitizer suite,$(SANITIZE_BUILD_DIR))
	@$(call run-suite,fuzz smoke,$(FUZZ_BUILD_DIR))
	@awk '{ printf "  %-16s %d tests, %d passed, %d skipped, %d failed\n", $$1 " " $$2 ":", \
	        $$3 + $$4 + $$5, $$3, $$4, $$5; passed += $$3; skipped += $$4; failed += $$5 } \
	      END { print (failed == 0 ? "All tests passed." : "Some tests FAILED."); \
	            printf "make test: %d passed, %d skipped, %d failed\n", passed, skipped, failed; \
	            exit failed != 0 }' \
	  "$(TEST_BUILD_DIR)/suites.txt"

# The whole of `test` beside a load of twice the cores, half of it busy
# loops and half disk writes with syncs; the load stops when the suite ends.
# Every wait of the suite is scaled by TEST_TIME_SCALE (4 when unset); a
# slower machine may ask for more, e.g. `make test TEST_TIME_SCALE=8`.
test-busy:
	tests/e2e/busy_machine.sh $(MAKE) test

# $(call run-suite,NAME,BUILD_DIR): ctest in BUILD_DIR, its passed,
# skipped and failed counts appended to the list that `test` sums up.
define run-suite
	cd "$(2)" && { ctest --output-on-failure -j $(JOBS); echo $$? > ctest.status; } | tee ctest.log; \
	counts=$$(sed -n 's/.* tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\1 \2/p' ctest.log); \
	skipped=$$(grep -c '^[[:space:]]*[0-9]* - .* (Skipped)$$' ctest.log); \
	set -- $${counts:-1 1}; \
	if [ "$$(cat ctest.status)" != 0 ] && [ "$$1" = 0 ]; then set -- 1 $$2; fi; \
	echo "$(1) $$(($$2 - $$1 - $$skipped)) $$skipped $$1" >> "$(CURDIR)/$(TEST_BUILD_DIR)/suites.txt"
endef

# Every build is free of warnings, this one too (CI=true makes them errors).
sanitize-build: test-deps
	cmake -S . -B "$(SANITIZE_BUILD_DIR)" -DBUILD_TESTING=ON -DSANITIZE=ON \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARNINGS_AS_ERRORS=$(WERROR) $(CMAKE_ARGS)
	cmake --build "$(SANITIZE_BUILD_DIR)" -j $(JOBS)

fuzz-build: test-deps
	cmake -S . -B "$(FUZZ_BUILD_DIR)" -DFUZZING=ON -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARNINGS_AS_ERRORS=$(WERROR) $(CMAKE_ARGS)
	cmake --build "$(FUZZ_BUILD_DIR)" -j $(JOBS)

# The fault tests at length: thousands of kills, hundreds of registrations
# at two desks at once, a thousand searches against appends; imports
# stopped by signals at hundreds of random moments; and a power loss at
# every call of each operation that writes the card file.
soak: test-build
	cd "$(TEST_BUILD_DIR)" && RELIABILITY_SOAK=1 ./bin/fault_e2e_test
	cd "$(TEST_BUILD_DIR)" && RELIABILITY_SOAK=1 ./bin/import_e2e_test --gtest_filter='*Signals*'
	cd "$(TEST_BUILD_DIR)" && POWERLOSS_SOAK=1 ./bin/powerloss_e2e_test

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
	  elif command -v sudo >/dev/null 2>&1; then \
	    echo "Missing packages; install them with:"; \
	    echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends$$missing"; \
	    exit 1; \
	  else \
	    echo "Missing packages; install them as root with:"; \
	    echo "  su -c 'apt-get update && apt-get install -y --no-install-recommends$$missing'"; \
	    exit 1; \
	  fi; \
	fi
endef

test-deps:
	$(call install-packages,$(TEST_PACKAGES))

# Speed and memory of a search, and of readercard-tool's export and check,
# against cat; of its import against dd writing and syncing the same bytes;
# the bytes and the time of a menu move and of a typed letter, against cat
# of the same bytes.
bench: bench-deps
	cmake -S . -B "$(BENCH_BUILD_DIR)" -DBUILD_TESTING=OFF -DBUILD_BENCHMARKS=ON $(CMAKE_ARGS)
	cmake --build "$(BENCH_BUILD_DIR)" -j $(JOBS)
	"$(BENCH_BUILD_DIR)/bin/search_bench"
	"$(BENCH_BUILD_DIR)/bin/import_bench"
	"$(BENCH_BUILD_DIR)/bin/console_bench"

bench-deps:
	$(call install-packages,$(BENCH_PACKAGES))

install: build
	DESTDIR="$(DESTDIR)" cmake --install "$(BUILD_DIR)" --prefix "$(PREFIX)"

# Removes what the last `make install` put in place, as its manifest lists
# it (below the prefix; DESTDIR, which the manifest leaves out, before
# each), then the directories the install made, deepest first, each only
# when nothing else is left in it (see cmake/InstallDirectories.cmake).
uninstall:
	@test -f "$(BUILD_DIR)/install_manifest.txt" || \
	  { echo "$(BUILD_DIR)/install_manifest.txt is missing: nothing was installed from $(BUILD_DIR)"; exit 1; }
	sed 's|^|$(DESTDIR)|' "$(BUILD_DIR)/install_manifest.txt" | tr '\n' '\0' | xargs -0 rm -f --
	@if [ -f "$(BUILD_DIR)/install_directories.txt" ]; then \
	  sed 's|^|$(DESTDIR)|' "$(BUILD_DIR)/install_directories.txt" | while IFS= read -r directory; do \
	    if [ -d "$$directory" ]; then rmdir --ignore-fail-on-non-empty -- "$$directory"; fi; \
	  done; \
	fi
	rm -f "$(BUILD_DIR)/install_manifest.txt" "$(BUILD_DIR)/install_directories.txt"

# The Debian package, built with Debian's compiler and linker flags, in
# $(PACKAGE_BUILD_DIR)/readercard_<version>_<arch>.deb.
# The same source gives the same .deb: see cmake/ReproduciblePackage.cmake.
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
