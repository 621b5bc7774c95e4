// Instances of the built library on the EGL context, driven through plugMain
// as a host drives them: instantiation, the per-instance requests, frames,
// resizing, frames the plug-in must refuse, and the GL state a host gets back.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using hostkit::gl;
using ffgl::kFail;
using ffgl::kSuccess;
using testsupport::EffectSession;
using testsupport::Image;

// A host de-initialises the plug-in before it unloads the library; so do we,
// or the prototype would still be alive when the library goes.
class HostCloses : public ::testing::Environment {
public:
    // googletest runs this once, after the last test has finished, so no test can still be calling
    // the plug-in.
    void TearDown() override {
        EXPECT_EQ(testsupport::plugin().deinitialise(), ffgl::kSuccess);
    }
};
// The call registers the environment while statics are initialised, before the tests start.
// googletest owns the object and deletes it, so nothing here may; the constant exists only to make
// the call happen.
[[maybe_unused]] const ::testing::Environment* const kHostCloses =
    ::testing::AddGlobalTestEnvironment(new HostCloses);

hostkit::PluginLibrary& lib() { return testsupport::plugin(); }
// Sends a request with its raw pointer argument and reads the answer as an integer, so a test can
// pass a null structure or one it has filled in wrongly.
uint32_t callP(uint32_t code, const void* input, void* instance) {
    return lib().call(code, ffgl::mixedP(input), instance).UIntValue;
}

// All four are sums of powers of two (0.75 is 1/2 + 1/4), so a float holds them exactly and
// isSentinel can compare with ==.
const float kSentinel[4] = {0.25f, 0.5f, 0.75f, 0.125f};

// Fills the framebuffer whatever the viewport is, since a clear ignores it. Only the draw binding
// is moved, and it is put back, so the caller's bindings survive.
void clearTo(const hostkit::Framebuffer& fb, const float rgba[4]) {
    GLint draw = 0;
    gl.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fb.fbo);
    gl.glClearBufferfv(GL_COLOR, 0, rgba);
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
}

bool isSentinel(const float* p) {
    return p[0] == kSentinel[0] && p[1] == kSentinel[1] && p[2] == kSentinel[2] && p[3] == kSentinel[3];
}

// The state a host is in when it calls for a frame: its own framebuffer
// bound, its own viewport, everything else at GL's defaults.
void hostState(const hostkit::Framebuffer& fb) {
    gl.glBindFramebuffer(GL_FRAMEBUFFER, fb.fbo);
    // Offset and smaller than the framebuffer, so a viewport the plug-in sets for itself and
    // leaves behind shows in a snapshot: 40 x 30 gives 35 x 23 at (2, 3). The framebuffer must be
    // at least 5 x 7, as GL refuses a negative size.
    gl.glViewport(2, 3, fb.width - 5, fb.height - 7);
    for (GLenum unit = 0; unit < 8; ++unit) {
        gl.glActiveTexture(GL_TEXTURE0 + unit);
        gl.glBindTexture(GL_TEXTURE_2D, 0);
        gl.glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    }
    // The loop ends with unit 7 active, so unit 0 has to be chosen after it.
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glUseProgram(0);
    gl.glBindVertexArray(0);
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl.glDisable(GL_BLEND);
    gl.glBlendEquation(GL_FUNC_ADD);
    gl.glBlendFunc(GL_ONE, GL_ZERO);
}

class Instance : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::glContext().makeCurrent());
        // Reading the errors clears them, so one left by an earlier test is not charged to this
        // one in TearDown.
        hostkit::glErrors();
    }
    void TearDown() override { EXPECT_EQ(hostkit::glErrors(), ""); }
};

