// The filter drawing frames, as hosts drive it: what it draws against what
// the FFGL plug-in draws at the same effect time, the frame's orientation
// and straight alpha, time with seeks and instances that see every other
// frame, threads of the host's own, and bad input.
//
// Frames are small (90 x 50: rows of no power-of-two length) to keep the
// runs short on a software rasterizer.
#include "tests/frei0r/Frei0rHost.h"
#include "tests/support/TestSupport.h"

#include <EGL/egl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

using frei0rtest::Frame;
using frei0rtest::Frei0rLibrary;

constexpr int kW = 90;
constexpr int kH = 50;
constexpr double kStep = 0.04;

// The FFGL plug-in's frames in this process advance by kStep, as
// rezodi-render's do at 25 frames per second.
const bool fixedStepSet = hostkit::setFixedStep(kStep);

// An opaque picture with detail in every channel, on 8-bit values.
Frame opaqueInput(int seed = 3) {
    return frei0rtest::toFrame(hostkit::toBytes(hostkit::pictures::detailInEveryChannel(kW, kH, seed)), kW, kH);
}

struct Look {
    const char* style;
    int styleIndex;  // of 18
    bool transparent;
};

// The plug-in's frames 1 .. frames (effect times kStep, 2 kStep, ...) of an
// opaque input, premultiplied bytes, bottom row first.
std::vector<std::vector<uint8_t>> pluginFrames(const Frame& input, const Look& look, int frames) {
    testsupport::glContext();
    hostkit::Owned<hostkit::EffectSurface> effect(testsupport::plugin());
    EXPECT_TRUE(effect.create(kW, kH)) << effect.error();
    const std::vector<uint8_t> bytes = frei0rtest::fromFrame(input, kW, kH);
    EXPECT_TRUE(effect.uploadRGBA8(bytes.data(), kW, kH));
    EXPECT_EQ(effect.instance().setOption("Style", look.style), ffgl::kSuccess);
    EXPECT_EQ(effect.instance().set("Transparent BG", look.transparent ? 1.0f : 0.0f), ffgl::kSuccess);
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < frames; ++i) {
        EXPECT_EQ(effect.frame(), ffgl::kSuccess);
        out.push_back(effect.surface().readBytes());
    }
    return out;
}

class Frei0rFilter : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fixedStepSet);
        ASSERT_TRUE(lib.load()) << lib.error();
        ASSERT_EQ(lib.init(), 1);
    }
    void TearDown() override {
        for (frei0r::Instance in : instances) lib.destruct(in);
        lib.deinit();
    }

    frei0r::Instance make(double style = 4.0 / 17, bool transparent = false) {
        frei0r::Instance in = lib.construct(kW, kH);
        EXPECT_NE(in, nullptr);
        lib.setDouble(in, "Style", style);
        lib.setDouble(in, "Transparent BG", transparent ? 1.0 : 0.0);
        instances.push_back(in);
        return in;
    }

    Frame draw(frei0r::Instance in, double time, const Frame& input) {
        Frame out(input.size(), 0xDEADBEEFu);
        lib.update(in, time, input.data(), out.data());
        return out;
    }

    Frei0rLibrary lib;
    std::vector<frei0r::Instance> instances;
};

