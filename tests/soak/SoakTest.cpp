// Long runs as a VJ host makes them: effect slots opened and closed a
// thousand times, and one slot driven for tens of thousands of frames with
// controls automated every frame through every style and mode. Afterwards no
// GL object of the plug-in may be left or piling up, no GL error raised, the
// host's GL state must come back after every request, and resident memory
// must stay flat once warmed up.
//
// Small outputs (64 x 48) keep the runs short on a software rasterizer.
#include "tests/soak/SoakHost.h"
#include "tests/support/TestSupport.h"

#include "dither/LookPrograms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using ffgl::kFail;
using ffgl::kSuccess;
using glledger::Kind;

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Growth of resident memory allowed after warm-up: room for allocator and
// driver noise, far below what a leak per frame or per instance would add.
constexpr std::size_t kResidentSlack = 8u << 20;

// Workaround "zink-program-leak" (and the sanitizer's quarantine): where the
// bound cannot hold (testsupport::residentBoundUnavailable) it is a skip with
// its reason; the ledger still checks our own objects on every driver.
std::string residentBoundUnavailable(bool drawsPrograms) {
    return testsupport::residentBoundUnavailable(testsupport::glContext().renderer(), drawsPrograms);
}

std::string megabytes(std::size_t bytes) { return std::to_string(static_cast<double>(bytes) / (1 << 20)) + " MiB"; }

class Soak : public ::testing::Test {
protected:
    void SetUp() override {
        soak::installLedger();
        ASSERT_EQ(hostkit::glErrors(), "") << "Soak: GL error pending before the test";
    }
    void TearDown() override {
        soak::useRealClock();
        EXPECT_EQ(hostkit::glErrors(), "") << "Soak: GL error left behind";
        EXPECT_TRUE(glledger::balanced()) << glledger::text();
    }
};

TEST_F(Soak, ThousandInstantiateDeinstantiateCycles) {
    constexpr int kCycles = 1000;
    constexpr int kWarmUp = 100;
    const std::size_t programsBefore = glledger::created(Kind::Program);
    soak::Slot slot(kWidth, kHeight, kWidth, kHeight);
    std::size_t warmResident = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        ASSERT_TRUE(slot.instantiate()) << "cycle " << cycle;
        // Every tenth slot also draws, with melt on every other time, so its
        // render targets are created before they must be released.
        if (cycle % 10 == 0) {
            ASSERT_EQ(slot.set("Melt", cycle % 20 == 0 ? 1.0f : 0.0f), kSuccess);
            ASSERT_EQ(slot.frame(), kSuccess) << "cycle " << cycle;
        }
        slot.deinstantiate();
        // Now and then the host also drops the plug-in as a whole.
        if (cycle % 100 == 99) {
            ASSERT_EQ(soak::plugin().deinitialise(), kSuccess);
        }
        ASSERT_TRUE(glledger::balanced()) << "cycle " << cycle << ": " << glledger::text();
        ASSERT_EQ(hostkit::glErrors(), "") << "cycle " << cycle;
        ASSERT_EQ(slot.faults, "") << "cycle " << cycle;
        if (cycle + 1 == kWarmUp) warmResident = hostkit::residentBytes();
    }
    // The ledger saw every instance build its four programs, and every one
    // that drew build its first look, as a layer added does.
    EXPECT_EQ(glledger::created(Kind::Program) - programsBefore, 4u * kCycles + kCycles / 10);
    const std::size_t resident = hostkit::residentBytes();
    if (const std::string why = residentBoundUnavailable(true); !why.empty())
        GTEST_SKIP() << "resident memory not bounded: " << why;
    EXPECT_LE(resident, warmResident + kResidentSlack)
        << "resident memory grew from " << megabytes(warmResident) << " to " << megabytes(resident);
}

// Instances that are opened and closed without drawing build programs and
// upload the glyph atlas, which make no pipeline: resident memory must stay
// flat on every driver once each host frame ends, also on one that frees
// deleted objects only after the work that used them has completed.
TEST_F(Soak, InstancesThatNeverDrawLeaveNoMemoryBehind) {
    constexpr int kCycles = 400;
    constexpr int kWarmUp = 50;
    soak::Slot slot(kWidth, kHeight, kWidth, kHeight);
    std::size_t warmResident = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        ASSERT_TRUE(slot.instantiate()) << "cycle " << cycle;
        slot.deinstantiate();
        ASSERT_TRUE(glledger::balanced()) << "cycle " << cycle << ": " << glledger::text();
        ASSERT_EQ(slot.faults, "") << "cycle " << cycle;
        if (cycle + 1 == kWarmUp) warmResident = hostkit::residentBytes();
    }
    const std::size_t resident = hostkit::residentBytes();
    if (const std::string why = residentBoundUnavailable(false); !why.empty())
        GTEST_SKIP() << "resident memory not bounded: " << why;
    EXPECT_LE(resident, warmResident + kResidentSlack)
        << "resident memory grew from " << megabytes(warmResident) << " to " << megabytes(resident);
}

// A value for a control: mostly inside its range, sometimes beyond either
// end (clamped), sometimes not finite (rejected).
struct ValuePicker {
    std::mt19937 rng{0x5eed};
    float operator()(float lo, float hi) {
        const float span = hi - lo;
        switch (std::uniform_int_distribution<int>(0, 19)(rng)) {
        case 0: return std::numeric_limits<float>::quiet_NaN();
        case 1: return std::numeric_limits<float>::infinity();
        case 2: return lo - span * std::uniform_real_distribution<float>(0.0f, 3.0f)(rng);
        case 3: return hi + span * std::uniform_real_distribution<float>(0.0f, 3.0f)(rng);
        case 4: return std::numeric_limits<float>::denorm_min();
        default: return std::uniform_real_distribution<float>(lo, hi)(rng);
        }
    }
};

