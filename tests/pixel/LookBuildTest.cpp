// The main pass draws with a build of its shader made for the look at hand.
// These tests hold such builds to the general build's pictures, bit for bit,
// and check when builds are made: once per held look, never for looks passing
// by, never again after a failure, and, where the driver compiles in the
// background, never waited for. Builds are told apart by watching the shader
// sources that pass through the plug-in's GL table.
#include "dither/Styles.h"
#include "fx/FxPlugin.h"
#include "fx/GlApi.h"
#include "host/PlugMain.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kW = 64, kH = 48;
constexpr float kCustom = static_cast<float>(rezodi::kCustomStyle);  // "Style" option of the free controls
constexpr int kModes = rezodi::kModeCount, kColorModes = rezodi::kColorModeCount;
constexpr int kStyles = rezodi::kCustomStyle;  // the ready styles, "Custom" apart

// Counts the look builds passing through glShaderSource and, when asked,
// spoils them, or the families' stand-ins, so that they fail to compile.
using ShaderSource = decltype(fx::gl.glShaderSource);
ShaderSource realShaderSource = nullptr;
int lookBuilds = 0;
bool spoilLookBuilds = false;
bool spoilStandIns = false;

void FX_APIENTRY watchedShaderSource(GLuint shader, GLsizei count, const GLchar* const* text, const GLint* length) {
    const bool one = count == 1 && text && text[0];
    const bool look = one && std::strstr(text[0], "#define REZODI_MODE");
    const bool standIn = one && std::strstr(text[0], "#define REZODI_FAMILY");
    if (look) ++lookBuilds;
    if ((look && spoilLookBuilds) || (standIn && spoilStandIns)) {
        const GLchar* broken = "#version 410 core\nthis does not compile\n";
        realShaderSource(shader, 1, &broken, nullptr);
        return;
    }
    realShaderSource(shader, count, text, length);
}

double clockNow = 0.0;
double testClock() { return clockNow; }

using Settings = std::vector<std::pair<const char*, float>>;

struct Look {
    std::string name;
    Settings settings;
};

// Every mode in every colour mode with the melt, scanline, shimmer and mix
// switches in turn on and off, then every ready style as it comes.
std::vector<Look> allLooks() {
    std::vector<Look> looks;
    for (int mode = 0; mode < kModes; ++mode) {
        for (int color = 0; color < kColorModes; ++color) {
            const int i = mode * kColorModes + color;
            Look look{"Custom mode " + std::to_string(mode) + ", colour mode " + std::to_string(color),
                      {{"Style", kCustom},
                       {"Mode", static_cast<float>(mode)},
                       {"Color Mode", static_cast<float>(color)},
                       {"Melt", (i & 1) ? 0.6f : 0.0f},
                       {"Scanlines", (i & 2) ? 0.4f : 0.0f},
                       {"Shimmer", (i & 4) ? 0.5f : 0.0f},
                       {"Mix", (i & 8) ? 0.5f : 1.0f},
                       {"Transparent BG", (i % 5 == 0) ? 1.0f : 0.0f},
                       {"Pixel Gap", (i % 3 == 1) ? 0.4f : 0.0f}}};
            looks.push_back(std::move(look));
        }
    }
    for (int style = 0; style < kStyles; ++style)
        looks.push_back({"style " + std::to_string(style), {{"Style", static_cast<float>(style)}}});
    return looks;
}