TEST_F(Instance, NewInstanceHoldsEveryDefault) {
    void* instance = lib().instantiate(0, 0, 64, 48);
    ASSERT_NE(instance, nullptr);
    const uint32_t count = lib().parameterCount();
    // Thirty parameters make 29 the last valid index and 30 the first invalid one, which the tests
    // below use for refusals.
    ASSERT_EQ(count, 30u);
    for (uint32_t i = 0; i < count; ++i)
        EXPECT_EQ(lib().getFloat(instance, i), lib().parameterDefaultFloat(i)) << lib().parameterName(i);

    struct Shown {
        uint32_t index;
        const char* text;
    };
    const Shown shown[] = {{0, "Waveform Neon"}, {1, "Bayer 4x4"}, {2, "150.00"}, {3, "1.15"}, {4, "0.00"},
                           {5, "Style Palette"}, {6, "Detailed"},  {8, "Off"},    {14, "0.35"}, {29, "1.00"}};
    for (const Shown& s : shown) {
        const char* text = lib().display(instance, s.index);
        ASSERT_NE(text, nullptr) << s.index;
        EXPECT_STREQ(text, s.text) << s.index;
    }
    EXPECT_EQ(lib().display(instance, 30), nullptr);
    EXPECT_EQ(lib().deinstantiate(instance), kSuccess);
}

TEST_F(Instance, SetAndGetThroughTheHost) {
    EffectSession session(testsupport::pictures::uniform(16, 16, 0.5f, 0.5f, 0.5f));
    ASSERT_TRUE(session.ok());
    void* instance = session.handle();
    struct Case {
        uint32_t index;
        float value;
        uint32_t answer;
        float stored;
        const char* shown;
    };
    // 700 is clamped to 600. An option keeps its raw value and rounds only to pick the label: 16.4
    // gives entry 16 and 16.5 entry 17, the last of 18. A switch does store the rounded state: 0.5
    // becomes 0 and 0.51 becomes 1. NaN and infinity are refused, and index 3 keeps its default
    // 1.15.
    const Case cases[] = {
        {2, 700.0f, kSuccess, 600.0f, "600.00"},
        {2, 150.5f, kSuccess, 150.5f, "150.50"},
        {0, 16.5f, kSuccess, 16.5f, "Custom"},
        {0, 16.4f, kSuccess, 16.4f, "Original Pixels"},
        {8, 0.5f, kSuccess, 0.0f, "Off"},
        {8, 0.51f, kSuccess, 1.0f, "On"},
        {17, 1.5f, kSuccess, 1.0f, "1.00"},
        {3, std::numeric_limits<float>::quiet_NaN(), kFail, 1.15f, "1.15"},
        {3, std::numeric_limits<float>::infinity(), kFail, 1.15f, "1.15"},
    };
    // A host that set a decimal-comma locale reads the same texts.
    for (const char* locale : {"C", testsupport::kCommaLocales[0], testsupport::kCommaLocales[1]})
    for (const Case& c : cases) {
        const testsupport::ScopedLocale inLocale(locale);
        if (!inLocale.ok()) {
            ADD_FAILURE() << "the locale " << locale << " is not installed (make deps generates it)";
            // Leaves only the loop over the cases, so the next locale is still tried.
            break;
        }
        SCOPED_TRACE(std::string(locale) + ": index " + std::to_string(c.index) + " <- " + std::to_string(c.value));
        EXPECT_EQ(lib().setFloat(instance, c.index, c.value), c.answer);
        EXPECT_EQ(lib().getFloat(instance, c.index), c.stored);
        EXPECT_STREQ(lib().display(instance, c.index), c.shown);
    }
    EXPECT_EQ(lib().setFloat(instance, 30, 0.5f), kFail);
    EXPECT_EQ(lib().getRaw(instance, 30).UIntValue, 0u);

    // Choosing a style rewrites no other control.
    EXPECT_EQ(lib().getFloat(instance, 1), 0.0f);
    EXPECT_EQ(lib().getFloat(instance, 10), 4.0f);
    EXPECT_EQ(lib().getFloat(instance, 14), 0.35f);
    EXPECT_EQ(lib().parameterDefaultFloat(2), 150.0f) << "the prototype is untouched";
}

