# Everyday commands. Each target installs what it needs from Debian's
# packages first (as root, or through sudo), then builds with CMake.

BUILD      ?= build
BUILD_WIN  ?= build-windows
BUILD_ASAN ?= build-asan
JOBS       ?= $(shell nproc)
CTEST_ARGS ?=

# pkg-config: rezodi-render finds lcms2, libjpeg, libtiff, libheif and
# libswscale through it (its tests make fixtures with heif-enc and ImageMagick,
# and check CMYK against lcms2's transicc with Ghostscript's CMYK profile,
# libgs-common).
# locales: the tests draw in decimal-comma locales too (TEST_LOCALES,
# generated when missing).
DEPS = cmake make g++ pkg-config libgtest-dev libgmock-dev \
       libegl-dev libgl-dev libgl1-mesa-dri libegl-mesa0 libstb-dev \
       g++-mingw-w64-x86-64 glslang-tools ffmpeg time frei0r-plugins-dev libpugixml-dev \
       liblcms2-dev libjpeg-dev libtiff-dev libheif-dev libheif-examples imagemagick libswscale-dev locales \
       liblcms2-utils libgs-common
TEST_LOCALES = de_DE.UTF-8 fr_FR.UTF-8

SUDO = $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all help deps build test demo windows sanitize validate-shaders ci clean

# The first target is the default goal: `make` builds.
all: build ## the library, the tools and the tests (the default)