class LookBuilds : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(effect.instantiate());
        if (fx::gl.glShaderSource != &watchedShaderSource) {
            realShaderSource = fx::gl.glShaderSource;
            fx::gl.glShaderSource = &watchedShaderSource;
        }
        lookBuilds = 0;
        spoilLookBuilds = false;
        spoilStandIns = false;
        clockNow = 0.0;
        fx::setClockForTesting(&testClock);
    }

    void TearDown() override {
        effect.deinstantiate();
        fx::setClockForTesting(nullptr);
        spoilLookBuilds = false;
        spoilStandIns = false;
        if (realShaderSource) fx::gl.glShaderSource = realShaderSource;
    }

    // Resets every control that a look may set, then applies the look.
    void apply(const Look& look) {
        static const Settings controls = allLooks().front().settings;
        for (const auto& [name, value] : controls) ASSERT_TRUE(effect.set(name, 0.0f)) << name;
        ASSERT_TRUE(effect.set("Mix", 1.0f));
        for (const auto& [name, value] : look.settings) ASSERT_TRUE(effect.set(name, value)) << look.name << ": " << name;
    }

    void frame() {
        clockNow += 1.0 / 30.0;
        ASSERT_EQ(effect.frame(), ffgl::kSuccess);
    }

    // Each look held for `held` frames; the last frame of each, read back.
    std::vector<std::vector<float>> play(const std::vector<Look>& looks, int held) {
        std::vector<std::vector<float>> pictures;
        for (const Look& look : looks) {
            apply(look);
            for (int f = 0; f < held; ++f) frame();
            pictures.push_back(effect.read().rgba);
        }
        return pictures;
    }

    // Every look finds dark, light, red and half-transparent cells in it.
    testsupport::EffectSession effect{hostkit::Plugin(ffgl::dispatch),
                                      testsupport::pictures::rampsWithTranslucentBands(kW, kH), GL_RGBA32F};
};

// Eight frames a look: a new look every eight frames is slow enough that every
// look is drawn with its own build before it changes.
constexpr int kHeld = 8;

TEST_F(LookBuilds, DrawExactlyWhatTheGeneralBuildDraws) {
    const std::vector<Look> looks = allLooks();
    const std::vector<std::vector<float>> own = play(looks, kHeld);
    const int built = lookBuilds;
    EXPECT_GE(built, kModes * kColorModes) << "every Custom look is a look of its own";
    EXPECT_EQ(hostkit::glErrors(), "");

    // The same frames again, every look build failing: the families' stand-ins
    // draw, and with those failing too, the general build.
    for (const bool standInsFail : {false, true}) {
        SCOPED_TRACE(standInsFail ? "the general build" : "the stand-ins");
        effect.deinstantiate();
        lookBuilds = 0;
        spoilLookBuilds = true;
        spoilStandIns = standInsFail;
        clockNow = 0.0;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(effect.instantiate());
        const std::vector<std::vector<float>> fallback = play(looks, kHeld);
        const std::string log = testing::internal::GetCapturedStderr();
        // A look whose build failed is not tried again; a look built once may be
        // built again after its build made room for others.
        EXPECT_LE(lookBuilds, built);
        EXPECT_GE(lookBuilds, kModes * kColorModes);
        EXPECT_NE(log.find("shader dither_main failed"), std::string::npos) << log.substr(0, 200);
        EXPECT_EQ(hostkit::glErrors(), "");

        // Workaround `zink-stand-in-rounding`: zink (Mesa 22.3) rounds the last
        // bits of some outputs of a stand-in differently from the look's own
        // build (one or two units in the last place, seen in three styles);
        // llvmpipe draws them bit for bit alike.
        const bool lastBitAllowed =
            !standInsFail && testsupport::glContext().renderer().find("zink") != std::string::npos;
        for (std::size_t i = 0; i < looks.size(); ++i) {
            ASSERT_EQ(own[i].size(), fallback[i].size());
            std::size_t differing = 0, first = 0;
            for (std::size_t k = 0; k < own[i].size(); ++k) {
                // Bit for bit: equal values, or both not a number.
                if (own[i][k] == fallback[i][k] || (std::isnan(own[i][k]) && std::isnan(fallback[i][k]))) continue;
                if (lastBitAllowed && std::fabs(own[i][k] - fallback[i][k]) <=
                                          4.0f * std::numeric_limits<float>::epsilon() * std::fabs(own[i][k]))
                    continue;
                if (differing++ == 0) first = k;
            }
            EXPECT_EQ(differing, 0u) << looks[i].name << ": first at pixel " << first / 4 << " channel " << first % 4
                                     << ", " << own[i][first] << " against " << fallback[i][first];
        }
    }
}

