# Set-up, build and checks. `make demo` and `make test` work on a fresh Debian 12 machine.
BUILD     ?= build
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
PACKAGES  := g++ make cmake pkg-config libmagick++-dev libtiff-dev libgtest-dev
SUDO      := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps build test demo clean

all: build

# Installs only what is missing, so a machine that has everything skips apt entirely.
deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -DTIFFNORM_WERROR=ON -DTIFFNORM_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	@mkdir -p $(BUILD)/demo
	$(BUILD)/tiffnorm ../shared/corpus/multipage-3-g4-400dpi.tiff $(BUILD)/demo/result.tif x x 0 300

clean:
	rm -rf $(BUILD)
