# The effect in the browser (web/): the plug-in's own code built by
# Emscripten for WebAssembly on WebGL2, the JavaScript module rezodi.mjs and
# the page, in build-web/page; see docs/web.md.
#
#   make web         the module and the page (build-web/page)
#   make web-serve   serves the page on http://127.0.0.1:$(WEB_PORT)/
#   make test-web    the browser tests alone (CTest label "web", also part of
#                    make test): headless Chromium against rezodi-render
#   make bench-web   1280 x 720 in headless Chromium: every style against a
#                    plain WebGL2 copy, the live scenarios, download size and
#                    time to the first frame

BUILD_WEB ?= build-web
WEB_PORT  ?= 8331
# Debian's emscripten and chromium; the browser tests' runner (puppeteer-core)
# comes from the npm registry, pinned in web/test/package-lock.json, and drives
# that Chromium (it never downloads one).
WEB_DEPS  = emscripten chromium python3
# Debian's node does not search Debian's module folder, where emcc's
# optimiser finds acorn.
WEB_ENV   = NODE_PATH=/usr/share/nodejs
WEB_NODE_MODULES = web/test/node_modules/.package-lock.json

.PHONY: web-deps web web-test-deps test-web web-serve bench-web

# Node.js and npm from Debian only where the machine has none: a Node.js of
# another origin brings its own npm, which Debian's npm package conflicts with.
WEB_NODE_DEPS = $(if $(shell command -v node),,nodejs) $(if $(shell command -v npm),,npm)

web-deps:
	$(call install-missing,$(WEB_DEPS) $(WEB_NODE_DEPS),--no-install-recommends)

web: web-deps ## the browser build: build-web/page (rezodi.mjs, rezodi.wasm and the page)
	$(WEB_ENV) emcmake cmake -S . -B $(BUILD_WEB) -DCMAKE_BUILD_TYPE=Release -DREZODI_WERROR=ON -DREZODI_TESTS=OFF
	$(WEB_ENV) cmake --build $(BUILD_WEB) -j $(JOBS)

$(WEB_NODE_MODULES): web/test/package.json web/test/package-lock.json | web-deps
	cd web/test && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund
	touch $@

web-test-deps: web-deps $(WEB_NODE_MODULES)

# The web tests are part of the main build's CTest; they need both.
test: web web-test-deps

test-web: build web web-test-deps ## the browser tests alone (headless Chromium against rezodi-render)
	cd $(BUILD) && ctest --output-on-failure -L web $(CTEST_ARGS)

web-serve: web ## the page on http://127.0.0.1:8331/ (another port: WEB_PORT=N; Ctrl-C ends it)
	@echo "Serving $(BUILD_WEB)/page on http://127.0.0.1:$(WEB_PORT)/"
	python3 -m http.server --bind 127.0.0.1 --directory $(BUILD_WEB)/page $(WEB_PORT)

bench-web: web web-test-deps ## the browser build's speed at 1280 x 720 in headless Chromium
	node web/test/bench.mjs $(BUILD_WEB)/page

clean: web-clean
web-clean:
	rm -rf $(BUILD_WEB)