TEST_F(LookBuilds, PassingLooksAreNotBuiltAndHeldLooksStay) {
    std::vector<Look> looks = allLooks();
    // The instance's first frame builds its look, as a layer added does: a
    // style the sweep does not draw.
    apply(looks.back());
    frame();
    EXPECT_EQ(lookBuilds, 1);
    lookBuilds = 0;
    looks.resize(12);  // twelve Custom looks, all different

    // A knob sweep: a new look in every frame, three rounds, builds nothing.
    for (int round = 0; round < 3; ++round) {
        for (const Look& look : looks) {
            apply(look);
            frame();
        }
    }
    EXPECT_EQ(lookBuilds, 0);

    // Each held for a few frames: each built once.
    play(looks, 4);
    EXPECT_EQ(lookBuilds, 12);

    // Going back to any of them, however briefly, builds nothing.
    for (int round = 0; round < 3; ++round) {
        for (const Look& look : looks) {
            apply(look);
            frame();
        }
    }
    EXPECT_EQ(lookBuilds, 12);
    EXPECT_EQ(hostkit::glErrors(), "");
}

// A driver that compiles in the background, played by holding each program's
// GL_COMPLETION_STATUS_KHR false for its first kHeldPolls queries. The
// programs that draw are watched through glUseProgram.
constexpr int kHeldPolls = 6;
using GetProgramiv = decltype(fx::gl.glGetProgramiv);
using AttachShader = decltype(fx::gl.glAttachShader);
using UseProgram = decltype(fx::gl.glUseProgram);
GetProgramiv realGetProgramiv = nullptr;
AttachShader realAttachShader = nullptr;
UseProgram realUseProgram = nullptr;
std::map<GLuint, int> completionPolls;
std::set<GLuint> lookShaders, lookProgramIds;
std::vector<GLuint> used;
bool initialising = false;
std::vector<std::string> readEarly;
std::vector<std::string> lookSources;  // every look build's fragment source, in order

bool heldBack(GLuint program) { return completionPolls.count(program) && completionPolls[program] <= kHeldPolls; }

void FX_APIENTRY scriptedGetProgramiv(GLuint program, GLenum name, GLint* value) {
    if (name == GL_COMPLETION_STATUS_KHR) {
        *value = ++completionPolls[program] > kHeldPolls ? 1 : 0;
        return;
    }
    // The general build is finished during initialisation; nothing else may
    // be asked before it is complete.
    if (!initialising && heldBack(program)) readEarly.push_back("program " + std::to_string(program));
    realGetProgramiv(program, name, value);
}

void FX_APIENTRY watchedAttachShader(GLuint program, GLuint shader) {
    if (lookShaders.count(shader)) lookProgramIds.insert(program);
    realAttachShader(program, shader);
}

void FX_APIENTRY watchedUseProgram(GLuint program) {
    if (program != 0) used.push_back(program);
    realUseProgram(program);
}

void FX_APIENTRY sourceSpy(GLuint shader, GLsizei count, const GLchar* const* text, const GLint* length) {
    if (count == 1 && text && text[0] && std::strstr(text[0], "#define REZODI_MODE")) {
        lookShaders.insert(shader);
        lookSources.emplace_back(text[0]);
    }
    watchedShaderSource(shader, count, text, length);
}

class BackgroundLookBuilds : public LookBuilds {
protected:
    void SetUp() override {
        LookBuilds::SetUp();
        effect.deinstantiate();
        realGetProgramiv = fx::gl.glGetProgramiv;
        realAttachShader = fx::gl.glAttachShader;
        realUseProgram = fx::gl.glUseProgram;
        fx::gl.glGetProgramiv = &scriptedGetProgramiv;
        fx::gl.glAttachShader = &watchedAttachShader;
        fx::gl.glUseProgram = &watchedUseProgram;
        fx::gl.glShaderSource = &sourceSpy;
        completionPolls.clear();
        lookShaders.clear();
        lookProgramIds.clear();
        readEarly.clear();
        lookSources.clear();
    }
    void TearDown() override {
        fx::gl.glGetProgramiv = realGetProgramiv;
        fx::gl.glAttachShader = realAttachShader;
        fx::gl.glUseProgram = realUseProgram;
        LookBuilds::TearDown();
    }

