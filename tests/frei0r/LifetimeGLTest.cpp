// Hosts load the filter, use it and unload it again and again (a GStreamer
// pipeline per clip, plug-in scans): 50 cycles of load, construct, update
// and unload in one process must leave no thread behind (each instance's GL
// thread joined, the driver's threads ended with the EGL display) and no
// growing memory. The cycles take turns at the three ways hosts call init
// and deinit.
#include "tests/frei0r/Frei0rHost.h"
#include "tests/support/TestSupport.h"
#include "tools/hostkit/EglContext.h"
#include "tools/hostkit/Resident.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using frei0rtest::Frame;
using frei0rtest::Frei0rLibrary;

constexpr int kCycles = 50;
constexpr int kWarmUp = 10;
constexpr unsigned kW = 64;
constexpr unsigned kH = 48;
// Room for allocator and driver noise, far below a leaked context, thread
// stack or frame per cycle.
constexpr std::size_t kResidentSlack = 8u << 20;

enum class Pattern {
    InitAroundEachInstance,    // init, construct, ..., destruct, deinit
    DeinitWhileAnotherLives,   // ffmpeg: a second filter's deinit before the first instance goes
    NeverDeinit,               // melt
};

// Workaround "zink-program-leak": every cycle builds the effect's programs
// anew, so on a driver that keeps memory for each
// (testsupport::residentBoundUnavailable) the bound is a skip with its reason.
std::string residentBoundUnavailable() {
    hostkit::EglContext probe;  // the driver the filter's contexts will get
    const std::string renderer = probe.create() ? probe.renderer() : "";
    probe.destroy();
    return testsupport::residentBoundUnavailable(renderer, true);
}

void updateOnce(const Frei0rLibrary& lib, frei0r::Instance instance, double time) {
    Frame in(kW * kH, 0xFF4080C0u);
    Frame out(in.size(), 0);
    lib.update(instance, time, in.data(), out.data());
    EXPECT_NE(out, Frame(in.size(), 0)) << "nothing drawn";
}

void cycle(Pattern pattern, int n) {
    Frei0rLibrary lib;
    ASSERT_TRUE(lib.load()) << lib.error();
    ASSERT_EQ(lib.init(), 1);
    frei0r::Instance first = lib.construct(kW, kH);
    ASSERT_NE(first, nullptr);
    lib.setDouble(first, "Style", (n % 18) / 17.0);
    updateOnce(lib, first, 0.04 * n);
    if (pattern == Pattern::DeinitWhileAnotherLives) {
        ASSERT_EQ(lib.init(), 1);
        frei0r::Instance second = lib.construct(kW, kH);
        updateOnce(lib, second, 0.04 * n);
        lib.destruct(second);
        lib.deinit();
        updateOnce(lib, first, 0.04 * n + 0.04);
    }
    lib.destruct(first);
    if (pattern != Pattern::NeverDeinit) lib.deinit();
}

TEST(Frei0rLifetime, FiftyCyclesLeaveNoThreadAndNoGrowingMemory) {
    const std::string residentUnbounded = residentBoundUnavailable();
    const int threadsBefore = frei0rtest::threadCount();
    std::size_t residentAfterWarmUp = 0;
    for (int n = 0; n < kCycles; ++n) {
        const auto pattern = static_cast<Pattern>(n % 3);
        cycle(pattern, n);
        if (HasFatalFailure()) return;
        ASSERT_EQ(frei0rtest::settledThreadCount(threadsBefore), threadsBefore) << "after cycle " << n;
        if (n + 1 == kWarmUp) residentAfterWarmUp = hostkit::residentBytes();
    }
    const std::size_t residentAtEnd = hostkit::residentBytes();
    std::printf("Frei0rLifetime: resident %.1f MiB after %d cycles, %.1f MiB after %d\n",
                residentAfterWarmUp / 1048576.0, kWarmUp, residentAtEnd / 1048576.0, kCycles);
    if (!residentUnbounded.empty()) GTEST_SKIP() << "resident memory not bounded: " << residentUnbounded;
    EXPECT_LT(residentAtEnd, residentAfterWarmUp + kResidentSlack);
}

}  // namespace