TEST_F(Instance, InstancesKeepTheirOwnValues) {
    void* a = lib().instantiate(0, 0, 32, 32);
    void* b = lib().instantiate(0, 0, 32, 32);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(lib().setFloat(a, 2, 300.0f), kSuccess);
    // Gives option 2 of parameter 1 the value 7 in a alone; b must still answer 2. Option values
    // come back as the bits of a float in the integer answer, hence bitsToFloat.
    EXPECT_EQ(lib().setOptionValue(a, 1, 2, 7.0f), kSuccess);
    EXPECT_EQ(lib().getFloat(b, 2), 150.0f);
    EXPECT_EQ(ffgl::bitsToFloat(lib().optionValue(1, 2, b).UIntValue), 2.0f);
    // a goes first while b is still in use, so storage shared between them could show in the read
    // that follows.
    EXPECT_EQ(lib().deinstantiate(a), kSuccess);
    EXPECT_EQ(lib().getFloat(b, 2), 150.0f);
    EXPECT_EQ(lib().deinstantiate(b), kSuccess);
}

TEST_F(Instance, PerInstanceRequests) {
    void* instance = lib().instantiate(0, 0, 32, 32);
    ASSERT_NE(instance, nullptr);

    EXPECT_EQ(lib().inputStatus(instance, 0), 1u);
    EXPECT_EQ(lib().inputStatus(instance, 1), kFail);
    EXPECT_EQ(lib().setTime(instance, 12.5), kSuccess);
    EXPECT_EQ(lib().connect(instance), kSuccess);
    EXPECT_EQ(lib().disconnect(instance), kSuccess);
    EXPECT_EQ(lib().resize(instance, 0, 0, 16, 16), kSuccess);
    EXPECT_EQ(lib().setBeat(instance, 128.0f, 0.25f), kSuccess);
    EXPECT_EQ(lib().setHostInfo(instance, "Host", "1.0"), kSuccess);
    EXPECT_EQ(lib().setHostInfo(instance, nullptr, nullptr), kSuccess);
    EXPECT_EQ(lib().setSampleRate(instance, 48000), kSuccess);

    // Asks for up to 5 events with no list to write to. That succeeds because none is pending, and
    // the count comes back as 0.
    const hostkit::Answer<ffgl::ParameterEvents> events = lib().pendingEvents(instance, {5, nullptr});
    EXPECT_EQ(events.code, kSuccess);
    EXPECT_EQ(events.value.count, 0u);

    // Top-left orientation is never switched on, nor anything else.
    for (uint32_t cap : {16u, 5u, 10u, 0u}) EXPECT_EQ(lib().enableCap(instance, cap), kFail) << cap;
    EXPECT_EQ(lib().capability(16), 0u);

    // Display names are empty: the answer is success and nothing is copied.
    char buffer[8];
    // The filler shows any byte written, a terminator included; with none in the buffer, the
    // comparison has to give the length itself.
    std::memset(buffer, '#', sizeof buffer);
    ffgl::TextBuffer name{3, buffer, sizeof buffer};
    EXPECT_EQ(callP(ffgl::kGetParameterDisplayName, &name, instance), kSuccess);
    EXPECT_EQ(std::string(buffer, sizeof buffer), "########");
    // The size and the index are checked even though there is no name to copy: a buffer of size 0
    // and index 30 both fail.
    ffgl::TextBuffer zeroSize{3, buffer, 0};
    ffgl::TextBuffer badIndex{30, buffer, sizeof buffer};
    EXPECT_EQ(callP(ffgl::kGetParameterDisplayName, &zeroSize, instance), kFail);
    EXPECT_EQ(callP(ffgl::kGetParameterDisplayName, &badIndex, instance), kFail);
    EXPECT_EQ(std::string(buffer, sizeof buffer), "########");

    // Null structures answer failure.
    for (uint32_t code : {ffgl::kSetParameter, ffgl::kProcessOpenGL, ffgl::kSetTime, ffgl::kResize,
                          ffgl::kSetParameterElementValue, ffgl::kSetBeatInfo, ffgl::kSetHostInfo,
                          ffgl::kGetParameterEvents, ffgl::kGetParameterDisplayName})
        EXPECT_EQ(callP(code, nullptr, instance), kFail) << "code " << code;

    EXPECT_EQ(lib().deinstantiate(instance), kSuccess);
}