# $(call install-missing,PACKAGES[,APT OPTIONS]): installs those of Debian's
# PACKAGES that are not installed yet. Every target's dependencies go through it.
define install-missing
@missing=$$(for p in $(1); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
if [ -n "$$missing" ]; then \
  echo "Installing:" $$missing; \
  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $(2) $$missing; \
fi
endef

# Further targets (packaging, Wine, zink, benchmark, fuzzing) live in mk/*.mk;
# each may add a step to CI_STEPS, which `make ci` runs after the core steps.
CI_STEPS :=
-include mk/*.mk

# Every target with a "## " note after its prerequisites, with that note.
help: ## this list
	@grep -hE '^[a-zA-Z0-9_.-]+:.*## ' $(MAKEFILE_LIST) | \
	  awk -F':.*## ' '{ printf "  make %-16s %s\n", $$1, $$2 }'

deps:
	$(call install-missing,$(DEPS))
	@for l in $(TEST_LOCALES); do \
	  locale -a 2>/dev/null | grep -qix "$$(echo $$l | sed 's/UTF-8/utf8/I')" && continue; \
	  echo "Generating the locale $$l"; \
	  $(SUDO) sed -i "s/^# *\($$l UTF-8\)/\1/" /etc/locale.gen; \
	  grep -q "^$$l UTF-8" /etc/locale.gen || echo "$$l UTF-8" | $(SUDO) tee -a /etc/locale.gen >/dev/null; \
	  missing=1; \
	done; \
	if [ -n "$$missing" ]; then $(SUDO) locale-gen; fi

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREZODI_WERROR=ON

build: deps $(BUILD)/CMakeCache.txt ## the Linux library build/TarvixRezodi.so, the frei0r filter build/tarvix_rezodi.so, the tools and the tests
	cmake --build $(BUILD) -j $(JOBS)

# The frei0r host tests (label "hosts") need the hosts' packages (hosts-deps,
# mk/frei0r.mk); `make test-hosts` runs them alone.
test: build hosts-deps ## every test with CTest (CPU and GL tests on a headless EGL context, the frei0r filter in real hosts)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# The style gallery and a three-second "Melt Glitch" clip of the sample photo.
# The tool sizes the cells as the default gives them on a 1080p output (the
# photo is 451 x 300; its gallery tiles 320 x 213 get 30 rows). docs/gallery.png
# is this gallery.
demo: build ## the style gallery and a Melt Glitch clip of the sample photo, in build/demo
	mkdir -p $(BUILD)/demo
	$(BUILD)/tools/rezodi-render assets/chelsea.png -o $(BUILD)/demo/gallery.png --gallery
	$(BUILD)/tools/rezodi-render assets/chelsea.png -o $(BUILD)/demo/melt-glitch.mp4 \
	  --style "Melt Glitch" --frames 90 --fps 30
	@echo
	@echo "Demo renders:"
	@echo "  gallery of all styles: $(BUILD)/demo/gallery.png"
	@echo "  Melt Glitch clip:      $(BUILD)/demo/melt-glitch.mp4"

# Every program the effect builds, through glslangValidator (also part of test).
validate-shaders: build ## every program the effect builds through glslangValidator
	cd $(BUILD) && ctest -R shaders.validate --output-on-failure

# The shipping Windows DLLs, cross-built; the plug-in's export table must hold
# exactly plugMain and SetLogCallback, the frei0r filter's its f0r_* functions.
windows: deps ## the Windows DLLs build-windows/TarvixRezodi.dll and tarvix_rezodi.dll (frei0r) with their export checks
	cmake -S . -B $(BUILD_WIN) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DREZODI_WERROR=ON
	cmake --build $(BUILD_WIN) -j $(JOBS)
	cmake/check-dll-exports.sh $(BUILD_WIN)/TarvixRezodi.dll
	cmake/check-dll-exports.sh --frei0r $(BUILD_WIN)/tarvix_rezodi.dll

# Workaround lsan-tracer-crash: LeakSanitizer's tracer now and then dies
# ("Tracer caught signal 11") at the exit of a rezodi-render run, a process
# with llvmpipe's threads and ffmpeg children, and fails the run; it did so
# once at the end of rezodi-bench's live run, on a loaded machine. The
# renderer's tests and that run go without the leak check; AddressSanitizer's other
# checks and UBSan stay on, and every other suite keeps the leak check
# (the plug-in's code is loaded and unloaded by the benchmark's smoke runs).
# On a machine of many cores the tracer dies at the exit of ordinary GL test
# processes too, every time once llvmpipe runs more than about eight threads
# (15 cores: "Instance.PerInstanceRequests", the frei0r filter's drawing
# tests); the sanitizer run therefore gives llvmpipe 4 threads, which checks
# the same code of ours.
# Workaround driver-unload-leak: when the frei0r filter's last instance goes
# it terminates its EGL display, and Mesa unloads its driver; an allocation
# the driver still holds from its own globals is then reported as a leak of
# "<unknown module>", which no suppression can name. Only the test whose
# frames are too large to draw shows it (its instance draws nothing); it goes
# without the leak check, and the filter's lifetime test keeps that check on
# the making and ending of instances.
NO_LEAK_CHECK = '^(RenderTool|bench\.live\.smoke$$|Frei0rFilter\.AFrameTheDriverCannotDrawPassesThrough$$)'
SANITIZER_ENV = LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
                UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 LP_NUM_THREADS=4

# The browser tests run no code of ours natively but rezodi-render's
# reference pictures; they stay out of the sanitizer run.
sanitize: deps ## the test suite under AddressSanitizer and UBSan
	cmake -S . -B $(BUILD_ASAN) -DCMAKE_BUILD_TYPE=Debug -DREZODI_SANITIZE=ON -DREZODI_WERROR=ON
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	cd $(BUILD_ASAN) && $(SANITIZER_ENV) ASAN_OPTIONS=detect_leaks=1 \
	  ctest --output-on-failure -j $(JOBS) -E $(NO_LEAK_CHECK) -LE '^(hosts|web)$$' $(CTEST_ARGS)
	cd $(BUILD_ASAN) && $(SANITIZER_ENV) ASAN_OPTIONS=detect_leaks=0 \
	  ctest --output-on-failure -j $(JOBS) -R $(NO_LEAK_CHECK) -LE '^web$$' $(CTEST_ARGS)

ci: test windows sanitize $(CI_STEPS) ## everything CI runs (.ci/run)

clean:
	rm -rf $(BUILD) $(BUILD_WIN) $(BUILD_ASAN)
