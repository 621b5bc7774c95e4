# The benchmark (bench/): `make bench` builds rezodi-bench in a Release build
# of its own, measures every style, Custom mode and everything-on case at
# 720p, 1080p and 4K against a passthrough copy and a textbook dither, and
# rewrites docs/PERFORMANCE.md and its 1080p chart. Not a CI step: a full run
# takes minutes on a small llvmpipe machine, and timings assert nothing.
#
#   make bench         the full run, report and chart
#   make bench-quick   1080p only, fewer frames, the table on the terminal
#   BENCH_ARGS=...     more options for rezodi-bench (see rezodi-bench --help)

# This file is read before the Makefile's own targets: keep it from taking
# over the default goal (restored at the end).
bench_default_goal := $(.DEFAULT_GOAL)

BUILD_BENCH ?= build-bench
BENCH_ARGS  ?=
BENCH_DEPS   = gnuplot-nox
BENCH        = $(BUILD_BENCH)/bench/rezodi-bench
BENCH_CHART  = docs/performance-1080p.png

.PHONY: bench-deps bench-build bench bench-quick

bench-deps:
	@missing=$$(for p in $(BENCH_DEPS); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi

bench-build: deps
	cmake -S . -B $(BUILD_BENCH) -DCMAKE_BUILD_TYPE=Release -DREZODI_WERROR=ON
	cmake --build $(BUILD_BENCH) -j $(JOBS) --target rezodi-bench

bench: bench-deps bench-build
	$(BENCH) --verbose --report docs/PERFORMANCE.md --chart-image $(notdir $(BENCH_CHART)) \
	  --notes bench/PERFORMANCE-notes.md --chart-data $(BUILD_BENCH)/bench-1080p.tsv $(BENCH_ARGS)
	gnuplot -e "data='$(BUILD_BENCH)/bench-1080p.tsv'; out='$(BENCH_CHART)'" bench/chart.gp
	@echo "bench: docs/PERFORMANCE.md and $(BENCH_CHART) written"

bench-quick: bench-build
	$(BENCH) --quick $(BENCH_ARGS)

.DEFAULT_GOAL := $(bench_default_goal)