TEST_F(Instance, OptionRequestsUseTheInstancesRecords) {
    void* instance = lib().instantiate(0, 0, 32, 32);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(lib().optionCount(0, instance), 18u);
    EXPECT_STREQ(lib().optionLabel(0, 5, instance), "Game Boy");
    EXPECT_EQ(lib().visibility(4, instance), 1u);

    EXPECT_EQ(lib().setOptionValue(instance, 0, 5, 9.5f), kSuccess);
    EXPECT_EQ(ffgl::bitsToFloat(lib().optionValue(0, 5, instance).UIntValue), 9.5f);
    EXPECT_EQ(ffgl::bitsToFloat(lib().optionValue(0, 5).UIntValue), 5.0f) << "the prototype keeps its records";

    // Parameter 0 has 18 options, 0 to 17, so 18 is the first index refused; 30 is the first
    // parameter that does not exist.
    EXPECT_EQ(lib().setOptionValue(instance, 0, 18, 1.0f), kFail);
    EXPECT_EQ(lib().setOptionValue(instance, 30, 0, 1.0f), kFail);
    EXPECT_EQ(lib().deinstantiate(instance), kSuccess);
}

TEST_F(Instance, DestroyedInstanceIsRefused) {
    void* instance = lib().instantiate(0, 0, 32, 32);
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(lib().connect(instance), kSuccess);
    EXPECT_EQ(lib().deinstantiate(instance), kSuccess);  // connected: disconnected first
    // The pointer is stale from here on. Each request below must recognise that and refuse it;
    // where the answer is a pointer, as for display, refusal is null.
    EXPECT_EQ(lib().deinstantiate(instance), kFail);
    EXPECT_EQ(lib().getRaw(instance, 2).UIntValue, kFail);
    EXPECT_EQ(lib().display(instance, 2), nullptr);
    EXPECT_EQ(lib().connect(instance), kFail);
    EXPECT_EQ(lib().optionCount(0, instance), kFail);
}

TEST_F(Instance, FramesRunWithOrWithoutConnect) {
    EffectSession session(testsupport::pictures::uniform(32, 24, 0.2f, 0.6f, 0.4f));
    ASSERT_TRUE(session.ok());
    EXPECT_EQ(session.frame(), kSuccess);  // no connect before
    EXPECT_EQ(lib().connect(session.handle()), kSuccess);
    EXPECT_EQ(session.frame(), kSuccess);
    EXPECT_EQ(lib().disconnect(session.handle()), kSuccess);
    EXPECT_EQ(session.frame(), kSuccess);
    EXPECT_EQ(lib().setTime(session.handle(), 3.0), kSuccess);
    EXPECT_EQ(lib().setBeat(session.handle(), 140.0f, 0.5f), kSuccess);
    EXPECT_EQ(session.frame(), kSuccess);
}

TEST_F(Instance, ResizeMovesTheOutputArea) {
    EffectSession session(testsupport::pictures::uniform(64, 48, 0.9f, 0.3f, 0.1f));
    ASSERT_TRUE(session.ok());
    // The sentinel is laid over all 64 x 48 texels first, so after the frame the new 32 x 24 area
    // should have none left and the rest nothing else.
    clearTo(session.output(), kSentinel);
    ASSERT_EQ(lib().resize(session.handle(), 0, 0, 32, 24), kSuccess);
    const Image out = session.render();
    // Texels inside are counted and checked once after the loop, so a frame that drew nothing
    // gives one failure, not 768.
    int untouchedInside = 0;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const bool inside = x < 32 && y < 24;
            if (inside)
                untouchedInside += isSentinel(out.at(x, y));
            else
                ASSERT_TRUE(isSentinel(out.at(x, y))) << "drawn outside the resized viewport at " << x << "," << y;
        }
    EXPECT_EQ(untouchedInside, 0);

    // Back to the full size: the whole framebuffer is drawn again.
    ASSERT_EQ(lib().resize(session.handle(), 0, 0, 64, 48), kSuccess);
    clearTo(session.output(), kSentinel);
    const Image full = session.render();
    // The far corner lies outside the earlier 32 x 24 area, so it changes only if the output area
    // has grown back.
    EXPECT_FALSE(isSentinel(full.at(63, 47)));
}

