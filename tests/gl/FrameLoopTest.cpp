// The effect base's frame loop on a real context: clock and time step, the
// fixed step from the environment, tempo and beat tracking, output size,
// frames that fail, and GL (de-)initialisation. A recording effect keeps a
// copy of every FrameContext it is handed; the clock is scripted.
#include "fx/Clock.h"
#include "fx/FxPlugin.h"
#include "fx/GlApi.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using hostkit::gl;
using ffgl::kFail;
using ffgl::kSuccess;

// Step expected when no interval can be measured: a first frame, a clock that went back, a NaN
// reading. It is divided in double and then narrowed, because FirstFrame compares deltaTime
// exactly.
constexpr float kDefaultStep = static_cast<float>(1.0 / 60.0);
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The clock hook is a plain function pointer and can carry no state, so the reading lives at
// namespace scope. SetUp puts it back to 100 for each test.
double scriptedNow = 0.0;
double scriptedClock() { return scriptedNow; }

// The switches are read at the moment a hook runs, so a test may flip them between calls on the
// same object. The counters and recorded frames tell whether a hook was reached, separately from
// what the base answered.
class RecordingEffect : public fx::FxPlugin {
public:
    std::vector<fx::FrameContext> frames;
    bool initResult = true;
    bool throwInInit = false;
    bool throwInDeinit = false;
    bool throwInRender = false;
    bool renderResult = true;
    int initCalls = 0;
    int deinitCalls = 0;
    // Lets tests see whether the base holds its vertex array: nonzero after a good initGL, 0 once
    // it was released.
    GLuint vertexArray() const { return renderState.vertexArray; }

protected:
    bool onInitGL() override {
        // Counted before the throw and the refusal, so an attempt that fails is counted too.
        ++initCalls;
        if (throwInInit) throw std::runtime_error("RecordingEffect: onInitGL throws");
        return initResult;
    }
    void onDeinitGL() override {
        ++deinitCalls;
        if (throwInDeinit) throw std::runtime_error("RecordingEffect: onDeinitGL throws");
    }
    bool onRender(const fx::FrameContext& frame) override {
        // Recorded before the throw or the result, so frames.size() also counts frames that
        // reached the hook and then failed.
        frames.push_back(frame);
        if (throwInRender) {
            // Leave state behind as a pass would, then fail half-way.
            renderState.bindTexture(2, frame.inputTexture, GL_TEXTURE_2D);
            // These two calls go straight to GL instead of through renderState. The base has to
            // undo them as well for the snapshot comparison in ThrowingHooksLeaveNothingBehind to
            // come out empty.
            fx::gl.glEnable(GL_BLEND);
            fx::gl.glViewport(1, 2, 3, 4);
            throw std::runtime_error("RecordingEffect: onRender throws");
        }
        return renderResult;
    }
};

// Null removes the variable. The reset must follow the change: the step is read once and kept, so
// without it the next frame would still use the value of an earlier case.
void setFixedStep(const char* text) {
    if (text)
        setenv(fx::kFixedStepVariable, text, 1);
    else
        unsetenv(fx::kFixedStepVariable);
    fx::resetFixedTimeStepForTesting();
}

class FrameLoop : public ::testing::Test {
protected:
    // Entry points are loaded once for the suite, after the context has been asked for; any result
    // but 0 fails the suite.
    static void SetUpTestSuite() {
        testsupport::glContext();
        ASSERT_EQ(fx::loadGlFunctions(), 0);
    }

    void SetUp() override {
        ASSERT_TRUE(testsupport::glContext().makeCurrent());
        // Cleared before the effect exists, so a value set in the developer's shell cannot replace
        // the scripted clock in tests that measure intervals.
        setFixedStep(nullptr);
        scriptedNow = 100.0;
        fx::setClockForTesting(&scriptedClock);
        texture = hostkit::createTextureRGBA8(nullptr, kInputWidth, kInputHeight);
        ASSERT_TRUE(hostkit::createFramebuffer(host, kViewportWidth, kViewportHeight));
        record = {kInputWidth, kInputHeight, kInputWidth, kInputHeight, texture};
        // process points at inputs, which points at record, all members of the fixture. A test can
        // therefore change record and the next frame sees it, without rebuilding the request.
        inputs[0] = &record;
        process = {1, inputs, host.fbo};
        effect = std::make_unique<RecordingEffect>();
        ASSERT_EQ(effect->initGL({0, 0, kViewportWidth, kViewportHeight}), kSuccess);
    }

