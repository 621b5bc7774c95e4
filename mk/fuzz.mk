# The plugMain fuzzer (tests/fuzz): clang + libFuzzer + ASan/UBSan, in a build
# of its own (the top-level project with REZODI_FUZZER on). `make fuzz-ci`
# runs it for about a minute and is part of CI; `make fuzz` runs it for
# longer by hand (FUZZ_TIME seconds, default 20 min). New inputs go to the
# build folder; the seeds in tests/fuzz/corpus are only read. A crash,
# sanitizer report, leak or broken GL contract fails the run and leaves the
# input in $(BUILD_FUZZ)/artifacts/.

BUILD_FUZZ ?= build-fuzz
FUZZ_TIME  ?= 1200
FUZZ_DEPS   = clang libclang-rt-14-dev

FUZZER      = $(BUILD_FUZZ)/tests/fuzz/plugmain_fuzzer
# llvmpipe compiles every new program to machine code on its first draw;
# a shader cache of our own keeps that from dominating each run, whatever
# HOME the machine has.
FUZZ_ENV    = MESA_SHADER_CACHE_DIR=$(CURDIR)/$(BUILD_FUZZ)/mesa-cache \
              ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
              LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
              UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
FUZZ_FLAGS  = -timeout=60 -max_len=4096 -print_final_stats=1 \
              -artifact_prefix=$(CURDIR)/$(BUILD_FUZZ)/artifacts/

.PHONY: fuzz-deps fuzz-build fuzz-ci fuzz

fuzz-deps: deps
	$(call install-missing,$(FUZZ_DEPS))

fuzz-build: fuzz-deps
	cmake -S . -B $(BUILD_FUZZ) -DREZODI_FUZZER=ON -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREZODI_WERROR=ON
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target plugmain_fuzzer
	mkdir -p $(BUILD_FUZZ)/corpus $(BUILD_FUZZ)/artifacts

fuzz-ci: fuzz-build ## the plugMain fuzzer for a minute, as CI runs it
	$(FUZZ_ENV) $(FUZZER) $(FUZZ_FLAGS) -max_total_time=60 $(BUILD_FUZZ)/corpus tests/fuzz/corpus

fuzz: fuzz-build ## the plugMain fuzzer for FUZZ_TIME seconds
	$(FUZZ_ENV) $(FUZZER) $(FUZZ_FLAGS) -max_total_time=$(FUZZ_TIME) $(BUILD_FUZZ)/corpus tests/fuzz/corpus

CI_STEPS += fuzz-ci