TEST_F(Instance, BadFramesFailAndTouchNothing) {
    EffectSession session(testsupport::pictures::uniform(32, 24, 0.5f, 0.5f, 0.5f));
    ASSERT_TRUE(session.ok());
    const GLuint texture = session.inputTexture();
    const GLuint fbo = session.output().fbo;
    ffgl::TextureRecord good{32, 24, 32, 24, texture};
    ffgl::TextureRecord* goodList[1] = {&good};
    const testsupport::MalformedFrames bad(good, fbo);
    clearTo(session.output(), kSentinel);
    hostState(session.output());
    // One snapshot is taken before all the refused frames and compared after the last, so a change
    // that any of them leaves behind fails the test.
    const hostkit::GlStateSnapshot before = hostkit::capture(8);
    for (const auto& b : bad.cases()) EXPECT_EQ(lib().processFrame(session.handle(), &b.frame), kFail) << b.what;
    EXPECT_EQ(lib().processFrame(session.handle(), nullptr), kFail);
    EXPECT_EQ(hostkit::diff(before, hostkit::capture(8)), "");
    // read() takes the pixels as they are; render() would draw a frame first and cover what is
    // being checked.
    const Image out = session.read();
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) ASSERT_TRUE(isSentinel(out.at(x, y))) << x << "," << y;

    // The same texture and framebuffer in a well-formed frame succeed, so the refusals came from
    // the malformed parts, and the instance still works after them.
    const ffgl::ProcessOpenGL ok{1, goodList, fbo};
    EXPECT_EQ(lib().processFrame(session.handle(), &ok), kSuccess);
}

// After a frame the host finds its framebuffer bound, its viewport, and
// blending, texture units, program, vertex array and array buffer at defaults,
// whichever passes the look needed.
TEST_F(Instance, FrameHandsTheGlStateBack) {
    struct Look {
        const char* what;
        std::vector<std::pair<const char*, const char*>> options;
        std::vector<std::pair<const char*, float>> values;
    };
    const Look looks[] = {
        {"default style", {}, {}},
        {"melt pass", {{"Style", "Melt Glitch"}}, {}},
        {"characters", {{"Style", "Custom"}, {"Mode", "Characters"}, {"Character Set", "Simple"}}, {}},
        {"every effect",
         {{"Style", "Custom"}, {"Mode", "Halftone Dots"}},
         {{"Glitch", 1.0f}, {"RGB Split", 1.0f}, {"Melt", 1.0f}, {"Scanlines", 1.0f}, {"Shimmer", 1.0f},
          {"Transparent BG", 1.0f}, {"Mix", 0.5f}}},
    };
    for (const Look& look : looks) {
        SCOPED_TRACE(look.what);
        // A new session for each look, so the controls of one do not carry over into the next.
        EffectSession session(testsupport::pictures::uniform(40, 30, 0.3f, 0.7f, 0.5f));
        ASSERT_TRUE(session.ok());
        for (const auto& o : look.options) ASSERT_TRUE(session.setOption(o.first, o.second)) << o.first;
        for (const auto& v : look.values) ASSERT_TRUE(session.set(v.first, v.second)) << v.first;
        // The second frame starts from whatever the first left in the instance, and hostState
        // resets GL before each, so a difference is reported for the frame that caused it.
        for (int frame = 0; frame < 2; ++frame) {
            hostState(session.output());
            const hostkit::GlStateSnapshot before = hostkit::capture(8);
            ASSERT_EQ(session.frame(), kSuccess);
            EXPECT_EQ(hostkit::diff(before, hostkit::capture(8)), "") << "frame " << frame;
        }
    }
}

}  // namespace
