# The frei0r filter (tarvix_rezodi.so and .dll) in the hosts that load it:
# ffmpeg, melt (MLT, under Kdenlive and Shotcut) and GStreamer, and the DLL
# under Wine driven by a frei0r host of our own.
#
#   make test-hosts      the host tests (CTest label "hosts"): the hosts render
#                        clips that must match rezodi-render, threads, seeks,
#                        repeat renders, the Kdenlive description (also part
#                        of make test)
#   make wine-frei0r     the DLL under Wine, its pictures compared with the
#                        Linux filter's (a CI step)
#   make install-frei0r  the filter and its Kdenlive description for this user
#   make bench-frei0r    the filter's speed at 1920 x 1080 beside the plug-in's
#                        and ffmpeg's own (bench/frei0r-speed.sh)

# gstreamer1.0-plugins-bad holds the frei0r wrapper; -good the PNG elements
# and imagefreeze. Not frei0r-plugins: a collection of other effects.
HOSTS_DEPS = melt gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good \
             gstreamer1.0-plugins-bad

FREI0R_LIB_DIR  ?= $(HOME)/.frei0r-1/lib
KDENLIVE_EFFECTS ?= $(or $(XDG_DATA_HOME),$(HOME)/.local/share)/kdenlive/effects

.PHONY: hosts-deps test-hosts wine-frei0r install-frei0r bench-frei0r

hosts-deps:
	$(call install-missing,$(HOSTS_DEPS),--no-install-recommends)

test-hosts: build hosts-deps ## the frei0r filter in ffmpeg, melt and GStreamer, against rezodi-render
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L hosts $(CTEST_ARGS)

# Our frei0r host under Wine on the DLL (the filter makes its own WGL context
# on a hidden window), then on the Linux filter, comparing the pictures.
wine-frei0r: windows wine-ref wine-deps ## the frei0r DLL under Wine, its pictures compared with the Linux filter's
	rm -rf $(BUILD_WIN)/frei0r-wine $(BUILD_REF)/frei0r-wine
	cd $(BUILD_WIN) && $(WINE_ENV) timeout 600 xvfb-run -a -s "-screen 0 640x480x24" sh -c '\
	  wine rezodi-frei0r-host.exe tarvix_rezodi.dll frei0r-wine; rc=$$?; wineserver -w; exit $$rc'
	cd $(BUILD_REF) && ./rezodi-frei0r-host ./tarvix_rezodi.so frei0r-wine --compare $(abspath $(BUILD_WIN))/frei0r-wine

# ffmpeg, MLT and GStreamer all search ~/.frei0r-1/lib; Kdenlive reads
# descriptions from its folder in the user's data folder.
install-frei0r: deps $(BUILD)/CMakeCache.txt ## the frei0r filter to ~/.frei0r-1/lib, its Kdenlive description to ~/.local/share/kdenlive/effects
	cmake --build $(BUILD) -j $(JOBS) --target tarvix_rezodi
	install -d $(FREI0R_LIB_DIR) $(KDENLIVE_EFFECTS)
	install -m 644 $(BUILD)/tarvix_rezodi.so $(FREI0R_LIB_DIR)/tarvix_rezodi.so
	install -m 644 dist/kdenlive/frei0r_tarvix_rezodi.xml $(KDENLIVE_EFFECTS)/frei0r_tarvix_rezodi.xml
	@echo "install-frei0r: $(FREI0R_LIB_DIR)/tarvix_rezodi.so"
	@echo "install-frei0r: $(KDENLIVE_EFFECTS)/frei0r_tarvix_rezodi.xml"

bench-frei0r: build ## the filter's frame time at 1920 x 1080 beside the plug-in's and ffmpeg's own conversion
	bench/frei0r-speed.sh $(BUILD)

CI_STEPS += wine-frei0r