    void TearDown() override {
        // A fatal failure in SetUp still leads here, possibly before the effect was made, hence
        // the null check. GL is released before the object goes, and the scripted clock is taken
        // out only after that.
        if (effect) effect->deinitGL();
        effect.reset();
        fx::setClockForTesting(nullptr);
        setFixedStep(nullptr);
        hostkit::deleteFramebuffer(host);
        hostkit::deleteTexture(texture);
        // Comes last so that it also catches errors raised by the releases above.
        EXPECT_EQ(hostkit::glErrors(), "");
    }

    // One frame at clock reading `now`; the frame loop's answer.
    uint32_t frameAt(double now) {
        scriptedNow = now;
        return effect->processOpenGL(process);
    }
    // Needs at least one recorded frame, which is why callers assert the frame's success first.
    // The reference dies with the next recorded frame, since the vector may reallocate.
    const fx::FrameContext& last() const { return effect->frames.back(); }

    // Input and viewport differ on both axes, so an output size taken from the wrong one shows up.
    static constexpr uint32_t kInputWidth = 64, kInputHeight = 32;
    static constexpr uint32_t kViewportWidth = 80, kViewportHeight = 40;
    GLuint texture = 0;
    hostkit::Framebuffer host;
    ffgl::TextureRecord record{};
    ffgl::TextureRecord* inputs[1] = {nullptr};
    ffgl::ProcessOpenGL process{};
    std::unique_ptr<RecordingEffect> effect;
};

TEST_F(FrameLoop, FirstFrame) {
    ASSERT_EQ(frameAt(100.0), kSuccess);
    ASSERT_EQ(effect->frames.size(), 1u);
    const fx::FrameContext& f = last();
    EXPECT_EQ(f.deltaTime, kDefaultStep);
    // Time is advanced before the effect draws, so the first frame is at one step and not at 0.
    // The sum is kept in double, hence the exact comparison.
    EXPECT_EQ(f.time, 1.0 / 60.0);
    EXPECT_EQ(f.frameIndex, 0u);
    EXPECT_FALSE(f.newBeat);
    EXPECT_FALSE(f.newBar);
    EXPECT_EQ(f.bpm, 120.0f);
    EXPECT_EQ(f.inputTexture, texture);
    EXPECT_EQ(f.inputWidth, 64);
    EXPECT_EQ(f.inputHeight, 32);
    EXPECT_EQ(f.outputWidth, 80);
    EXPECT_EQ(f.outputHeight, 40);
    EXPECT_EQ(f.maxU, 1.0f);
    EXPECT_EQ(f.maxV, 1.0f);
}

TEST_F(FrameLoop, PictureExtentInsideALargerTexture) {
    struct Case {
        uint32_t hwWidth, hwHeight;
        float maxU, maxV;
    };
    // The extent is used size over allocated size, per axis: 64/128 = 0.5, 64/256 = 0.25, 32/32 =
    // 1. An allocated size of 0 counts as a texture filled completely.
    for (const Case& c : {Case{128, 64, 0.5f, 0.5f}, Case{256, 32, 0.25f, 1.0f}, Case{0, 0, 1.0f, 1.0f}}) {
        record.hardwareWidth = c.hwWidth;
        record.hardwareHeight = c.hwHeight;
        ASSERT_EQ(frameAt(100.0), kSuccess);
        EXPECT_EQ(last().maxU, c.maxU) << c.hwWidth;
        EXPECT_EQ(last().maxV, c.maxV) << c.hwHeight;
    }
}