    void instantiate() {
        initialising = true;
        ASSERT_TRUE(effect.instantiate());
        initialising = false;
    }

    // One frame; whether a look build drew it.
    bool lookBuildDrew() {
        used.clear();
        frame();
        for (GLuint id : used)
            if (lookProgramIds.count(id)) return true;
        return false;
    }
};

TEST_F(BackgroundLookBuilds, NoFrameWaitsAndTheBuildTakesOverOnceComplete) {
    instantiate();
    // Two looks no style has; the styles' own looks are prepared meanwhile.
    std::vector<Look> looks = allLooks();
    const Look first = looks[7], second = looks[20];
    EXPECT_EQ(lookBuilds, 0) << "nothing is started before the first frame";

    apply(first);
    std::vector<bool> drewWithBuild;
    std::vector<std::vector<float>> pictures;
    for (int f = 0; f < kHeldPolls + 4; ++f) {
        drewWithBuild.push_back(lookBuildDrew());
        pictures.push_back(effect.read().rgba);
    }
    // The look drawn is started first, ahead of the prepared ones.
    ASSERT_FALSE(lookSources.empty());
    const std::string firstSource = lookSources.front();
    const auto buildsOf = [](const std::string& source) {
        return std::count(lookSources.begin(), lookSources.end(), source);
    };
    // Started in the first frame, held back for kHeldPolls polls (one a frame),
    // then drawn with.
    for (int f = 0; f < kHeldPolls; ++f) EXPECT_FALSE(drewWithBuild[f]) << "frame " << f;
    EXPECT_TRUE(drewWithBuild.back());

    // The same frames drawn by the general build alone, bit for bit.
    effect.deinstantiate();
    spoilLookBuilds = true;
    clockNow = 0.0;
    testing::internal::CaptureStderr();
    instantiate();
    apply(first);
    for (int f = 0; f < kHeldPolls + 4; ++f) {
        EXPECT_FALSE(lookBuildDrew()) << "a failed build must not draw";
        EXPECT_TRUE(effect.read().rgba == pictures[static_cast<std::size_t>(f)]) << "frame " << f;
    }
    // A build that fails once complete is reported and not tried again.
    EXPECT_EQ(buildsOf(firstSource), 2);
    apply(second);
    for (int f = 0; f < kHeldPolls + 4; ++f) frame();
    apply(first);
    for (int f = 0; f < kHeldPolls + 4; ++f) EXPECT_FALSE(lookBuildDrew());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("shader dither_main failed"), std::string::npos) << log.substr(0, 200);
    EXPECT_EQ(buildsOf(firstSource), 2) << "a failed look is not started again";

    EXPECT_TRUE(readEarly.empty()) << "status read before completion: " << readEarly.front();
    EXPECT_EQ(hostkit::glErrors(), "");
}

TEST_F(BackgroundLookBuilds, TheStylesAreReadyBeforeTheyAreChosen) {
    instantiate();
    // The performer stays on the first style while the others are prepared.
    for (int f = 0; f < 18 * kHeldPolls; ++f) frame();
    const int prepared = lookBuilds;
    EXPECT_GE(prepared, 10) << "the styles' looks are built in the background";
    // Then every style at once draws with its own build, and nothing new is compiled.
    for (int style = 0; style < kStyles; ++style) {
        apply({"style", {{"Style", static_cast<float>(style)}}});
        EXPECT_TRUE(lookBuildDrew()) << "style " << style;
    }
    EXPECT_EQ(lookBuilds, prepared);
    EXPECT_TRUE(readEarly.empty()) << "status read before completion: " << readEarly.front();
    EXPECT_EQ(hostkit::glErrors(), "");
}

}  // namespace