// The contract the host tests build on: the frame a host stamps t (seconds)
// is what the plug-in draws at effect time t, animated looks and a
// transparent background (straight alpha out) included.
TEST_F(Frei0rFilter, DrawsWhatThePluginDrawsAtTheSameEffectTime) {
    const Look looks[] = {{"Melt Glitch", 4, false}, {"Matrix Code", 12, true}, {"Vaporwave", 13, false}};
    const Frame input = opaqueInput();
    for (const Look& look : looks) {
        SCOPED_TRACE(look.style);
        const auto expected = pluginFrames(input, look, 3);
        frei0r::Instance in = make(look.styleIndex / 17.0, look.transparent);
        double time = 0.0;
        for (size_t n = 0; n < expected.size(); ++n) {
            time += kStep;  // summed as the plug-in's clock sums its steps
            const std::vector<uint8_t> straight = frei0rtest::fromFrame(draw(in, time, input), kW, kH);
            int worst = 0;
            bool translucent = false;
            for (size_t i = 0; i < straight.size(); i += 4) {
                const int a = straight[i + 3];
                translucent |= a < 255;
                worst = std::max(worst, std::abs(a - expected[n][i + 3]));
                for (size_t c = 0; c < 3; ++c) {
                    // Straight out, premultiplied in the plug-in's framebuffer.
                    const double premultiplied = straight[i + c] * a / 255.0;
                    worst = std::max(worst, static_cast<int>(std::ceil(std::fabs(premultiplied - expected[n][i + c]))));
                }
            }
            EXPECT_LE(worst, 1) << "frame " << n + 1;
            EXPECT_TRUE(translucent || !look.transparent) << "frame " << n + 1;
        }
    }
}

// With "Mix" at 0 the effect hands its input back: the frame comes out the
// right way up, with its straight colour where it has any coverage.
TEST_F(Frei0rFilter, MixZeroGivesTheFrameBackUprightWithStraightAlpha) {
    const hostkit::Image straight = hostkit::pictures::rampsOn8BitValues(kW, kH, true);
    const Frame input = frei0rtest::toFrame(hostkit::toBytes(straight), kW, kH);
    frei0r::Instance in = make();
    lib.setDouble(in, "Mix", 0.0);
    const Frame out = draw(in, 1.0, input);
    const std::vector<uint8_t> bytes = frei0rtest::fromFrame(out, kW, kH);
    hostkit::Tolerance tolerance;
    tolerance.perChannel = 2.0f / 255.0f;  // 8-bit premultiplying and back at half coverage
    tolerance.asBytes = true;
    tolerance.colourFromAlpha = 0.0f;
    EXPECT_TRUE(testsupport::picturesMatch(hostkit::fromBytes(bytes.data(), kW, kH), straight, tolerance,
                                           "frei0r-mix-zero"));
}

// An editor renders the same clip twice and gets the same file; a seek back
// (MLT makes one with no reset) draws the earlier frame again; a render that
// starts later draws what the full render drew there; two instances that
// each get every other frame (MLT's real_time=-2) draw the clip's frames.
TEST_F(Frei0rFilter, FramesDependOnTheirTimeAloneWhateverCameBefore) {
    const Frame input = opaqueInput();
    const std::vector<double> times = {0.0, 0.04, 0.08, 0.12, 0.16, 0.2, 0.24, 0.28};
    frei0r::Instance first = make();
    std::vector<Frame> clip;
    for (double t : times) clip.push_back(draw(first, t, input));
    EXPECT_NE(frei0rtest::maxByteDifference(clip[1], clip[5]), 0) << "the look does not move";

    frei0r::Instance again = make();
    for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(draw(again, times[i], input), clip[i]) << "render twice, " << i;
    EXPECT_EQ(draw(again, times[2], input), clip[2]) << "seek back";
    EXPECT_EQ(draw(make(), times[5], input), clip[5]) << "a later in point";

    frei0r::Instance even = make();
    frei0r::Instance odd = make();
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_EQ(draw(i % 2 ? odd : even, times[i], input), clip[i]) << "every other frame, " << i;
}