TEST_F(FrameLoop, StepIsTheMeasuredIntervalWithinLimits) {
    struct Case {
        const char* what;
        double second;  // clock reading of the second frame; the first is at 100
        float step;
    };
    // The largest step is 0.1 s, so 0.5 s is cut to 0.1. A difference of zero is a valid step,
    // while a negative or NaN one is replaced by 1/60.
    const Case cases[] = {
        {"a normal interval", 100.02, static_cast<float>(100.02 - 100.0)},
        {"0.5 s apart", 100.5, 0.1f},
        {"exactly the limit", 100.1, static_cast<float>(100.1 - 100.0)},
        {"no time passed", 100.0, 0.0f},
        {"the clock went back", 99.7, kDefaultStep},
        {"the clock answered NaN", kNaN, kDefaultStep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a fresh effect, otherwise the previous case's reading would be the start
        // of the interval and the time and frame index would not begin anew. GL is released before
        // the old object is replaced.
        effect->deinitGL();
        effect = std::make_unique<RecordingEffect>();
        ASSERT_EQ(effect->initGL({0, 0, kViewportWidth, kViewportHeight}), kSuccess);
        ASSERT_EQ(frameAt(100.0), kSuccess);
        ASSERT_EQ(frameAt(c.second), kSuccess);
        EXPECT_FLOAT_EQ(last().deltaTime, c.step);
        // The looser tolerance allows for c.step being a float while the effect's time is summed
        // in double.
        EXPECT_NEAR(last().time, 1.0 / 60.0 + c.step, 1e-6);
        EXPECT_EQ(last().frameIndex, 1u);
    }
}

TEST_F(FrameLoop, FixedStepFromTheEnvironment) {
    struct Case {
        const char* text;
        float first, second;  // second frame 0.05 s after the first
    };
    const Case cases[] = {
        {"0.02", 0.02f, 0.02f},
        {"1", 0.1f, 0.1f},
        {"0.1", 0.1f, 0.1f},
        {"0", kDefaultStep, static_cast<float>(100.05 - 100.0)},  // not positive: the real clock
        {"abc", kDefaultStep, static_cast<float>(100.05 - 100.0)},
        {"-0.5", kDefaultStep, static_cast<float>(100.05 - 100.0)},
        {"0.03s", 0.03f, 0.03f},  // the leading number counts
        {"0,02", kDefaultStep, static_cast<float>(100.05 - 100.0)},  // a comma ends the number in every locale
    };
    // The variable reads the same whatever locale the host has set.
    for (const char* locale : {"C", testsupport::kCommaLocales[0], testsupport::kCommaLocales[1]})
    for (const Case& c : cases) {
        const testsupport::ScopedLocale inLocale(locale);
        if (!inLocale.ok()) {
            ADD_FAILURE() << "the locale " << locale << " is not installed (make deps generates it)";
            break;
        }
        SCOPED_TRACE(std::string(locale) + ": " + fx::kFixedStepVariable + "=" + c.text);
        setFixedStep(c.text);
        effect->deinitGL();
        effect = std::make_unique<RecordingEffect>();
        ASSERT_EQ(effect->initGL({0, 0, kViewportWidth, kViewportHeight}), kSuccess);
        ASSERT_EQ(frameAt(100.0), kSuccess);
        EXPECT_FLOAT_EQ(last().deltaTime, c.first);
        ASSERT_EQ(frameAt(100.05), kSuccess);
        EXPECT_FLOAT_EQ(last().deltaTime, c.second);
    }
}

TEST_F(FrameLoop, FixedStepIgnoresTheClockAndIsReadOnce) {
    setFixedStep("0.02");
    for (double now : {100.0, 100.5, 99.0, kNaN, 250.0}) {
        ASSERT_EQ(frameAt(now), kSuccess);
        EXPECT_EQ(last().deltaTime, 0.02f);
    }
    // Five steps of 0.02 to within 1e-12 hold only if the step is summed as a double: 0.02f is off
    // by about 4.5e-10, which would already exceed the tolerance.
    EXPECT_NEAR(last().time, 5 * 0.02, 1e-12);
    // Set directly and not through setFixedStep, which would drop the stored value and make the
    // framework read the variable again.
    setenv(fx::kFixedStepVariable, "0.05", 1);  // not read again
    ASSERT_EQ(frameAt(300.0), kSuccess);
    EXPECT_EQ(last().deltaTime, 0.02f);
}

// With the fixed step at exactly 1/60 every frame advances the free-running
// beat by 120 x (1/60) / 60; 30 such steps add up to just under 1.
TEST_F(FrameLoop, FreeRunningBeatAt120) {
    char text[32];
    // Seventeen significant digits bring a double back unchanged from text; fewer could shift the
    // sum that has to stay just under 1 after 30 frames.
    std::snprintf(text, sizeof text, "%.17g", 1.0 / 60.0);
    setFixedStep(text);
    for (int i = 0; i < 31; ++i) ASSERT_EQ(frameAt(100.0), kSuccess);
    for (int i = 0; i < 30; ++i) {
        const fx::FrameContext& f = effect->frames[static_cast<std::size_t>(i)];
        EXPECT_LT(f.beat, 1.0) << "frame " << i + 1;
        EXPECT_NEAR(f.beat, (i + 1) / 30.0, 1e-9);
        EXPECT_FALSE(f.newBeat) << "frame " << i + 1;
        EXPECT_FALSE(f.newBar);
        EXPECT_FLOAT_EQ(f.barPhase, static_cast<float>(f.beat / 4.0));
    }
    // The 31st frame is the first past a whole beat, at about 1.033. A bar has four beats, so no
    // bar begins here.
    EXPECT_GE(last().beat, 1.0);
    EXPECT_TRUE(last().newBeat);
    EXPECT_FALSE(last().newBar);
}

TEST_F(FrameLoop, UnchangingBarPhaseKeepsTheBeatFreeRunningAtTheHostTempo) {
    setFixedStep("0.1");
    for (int i = 0; i < 4; ++i) {
        effect->setBeatInfo(90.0f, 0.3f);
        ASSERT_EQ(frameAt(100.0), kSuccess);
        EXPECT_EQ(last().bpm, 90.0f);
        // Each frame adds 90 x 0.1 / 60 = 0.15 beats: 0.15, 0.30, 0.45, 0.60. Had the constant
        // phase of 0.3 been followed, the beat would stand at 4 x 0.3 = 1.2.
        EXPECT_NEAR(last().beat, (i + 1) * 90.0 * 0.1 / 60.0, 1e-9) << "frame " << i + 1;
    }
}

// Bar phases 0.2, 0.4, 0.95, 0.05 before four frames: the first frame still
// runs freely, then the beat follows the host, wrapping into the second bar.
TEST_F(FrameLoop, HostBarPhasesDriveTheBeat) {
    struct Step {
        float phase;
        double beat;
        bool newBeat, newBar;
    };
    // Synced beat = 4 x (bars passed + phase): 0.4 gives 1.6, and after the wrap 0.05 gives 4 x
    // 1.05 = 4.2. newBeat marks a change of the whole part, so 1.6 to 3.8 reports one new beat
    // although it passes two.
    const Step steps[] = {
        {0.2f, 120.0 / 60.0 / 60.0, false, false},
        {0.4f, 1.6, true, false},
        {0.95f, 3.8, true, false},
        {0.05f, 4.2, true, true},   // bar wrap
        {0.05f, 4.2, false, false}, // the phase stands still: so does the synced beat
        {0.3f, 5.2, true, false},
    };
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE("frame " + std::to_string(++n));
        effect->setBeatInfo(120.0f, s.phase);
        ASSERT_EQ(frameAt(100.0 + n / 60.0), kSuccess);
        EXPECT_NEAR(last().beat, s.beat, 1e-6);
        EXPECT_EQ(last().newBeat, s.newBeat);
        EXPECT_EQ(last().newBar, s.newBar);
        // Compared with the beat and not with the host's phase: on the free-running first frame it
        // is about 0.008, not 0.2.
        EXPECT_NEAR(last().barPhase, s.beat / 4.0 - std::floor(s.beat / 4.0), 1e-6);
    }
}

