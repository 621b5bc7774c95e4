# A second OpenGL implementation: Mesa's zink (OpenGL 4.6 on Vulkan) over
# lavapipe (Vulkan on the CPU). Its GLSL goes through NIR and SPIR-V to
# another compiler, it frees deleted objects only once the work that used
# them has completed, and it compiles pipelines on worker threads: the
# driver behaviours of users' machines that llvmpipe does not have.
#
#   make test-zink    the GL suites and the instance-cycle soak on zink (a CI step)
#   make wine-smoke-zink  the Windows DLL under Wine on zink through GLX, its
#                     pictures compared with the Linux build's on zink (a CI step)
#   make zink-repro   the driver faults met there, shown by gl-churn
#                     (tests/driver) on llvmpipe and on zink, with figures


# zink_dri.so comes with libgl1-mesa-dri (a core dependency), lavapipe with
# mesa-vulkan-drivers.
ZINK_DEPS    = mesa-vulkan-drivers
ZINK_RUNTIME = $(abspath $(BUILD))/zink-runtime
# Mesa picks zink among its software drivers; the runtime folder is the
# Vulkan loader's and stays private to the run.
ZINK_ENV     = LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=zink XDG_RUNTIME_DIR=$(ZINK_RUNTIME)
GL_CHURN     = $(BUILD)/tests/driver/gl-churn

.PHONY: zink-deps zink-check test-zink wine-smoke-zink zink-repro

zink-deps:
	$(call install-missing,$(ZINK_DEPS),--no-install-recommends)

# Names the driver that runs, and fails when Mesa fell back to another one:
# a green run must be a run on zink.
zink-check: build zink-deps
	mkdir -p -m 700 $(ZINK_RUNTIME)
	@out=$$($(ZINK_ENV) $(GL_CHURN) renderer) && echo "$$out" && \
	  echo "$$out" | grep -q 'renderer zink' || { echo "zink-check: the context is not zink"; exit 1; }

# The 20,000-frame random-controls soak takes over ten minutes of CPU on
# zink (half a minute on llvmpipe): the soak host waits for the GL work of
# every request, which zink makes dear. CI leaves it to llvmpipe; make
# test-zink ZINK_SKIP= runs it on zink too.
ZINK_SKIP ?= Soak.RandomControlsEveryFrameThroughEveryStyleAndMode

test-zink: zink-check ## the GL suites and the instance-cycle soak on zink
	cd $(BUILD) && $(ZINK_ENV) ctest --output-on-failure -j $(JOBS) -L 'gl|soak' \
	  $(if $(ZINK_SKIP),-E '$(ZINK_SKIP)') $(CTEST_ARGS)

# zink reports OpenGL 4.6 where llvmpipe reports 4.5, so expecting 4.6 fails
# the run when Mesa fell back to llvmpipe (smoke-run: mk/windows.mk).
wine-smoke-zink: windows wine-ref wine-deps zink-deps ## the Wine run on zink
	mkdir -p -m 700 $(ZINK_RUNTIME)
	$(call smoke-run,wine-smoke-zink,$(ZINK_ENV),--expect-gl 4.6)

# Each pattern on both drivers; growth per round and exit status are the
# evidence (see docs/drivers.md).
zink-repro: zink-check ## the driver faults shown by gl-churn on both drivers
	@for driver in llvmpipe zink; do \
	  if [ $$driver = zink ]; then env="$(ZINK_ENV)"; else env=""; fi; \
	  for run in "textures --rounds 1000" "textures --rounds 1000 --finish" \
	             "programs --rounds 400 --finish" "exit-busy --rounds 32"; do \
	    echo "== $$driver: gl-churn $$run"; \
	    out=$$(env $$env $(GL_CHURN) $$run 2>&1); rc=$$?; \
	    echo "$$out" | grep -v renderer; echo "gl-churn exit status $$rc"; \
	  done; \
	done

CI_STEPS += test-zink wine-smoke-zink

