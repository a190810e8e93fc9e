# Set-up commands: `make run` builds and starts readercard, `make test`
# installs what the tests need, builds and runs every test.
BUILD_DIR := build
JOBS := $(shell nproc 2>/dev/null || echo 2)
# Debian packages the build and the tests need.
TEST_PACKAGES := cmake g++ make pkg-config libgtest-dev libvterm-dev faketime strace util-linux mandoc
WERROR := $(if $(CI),ON,OFF)

.PHONY: all build run matrix test test-deps bench clean

all: build

build:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DWARNINGS_AS_ERRORS=$(WERROR)
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/bin/readercard

matrix: build
	$(BUILD_DIR)/bin/matrixtrim

test: test-deps build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

test-deps:
	@missing=""; \
	for p in $(TEST_PACKAGES); do \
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

# Speed and memory of a search against cat (needs libbenchmark-dev).
bench:
	cmake -S . -B $(BUILD_DIR)-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DBUILD_BENCHMARKS=ON
	cmake --build $(BUILD_DIR)-bench -j $(JOBS)
	$(BUILD_DIR)-bench/bin/search_bench

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-bench