// Hosts call from threads of their own: an instance constructed on one
// thread and updated on another; two instances updated at once; one instance
// updated from two threads at once (MLT's threads=N). Each frame is still
// the frame of its time.
TEST_F(Frei0rFilter, HostThreadsGetTheFramesOfTheirTimes) {
    const Frame input = opaqueInput();
    constexpr int kFrames = 6;
    frei0r::Instance reference = make();
    std::vector<Frame> expected;
    for (int i = 0; i < kFrames; ++i) expected.push_back(draw(reference, i * kStep, input));

    frei0r::Instance elsewhere = make();
    std::vector<Frame> got(kFrames);
    std::thread([&] {
        for (int i = 0; i < kFrames; ++i) got[i] = draw(elsewhere, i * kStep, input);
    }).join();
    EXPECT_EQ(got, expected) << "constructed on one thread, updated on another";

    const auto runTogether = [&](frei0r::Instance a, frei0r::Instance b) {
        std::vector<Frame> outA(kFrames), outB(kFrames);
        std::thread ta([&] {
            for (int i = 0; i < kFrames; i += 2) outA[i] = draw(a, i * kStep, input);
        });
        std::thread tb([&] {
            for (int i = 1; i < kFrames; i += 2) outB[i] = draw(b, i * kStep, input);
        });
        ta.join();
        tb.join();
        for (int i = 0; i < kFrames; ++i) EXPECT_EQ(i % 2 ? outB[i] : outA[i], expected[i]) << "frame " << i;
    };
    {
        SCOPED_TRACE("two instances at once");
        runTogether(make(), make());
    }
    {
        SCOPED_TRACE("one instance from two threads at once");
        frei0r::Instance shared = make();
        runTogether(shared, shared);
    }
}

// Null frames and instances never handed out change nothing; an update
// before any parameter is set draws the defaults; f0r_update2 draws as
// f0r_update does.
TEST_F(Frei0rFilter, BadInputIsIgnoredAndDefaultsDraw) {
    const Frame input = opaqueInput();
    frei0r::Instance in = lib.construct(kW, kH);
    instances.push_back(in);
    Frame out(input.size(), 0xDEADBEEFu);
    const Frame untouched = out;
    int foreign = 0;
    lib.update(in, 0.0, nullptr, out.data());
    lib.update(in, 0.0, input.data(), nullptr);
    lib.update(nullptr, 0.0, input.data(), out.data());
    lib.update(&foreign, 0.0, input.data(), out.data());
    lib.update2(in, 0.0, nullptr, nullptr, nullptr, out.data());
    EXPECT_EQ(out, untouched);

    const Frame defaults = draw(in, 0.5, input);
    EXPECT_NE(defaults, untouched);
    EXPECT_NE(defaults, input);
    Frame viaUpdate2(input.size(), 0);
    lib.update2(in, 0.5, input.data(), nullptr, nullptr, viaUpdate2.data());
    EXPECT_EQ(viaUpdate2, defaults);
    EXPECT_EQ(draw(in, std::nan(""), input).size(), input.size());  // a frame with no time still draws
}

// Gem calls with its own GL context current on its thread: the filter draws
// on its own thread and context, so the caller's context stays current and
// its state untouched.
TEST_F(Frei0rFilter, TheCallersOwnContextStaysCurrentAndUntouched) {
    testsupport::glContext();
    const EGLContext callers = eglGetCurrentContext();
    ASSERT_NE(callers, EGL_NO_CONTEXT);
    const hostkit::GlStateSnapshot before = hostkit::capture(4);
    const Frame input = opaqueInput();
    const Frame out = draw(make(), 0.5, input);
    EXPECT_NE(out, input);
    EXPECT_EQ(eglGetCurrentContext(), callers);
    EXPECT_EQ(hostkit::diff(before, hostkit::capture(4)), "");
    EXPECT_EQ(hostkit::glErrors(), "");
}

// A frame wider than the driver draws (llvmpipe: 16384) cannot be drawn:
// it passes through unchanged, frame after frame, and the host goes on.
TEST_F(Frei0rFilter, AFrameTheDriverCannotDrawPassesThrough) {
    constexpr unsigned kWide = 20000;
    frei0r::Instance in = lib.construct(kWide, 2);
    ASSERT_NE(in, nullptr);
    instances.push_back(in);
    Frame input(kWide * 2);
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint32_t>(i * 2654435761u);
    for (double t : {0.0, 0.04}) {
        Frame out(input.size(), 0);
        lib.update(in, t, input.data(), out.data());
        EXPECT_EQ(out, input) << "at " << t;
    }
}

}  // namespace
