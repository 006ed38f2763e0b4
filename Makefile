# Set-up, build and checks. `make demo` and `make test` work on a fresh Debian 12 machine.
BUILD     ?= build
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
# What the program and its demo need to build (libjpeg: the batch runner's thumbnails);
# `make demo` installs these alone.
PROGRAM_PACKAGES := g++ make cmake pkg-config libmagick++-dev libtiff-dev libxxhash-dev libjpeg-dev
# What the suite needs besides: GoogleTest; groff-base and parallel, since the documentation
# tests render the manual page and run the examples of the README and doc/; clang-format and
# clang-tidy for the Formatting and ClangTidy tests; exiftool, with which the metadata tests
# write and read metadata; chromium for the test that opens the batch's HTML report headless.
# (The engine tests install Slurm, munge and sshd themselves.)
TEST_PACKAGES    := libgtest-dev groff-base parallel clang-format clang-tidy \
                    libimage-exiftool-perl chromium
PACKAGES         := $(PROGRAM_PACKAGES) $(TEST_PACKAGES)
SUDO      := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps build test demo bench bench-batch clean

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

# The suite runs twice: in the build above, then in one with AddressSanitizer (leak detection
# on) and UndefinedBehaviorSanitizer (no recovery), which also replays the fuzz seeds.
SANITIZE_BUILD := $(BUILD)-asan
# No leak suppressions: ImageMagick and libtiff leave nothing LeakSanitizer reports.
SANITIZER_ENV  := ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
                  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	cmake -S . -B $(SANITIZE_BUILD) -DTIFFNORM_WERROR=ON -DTIFFNORM_TESTS=ON \
	  -DTIFFNORM_SANITIZE=address,undefined
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	$(SANITIZER_ENV) ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

# A three-page 200 dpi bilevel A5 document, made by the build, converted to Group 4 at 300 dpi.
# Builds the programs and the two sample tools only, never the test suite: a build folder that
# `make test` configured keeps its tests, a new one is configured without them.
DEMO_TARGETS := tiffnorm tiffnorm_imaging tiffnorm-batch make_sample tiff_summary
demo:
	$(MAKE) deps PACKAGES="$(PROGRAM_PACKAGES)"
	[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) -DTIFFNORM_WERROR=ON -DTIFFNORM_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	@mkdir -p $(BUILD)/demo
	$(BUILD)/samples/make_sample $(BUILD)/demo/sample.tif
	@echo "== The sample, read back with libtiff:"
	@$(BUILD)/samples/tiff_summary $(BUILD)/demo/sample.tif
	@echo "== Converting it; the program's log:"
	$(BUILD)/tiffnorm $(BUILD)/demo/sample.tif $(BUILD)/demo/result.tif x x 0 300
	@echo "== The result, read back with libtiff:"
	@$(BUILD)/samples/tiff_summary $(BUILD)/demo/result.tif
	@echo "== The programs are $(abspath $(BUILD))/tiffnorm and $(abspath $(BUILD))/tiffnorm-batch;"
	@echo "   to call them by name: export PATH=\"$(abspath $(BUILD)):\$$PATH\""

# Timings against the tools a user would otherwise script (bench/RESULTS.md); not part of
# `make test`. Installs those tools, makes a Release build with the benchmark tools in
# $(BENCH_BUILD) and runs bench/run_bench.sh, which writes $(BENCH_BUILD)/bench/results.md.
# LANDED_COMMIT=<commit> adds the rows of an earlier build: the commit is checked out from this
# repository as a detached `git worktree` in $(BENCH_BUILD)/landed (nothing is fetched), built
# the same way, and passed to the script as LANDED (which may also name an executable).
# When scripts/test-imagemagick7.sh has made its build in $(IM7_BUILD), its tiffnorm is brought
# up to date and timed too (IM7), so that the figures of both builds come from one run.
BENCH_BUILD    ?= build-bench
BENCH_PACKAGES := imagemagick libvips-tools libtiff-tools time libbenchmark-dev
BENCH_FLAGS    := -DCMAKE_BUILD_TYPE=Release -DTIFFNORM_TESTS=OFF -DTIFFNORM_BENCH=ON
LANDED_COMMIT  ?=
LANDED_TREE    := $(BENCH_BUILD)/landed
IM7_BUILD      ?= build-im7
IM7_EXE        := $(wildcard $(IM7_BUILD)/tiffnorm)
BENCH_ENV      := $(if $(IM7_EXE),IM7=$(abspath $(IM7_EXE)))

bench:
	$(MAKE) deps PACKAGES="$(PACKAGES) $(BENCH_PACKAGES)"
	cmake -S . -B $(BENCH_BUILD) $(BENCH_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS)
ifneq ($(IM7_EXE),)
	cmake --build $(IM7_BUILD) -j $(JOBS) --target tiffnorm
endif
ifneq ($(LANDED_COMMIT),)
	[ -d $(LANDED_TREE) ] || git worktree add --detach $(LANDED_TREE) $(LANDED_COMMIT)
	cmake -S $(LANDED_TREE) -B $(LANDED_TREE)/build-bench $(BENCH_FLAGS)
	cmake --build $(LANDED_TREE)/build-bench -j $(JOBS)
	LANDED=$(abspath $(LANDED_TREE))/build-bench/tiffnorm $(BENCH_ENV) bench/run_bench.sh $(BENCH_BUILD)
else
	$(BENCH_ENV) bench/run_bench.sh $(BENCH_BUILD)
endif

# The batch runner against GNU parallel running tiffnorm or convert, two documents at a time, on
# 40 mixed documents, and its own cost per document (bench/RESULTS.md); the same Release build.
# bench/batch_bench.sh writes $(BENCH_BUILD)/bench/batch-results.md.
bench-batch:
	$(MAKE) deps PACKAGES="$(PACKAGES) $(BENCH_PACKAGES)"
	cmake -S . -B $(BENCH_BUILD) $(BENCH_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	bench/batch_bench.sh $(BENCH_BUILD)

clean:
	rm -rf $(BUILD)