TEST_F(FrameLoop, TempoIsTakenOnlyStrictlyBetween1And1000) {
    struct Case {
        float bpm;
        float seen;
    };
    // The order matters, as one effect sees all the cases: a refused tempo keeps the last accepted
    // one, so 0.5 shows 120 at first but 999 after 999 was taken.
    const Case cases[] = {
        {0.5f, 120.0f},
        {1000.0f, 120.0f},
        {std::numeric_limits<float>::infinity(), 120.0f},
        {std::numeric_limits<float>::quiet_NaN(), 120.0f},
        {1.0f, 120.0f},
        {999.0f, 999.0f},
        {0.5f, 999.0f},
        {1.5f, 1.5f},
    };
    for (const Case& c : cases) {
        effect->setBeatInfo(c.bpm, 0.0f);
        ASSERT_EQ(frameAt(100.0), kSuccess);
        EXPECT_EQ(last().bpm, c.seen) << "tempo " << c.bpm;
    }
}

TEST_F(FrameLoop, BarPhaseKeepsOnlyItsFraction) {
    struct Case {
        float phase;
        double beat;  // 4 x stored phase, the bar still the first
    };
    // 1.25 is stored as 0.25, -0.25 as 0.75 and 2.0 as 0, which gives beats 1, 3 and 0.
    const Case cases[] = {{1.25f, 1.0}, {-0.25f, 3.0}, {2.0f, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("phase " + std::to_string(c.phase));
        effect->deinitGL();
        effect = std::make_unique<RecordingEffect>();
        ASSERT_EQ(effect->initGL({0, 0, kViewportWidth, kViewportHeight}), kSuccess);
        // A starting phase of 0.5 makes each case a change of phase, which is what starts the
        // sync. Dropping from 0.5 to 0.25 or 0 does not count as a new bar here, unlike 0.95 to
        // 0.05 above.
        effect->setBeatInfo(120.0f, 0.5f);
        ASSERT_EQ(frameAt(100.0), kSuccess);  // free-running first frame
        effect->setBeatInfo(120.0f, c.phase);
        ASSERT_EQ(frameAt(100.0), kSuccess);
        EXPECT_NEAR(last().beat, c.beat, 1e-6);
        // A phase that is not finite leaves the stored one as it was.
        effect->setBeatInfo(120.0f, std::numeric_limits<float>::quiet_NaN());
        ASSERT_EQ(frameAt(100.0), kSuccess);
        EXPECT_NEAR(last().beat, c.beat, 1e-6);
    }
}

TEST_F(FrameLoop, EmptyViewportFallsBackToTheInputSize) {
    struct Case {
        ffgl::Viewport viewport;
        int32_t width, height;
    };
    // The fallback works per axis: a viewport of 0 x 50 takes only its width from the 64 x 32
    // input.
    const Case cases[] = {
        {{0, 0, 0, 0}, 64, 32},
        {{0, 0, 0, 50}, 64, 50},
        {{0, 0, 70, 0}, 70, 32},
    };
    for (const Case& c : cases) {
        effect->deinitGL();
        effect = std::make_unique<RecordingEffect>();
        ASSERT_EQ(effect->initGL(c.viewport), kSuccess);
        ASSERT_EQ(frameAt(100.0), kSuccess);
        EXPECT_EQ(last().outputWidth, c.width);
        EXPECT_EQ(last().outputHeight, c.height);
    }
    // A resize is seen by the next frame.
    ASSERT_EQ(effect->resize({0, 0, 20, 10}), kSuccess);
    ASSERT_EQ(frameAt(100.0), kSuccess);
    EXPECT_EQ(last().outputWidth, 20);
    EXPECT_EQ(last().outputHeight, 10);
}

TEST_F(FrameLoop, FailingFramesDoNotCount) {
    ASSERT_EQ(frameAt(100.0), kSuccess);

    const testsupport::MalformedFrames bad(record, host.fbo);
    // Given before the malformed frames, so there is fresh tempo and phase waiting while they are
    // refused.
    effect->setBeatInfo(150.0f, 0.7f);
    double now = 100.0;
    for (const auto& b : bad.cases()) {
        now += 0.01;
        scriptedNow = now;
        EXPECT_EQ(effect->processOpenGL(b.frame), kFail) << b.what;
    }
    EXPECT_EQ(effect->frames.size(), 1u) << "a failing frame must not reach onRender";

    ASSERT_EQ(frameAt(100.07), kSuccess);
    EXPECT_EQ(last().frameIndex, 1u);
    // The clock moved with each refused frame. Had one of them stored its reading, this step would
    // not be the full 0.07 s since reading 100.
    EXPECT_FLOAT_EQ(last().deltaTime, static_cast<float>(100.07 - 100.0));  // from the last good frame
    EXPECT_NEAR(last().time, 1.0 / 60.0 + 0.07, 1e-9);
}

TEST_F(FrameLoop, TimeContinuesAcrossGlDeinitialisationAndReinitialisation) {
    ASSERT_EQ(frameAt(100.0), kSuccess);
    ASSERT_EQ(frameAt(100.05), kSuccess);
    // Copied as a value, because last() will refer to another frame later on.
    const double timeBefore = last().time;

    EXPECT_EQ(effect->deinitGL(), kSuccess);
    EXPECT_EQ(effect->deinitCalls, 1);
    EXPECT_FALSE(effect->isGlReady());
    EXPECT_EQ(frameAt(101.0), kFail);
    EXPECT_EQ(effect->frames.size(), 2u);

    ASSERT_EQ(effect->initGL({0, 0, kViewportWidth, kViewportHeight}), kSuccess);
    EXPECT_EQ(effect->initCalls, 2);
    ASSERT_EQ(frameAt(105.0), kSuccess);
    // 105 - 100.05 is 4.95 s, cut to 0.1. Time, frame index and last reading belong to the effect
    // object and outlive its GL resources.
    EXPECT_FLOAT_EQ(last().deltaTime, 0.1f);  // the pause is limited like any step
    EXPECT_NEAR(last().time, timeBefore + 0.1, 1e-9);
    EXPECT_EQ(last().frameIndex, 2u);
}

TEST_F(FrameLoop, FailedGlInitialisationReleasesAndKeepsFramesOff) {
    effect->deinitGL();
    effect = std::make_unique<RecordingEffect>();
    effect->initResult = false;
    EXPECT_EQ(effect->initGL({0, 0, kViewportWidth, kViewportHeight}), kFail);
    // initGL itself calls the release hook when onInitGL refuses, which is why the count is 1
    // before any deinitGL on this object.
    EXPECT_EQ(effect->deinitCalls, 1) << "the effect must get to release what it built";
    EXPECT_EQ(effect->vertexArray(), 0u);
    EXPECT_FALSE(effect->isGlReady());
    EXPECT_EQ(frameAt(100.0), kFail);

    // De-initialising now must not call the hook a second time.
    EXPECT_EQ(effect->deinitGL(), kSuccess);
    EXPECT_EQ(effect->deinitCalls, 1);

    // The same object can be initialised again after a failure, with no need for a new one.
    effect->initResult = true;
    ASSERT_EQ(effect->initGL({0, 0, kViewportWidth, kViewportHeight}), kSuccess);
    EXPECT_NE(effect->vertexArray(), 0u);
    EXPECT_EQ(frameAt(100.0), kSuccess);
}

TEST_F(FrameLoop, HostTimeDoesNotReachTheEffect) {
    ASSERT_EQ(frameAt(100.0), kSuccess);
    EXPECT_EQ(effect->setTime(5000.0), kSuccess);
    ASSERT_EQ(frameAt(100.02), kSuccess);
    // SetTime is accepted, but without the host clock the time is still built from measured steps:
    // 1/60 + 0.02, nowhere near 5000.
    EXPECT_NEAR(last().time, 1.0 / 60.0 + 0.02, 1e-9);
}

// A host of ours that owns the timeline (the frei0r filter) switches an
// instance to the host's time: each frame is drawn at the last SetTime, a
// seek back included, whatever the clock says.
TEST_F(FrameLoop, WithTheHostClockTheHostsTimeIsTheEffectTime) {
    ASSERT_EQ(effect->followHostTime(true), kSuccess);
    struct Case {
        double hostTime;
        double time;
        float step;  // from the frame before, at most the plug-in's largest step
    };
    const Case cases[] = {{2.5, 2.5, 0.1f}, {2.54, 2.54, 0.04f}, {1.0, 1.0, 0.0f}, {std::nan(""), 1.0, 0.0f}};
    double clock = 100.0;
    for (const Case& c : cases) {
        EXPECT_EQ(effect->setTime(c.hostTime), kSuccess);
        ASSERT_EQ(frameAt(clock += 7.0), kSuccess);
        EXPECT_EQ(last().time, c.time) << c.hostTime;
        EXPECT_FLOAT_EQ(last().deltaTime, c.step) << c.hostTime;
    }
}

// The choice is the instance's: one beside it keeps its own clock, and the
// instance itself returns to its clock when asked.
TEST_F(FrameLoop, FollowingTheHostsTimeIsEachInstancesOwnChoice) {
    RecordingEffect other;
    ASSERT_EQ(other.initGL({0, 0, kViewportWidth, kViewportHeight}), kSuccess);
    ASSERT_EQ(effect->followHostTime(true), kSuccess);
    EXPECT_EQ(effect->setTime(7.5), kSuccess);
    EXPECT_EQ(other.setTime(7.5), kSuccess);
    scriptedNow = 100.0;
    ASSERT_EQ(effect->processOpenGL(process), kSuccess);
    ASSERT_EQ(other.processOpenGL(process), kSuccess);
    EXPECT_EQ(last().time, 7.5);
    EXPECT_EQ(other.frames.back().time, 1.0 / 60.0) << "the other instance follows its own clock";

    ASSERT_EQ(effect->followHostTime(false), kSuccess);
    EXPECT_EQ(effect->setTime(2.0), kSuccess);
    ASSERT_EQ(frameAt(100.05), kSuccess);
    // Its clock was not read while it followed: it goes on from where it was
    // with a first frame's step, and the host's time no longer reaches it.
    EXPECT_NEAR(last().time, 7.5 + kDefaultStep, 1e-9);
    other.deinitGL();
}

TEST_F(FrameLoop, FrameRestoresTheViewportAndRebindsTheHostFramebuffer) {
    gl.glBindFramebuffer(GL_FRAMEBUFFER, host.fbo);
    gl.glViewport(3, 4, 50, 20);
    const hostkit::GlStateSnapshot before = hostkit::capture(4);
    ASSERT_EQ(frameAt(100.0), kSuccess);
    EXPECT_EQ(hostkit::diff(before, hostkit::capture(4)), "");
}

// Exceptions are answered at the host boundary; on their way there the base
// must still release what it holds and hand the host its state back.
TEST_F(FrameLoop, ThrowingHooksLeaveNothingBehind) {
    effect->deinitGL();
    effect = std::make_unique<RecordingEffect>();
    effect->throwInInit = true;
    EXPECT_ANY_THROW(effect->initGL({0, 0, kViewportWidth, kViewportHeight}));
    EXPECT_EQ(effect->deinitCalls, 1);
    EXPECT_EQ(effect->vertexArray(), 0u);
    EXPECT_FALSE(effect->isGlReady());

    effect->throwInInit = false;
    ASSERT_EQ(effect->initGL({0, 0, kViewportWidth, kViewportHeight}), kSuccess);
    effect->throwInDeinit = true;
    EXPECT_ANY_THROW(effect->deinitGL());
    EXPECT_EQ(effect->vertexArray(), 0u);
    EXPECT_FALSE(effect->isGlReady());
    effect->throwInDeinit = false;

    ASSERT_EQ(effect->initGL({0, 0, kViewportWidth, kViewportHeight}), kSuccess);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, host.fbo);
    gl.glViewport(0, 0, kViewportWidth, kViewportHeight);
    const hostkit::GlStateSnapshot before = hostkit::capture(4);
    effect->throwInRender = true;
    EXPECT_ANY_THROW(frameAt(100.0));
    EXPECT_EQ(hostkit::diff(before, hostkit::capture(4)), "");
}

TEST_F(FrameLoop, AFrameTheEffectCouldNotDrawFails) {
    gl.glBindFramebuffer(GL_FRAMEBUFFER, host.fbo);
    gl.glViewport(0, 0, kViewportWidth, kViewportHeight);
    const hostkit::GlStateSnapshot before = hostkit::capture(4);
    effect->renderResult = false;
    EXPECT_EQ(frameAt(100.0), kFail);
    EXPECT_EQ(hostkit::diff(before, hostkit::capture(4)), "");
    // The clock still moved on: the next frame steps from this one.
    effect->renderResult = true;
    ASSERT_EQ(frameAt(100.05), kSuccess);
    EXPECT_FLOAT_EQ(last().deltaTime, 0.05f);
}

}  // namespace
