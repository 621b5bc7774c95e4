# The Windows DLL for real: the smoke host (tests/smoke) runs TarvixRezodi.dll
# under Wine, headless, on Mesa's llvmpipe through GLX; its Linux twin runs the
# .so on llvmpipe through EGL and compares the pictures. Also the OpenGL 4.1
# cap and the release folder.
#
#   make wine-smoke   the DLL under Wine, pictures compared with the Linux build's
#   make gl41         GL tests and the Wine smoke suite with Mesa capped at OpenGL 4.1
#   make package      the release folder (DLL, .so, the browser page, install note, licences)

BUILD_REF   ?= build-wine-ref
RELEASE     ?= build-release/TarvixRezodi-1.0
# The picture the styles are rendered on; without one the host makes its own.
SMOKE_INPUT ?= $(firstword $(wildcard assets/*.png))

# `wine` runs 64-bit programs through wine64 alone: no i386 architecture, no
# wine32. xvfb-run needs xauth, which xvfb only recommends.
WINE_DEPS = wine wine64 xvfb xauth

# A prefix of our own inside the build folder. Mono and Gecko are switched off
# so that a new prefix never stops to offer their download. Creating a prefix
# reports that syswow64\rundll32.exe is missing: that is the 32-bit half,
# which a 64-bit host never uses.
WINE_ENV  = WINEPREFIX=$(abspath $(BUILD_WIN))/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
MESA_GL41 = MESA_GL_VERSION_OVERRIDE=4.1 MESA_GLSL_VERSION_OVERRIDE=410
# Animated styles only match between two runs with the same fixed time step.
SMOKE_ENV = TARVIX_FIXED_DT=0.04
SMOKE_ARGS = $(if $(SMOKE_INPUT),--input $(abspath $(SMOKE_INPUT)))

.PHONY: wine-deps wine-ref wine-smoke gl41 package wine-clean

wine-deps:
	$(call install-missing,$(WINE_DEPS),--no-install-recommends)

# The Linux .so and frei0r filter (Release, like the DLLs), the Linux twin of
# the smoke host and our frei0r host, from the project without its tests and
# tools.
wine-ref: deps
	cmake -S . -B $(BUILD_REF) -DCMAKE_BUILD_TYPE=Release -DREZODI_WERROR=ON -DREZODI_TESTS=OFF
	cmake --build $(BUILD_REF) -j $(JOBS) --target TarvixRezodi rezodi-smoke tarvix_rezodi rezodi-frei0r-host

# $(call smoke-run,<output folder>,<environment>,<host arguments>): the Windows
# host under Wine in a throw-away X server, then the Linux host on the same
# settings, comparing its pictures with the DLL's. wineserver -w lets Wine shut
# down (and save its prefix) before the X server goes.
define smoke-run
	rm -rf $(BUILD_WIN)/$(1) $(BUILD_REF)/$(1)
	cd $(BUILD_WIN) && env $(2) $(WINE_ENV) $(SMOKE_ENV) timeout 600 xvfb-run -a -s "-screen 0 640x480x24" sh -c '\
	  start=$$(date +%s); wine rezodi-smoke.exe TarvixRezodi.dll $(1) $(SMOKE_ARGS) $(3); rc=$$?; \
	  echo "rezodi-smoke: Wine run took $$(( $$(date +%s) - start )) s"; wineserver -w; exit $$rc'
	cd $(BUILD_REF) && env $(2) $(SMOKE_ENV) ./rezodi-smoke ./TarvixRezodi.so $(1) $(SMOKE_ARGS) $(3) \
	  --compare $(abspath $(BUILD_WIN))/$(1)
endef

wine-smoke: windows wine-ref wine-deps ## the DLL under Wine, its pictures compared with the Linux build's
	$(call smoke-run,wine-smoke,,)

# Nothing newer than OpenGL 4.1 core may slip in: with Mesa capped at 4.1 the
# GL tests and the Wine smoke suite must still pass.
gl41: build windows wine-ref wine-deps ## GL tests and the Wine run with Mesa capped at OpenGL 4.1
	cd $(BUILD) && $(MESA_GL41) ctest --output-on-failure -j $(JOBS) -L gl $(CTEST_ARGS)
	$(call smoke-run,wine-smoke-gl41,$(MESA_GL41),--expect-gl 4.1)

# The release folder: both libraries (symbol tables stripped, exports kept),
# the browser page (web/, its sample photo CC0), the install note
# (dist/INSTALL.md, as INSTALL.txt) and the licences of what is inside.
package: windows wine-ref web ## the release folder build-release/TarvixRezodi-1.0
	rm -rf $(RELEASE) && mkdir -p $(RELEASE)/LICENSES
	x86_64-w64-mingw32-strip --strip-unneeded -o $(RELEASE)/TarvixRezodi.dll $(BUILD_WIN)/TarvixRezodi.dll
	strip --strip-unneeded -o $(RELEASE)/TarvixRezodi.so $(BUILD_REF)/TarvixRezodi.so
	cmake/check-dll-exports.sh $(RELEASE)/TarvixRezodi.dll
	mkdir -p $(RELEASE)/frei0r
	x86_64-w64-mingw32-strip --strip-unneeded -o $(RELEASE)/frei0r/tarvix_rezodi.dll $(BUILD_WIN)/tarvix_rezodi.dll
	strip --strip-unneeded -o $(RELEASE)/frei0r/tarvix_rezodi.so $(BUILD_REF)/tarvix_rezodi.so
	cp dist/kdenlive/frei0r_tarvix_rezodi.xml $(RELEASE)/frei0r/
	cp -r $(BUILD_WEB)/page $(RELEASE)/web
	cp assets/README.md $(RELEASE)/LICENSES/sample-photo.txt
	cp dist/INSTALL.md $(RELEASE)/INSTALL.txt
	{ echo "stb_image (single-header PNG decoder, decodes the built-in glyph atlas)"; echo; \
	  awk '/This software is available under 2 licenses/{on=1} on&&/^\*\//{exit} on' /usr/include/stb/stb_image.h; } \
	  > $(RELEASE)/LICENSES/stb.txt
	grep -q 'MIT License' $(RELEASE)/LICENSES/stb.txt && grep -q 'Public Domain' $(RELEASE)/LICENSES/stb.txt
	cp dither/glyph_atlas.LICENSE.txt $(RELEASE)/LICENSES/glyph_atlas.txt
	for f in LICENSE LICENSE.md LICENSE.txt COPYING; do [ ! -f $$f ] || cp $$f $(RELEASE)/$$f; done
	@echo "package: $(RELEASE)"; ls -l $(RELEASE) $(RELEASE)/LICENSES

wine-clean:
	rm -rf $(BUILD_REF) $(dir $(RELEASE))

clean: wine-clean

CI_STEPS += wine-smoke gl41 package