TEST_F(Soak, RandomControlsEveryFrameThroughEveryStyleAndMode) {
    constexpr int kFrames = 20000;
    constexpr int kWarmUp = 2000;
    constexpr int kChangesPerFrame = 4;
    // The controls change the look in nearly every frame; the looks that
    // stay a few frames get builds of the main pass of their own, kept up to
    // the cache's bound, about 1.3 MB each on llvmpipe. The driver's heap
    // takes a while to settle: resident memory wanders by up to ~12 MiB for
    // thousands of frames before it levels off. The bound leaves room for
    // that swing; a leak of GL objects is caught exactly by the ledger.
    constexpr int kResidentWarmUp = 6000;
    constexpr std::size_t kLookBuildSwing = 16u * (3u << 19);  // 16 x 1.5 MiB

    const hostkit::Plugin& plugin = soak::plugin();
    const uint32_t count = plugin.parameterCount();
    ASSERT_NE(count, kFail);
    const int style = plugin.findParameter("Style");
    const int mode = plugin.findParameter("Mode");
    ASSERT_GE(style, 0);
    ASSERT_GE(mode, 0);
    const uint32_t styles = plugin.optionCount(static_cast<uint32_t>(style));
    const uint32_t modes = plugin.optionCount(static_cast<uint32_t>(mode));
    ASSERT_GT(styles, 1u);
    ASSERT_GT(modes, 1u);
    std::vector<ffgl::Range> ranges(count);
    for (uint32_t i = 0; i < count; ++i) {
        const hostkit::Answer<ffgl::Range> range = plugin.range(i);
        ASSERT_EQ(range.code, kSuccess);
        ranges[i] = range.value;
        // Options report 0..1 to the host; their real range is the labels.
        const uint32_t options = plugin.optionCount(i);
        if (options != kFail && options > 0) ranges[i].max = static_cast<float>(options - 1);
    }

    soak::Slot slot(kWidth, kHeight, kWidth, kHeight);
    ASSERT_TRUE(slot.instantiate());
    ValuePicker pick;
    std::uniform_int_distribution<uint32_t> anyParameter(0, count - 1);
    std::size_t warmResident = 0;
    std::size_t maxLive[glledger::kKinds] = {};

    for (int f = 0; f < kFrames; ++f) {
        // Every (style, mode) pair comes round again and again; the random
        // changes then move everything else, the style and mode included.
        ASSERT_EQ(slot.set(static_cast<uint32_t>(style), static_cast<float>(static_cast<uint32_t>(f) % styles)),
                  kSuccess);
        ASSERT_EQ(slot.set(static_cast<uint32_t>(mode), static_cast<float>(static_cast<uint32_t>(f) / styles % modes)),
                  kSuccess);
        for (int c = 0; c < kChangesPerFrame; ++c) {
            const uint32_t i = anyParameter(pick.rng);
            const float value = pick(ranges[i].min, ranges[i].max);
            ASSERT_EQ(slot.set(i, value), std::isfinite(value) ? kSuccess : kFail)
                << "parameter " << i << " value " << value;
        }
        if (f % 7 == 0) {
            const float bpm = pick(0.0f, 300.0f);
            ASSERT_EQ(plugin.setBeat(slot.handle(), bpm, pick(-2.0f, 2.0f)), kSuccess);
        }
        soak::useScriptedClock(f / 60.0);
        ASSERT_EQ(slot.frame(), kSuccess) << "frame " << f;
        ASSERT_EQ(hostkit::glErrors(), "") << "frame " << f;
        ASSERT_EQ(slot.faults, "") << "frame " << f;

        // The look builds have a bound of their own (the cache's), reached
        // only over many held looks; every other kind levels off early.
        ASSERT_LE(glledger::live(Kind::Program), rezodi::LookPrograms::kBasePrograms + rezodi::LookPrograms::kMaxBuilds) << "frame " << f;
        for (int k = 0; k < glledger::kKinds; ++k) {
            if (static_cast<Kind>(k) == Kind::Program) continue;
            const std::size_t live = glledger::live(static_cast<Kind>(k));
            if (f >= kWarmUp)
                ASSERT_LE(live, maxLive[k]) << "GL objects piling up at frame " << f << ": " << glledger::text();
            else if (live > maxLive[k])
                maxLive[k] = live;
        }
        if (f + 1 == kResidentWarmUp) warmResident = hostkit::residentBytes();
    }
    // One instance holds the programs of its context (cell, melt, the general
    // build and the stand-ins) plus the builds of the main pass for looks it
    // held (within the cache's bound), one vertex array, and at most the
    // atlas, two render targets and the framebuffer that reads the input
    // for a "Mix" at 0.
    EXPECT_GE(glledger::live(Kind::Program), rezodi::LookPrograms::kBasePrograms);
    EXPECT_LE(glledger::live(Kind::Program), rezodi::LookPrograms::kBasePrograms + rezodi::LookPrograms::kMaxBuilds);
    EXPECT_EQ(glledger::live(Kind::VertexArray), 1u);
    EXPECT_LE(glledger::live(Kind::Texture), 3u);
    EXPECT_LE(glledger::live(Kind::Framebuffer), 3u);
    EXPECT_EQ(glledger::live(Kind::Shader), 0u);

    const std::size_t resident = hostkit::residentBytes();
    slot.deinstantiate();
    EXPECT_EQ(slot.faults, "");
    if (const std::string why = residentBoundUnavailable(true); !why.empty())
        GTEST_SKIP() << "resident memory not bounded: " << why;
    EXPECT_LE(resident, warmResident + kResidentSlack + kLookBuildSwing)
        << "resident memory grew from " << megabytes(warmResident) << " to " << megabytes(resident);
}

}  // namespace
