# The benchmark (bench/): `make bench` builds rezodi-bench in a Release build
# of its own, measures every style, Custom mode and everything-on case at
# 720p, 1080p and 4K against a passthrough copy and a textbook dither, times
# every frame of the live scenarios (looks changing at 1080p), and rewrites
# docs/PERFORMANCE.md, its 1080p chart and the picture of the live frames.
# Not a CI step: a full run takes minutes on a small llvmpipe machine, and
# timings assert nothing.
#
#   make bench         the full run, report and pictures
#   make bench-quick   1080p only, fewer frames, the table on the terminal
#   make bench-live    the live scenarios alone, on the terminal
#   BENCH_ARGS=...     more options for rezodi-bench (see rezodi-bench --help);
#                      with --against the live picture shows both builds


BUILD_BENCH ?= build-bench
BENCH_ARGS  ?=
BENCH_DEPS   = gnuplot-nox
BENCH        = $(BUILD_BENCH)/bench/rezodi-bench
BENCH_CHART  = docs/performance-1080p.png
BENCH_LIVE_CHART = docs/performance-live.png
BENCH_OTHER  = $(if $(findstring --against,$(BENCH_ARGS)),1,0)

.PHONY: bench-deps bench-build bench bench-quick bench-live

bench-deps:
	$(call install-missing,$(BENCH_DEPS),--no-install-recommends)

bench-build: deps
	cmake -S . -B $(BUILD_BENCH) -DCMAKE_BUILD_TYPE=Release -DREZODI_WERROR=ON
	cmake --build $(BUILD_BENCH) -j $(JOBS) --target rezodi-bench

bench: bench-deps bench-build ## frame times of every look and the live scenarios; writes docs/PERFORMANCE.md
	$(BENCH) --with-live --verbose --report docs/PERFORMANCE.md --chart-image $(notdir $(BENCH_CHART)) \
	  --live-chart-image $(notdir $(BENCH_LIVE_CHART)) --live-data $(BUILD_BENCH)/bench-live.tsv \
	  --notes bench/PERFORMANCE-notes.md --chart-data $(BUILD_BENCH)/bench-1080p.tsv $(BENCH_ARGS)
	gnuplot -e "data='$(BUILD_BENCH)/bench-1080p.tsv'; out='$(BENCH_CHART)'" bench/chart.gp
	gnuplot -e "data='$(BUILD_BENCH)/bench-live.tsv'; out='$(BENCH_LIVE_CHART)'; other=$(BENCH_OTHER)" bench/live.gp
	@echo "bench: docs/PERFORMANCE.md, $(BENCH_CHART) and $(BENCH_LIVE_CHART) written"

bench-quick: bench-build ## 1080p only, fewer frames, the table on the terminal
	$(BENCH) --quick $(BENCH_ARGS)

bench-live: bench-build ## the live scenarios alone (looks changing while every frame is timed)
	$(BENCH) --live --verbose $(BENCH_ARGS)


# rezodi-render against a plain ffmpeg transcode of a 1080p30 clip, in one
# run (tools/render/bench-render.sh); BENCH_RENDER_RUNS rounds of a clip
# BENCH_RENDER_SECONDS long; BENCH_RENDER_BEFORE, another build's tool, runs
# in the same rounds for a before and after.
BENCH_RENDER_RUNS ?= 5
BENCH_RENDER_SECONDS ?= 10
BENCH_RENDER_BEFORE ?=
.PHONY: bench-render
bench-render: build ## rezodi-render's time and memory against a plain ffmpeg transcode of a 1080p clip
	tools/render/bench-render.sh $(BUILD)/tools/rezodi-render $(BENCH_RENDER_RUNS) $(BENCH_RENDER_SECONDS) $(BENCH_RENDER_BEFORE)
