// The main pass draws with a build of its shader made for the look at hand.
// These tests hold such builds to the general build's pictures, bit for bit,
// and check when builds are made: once per look, at a bounded rate, never
// again after a failure. Builds are told apart by watching the shader
// sources that pass through the plug-in's GL table.
#include "fx/FxPlugin.h"
#include "fx/GlApi.h"
#include "tests/pixel/InProcessEffect.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kW = 64, kH = 48;
constexpr float kCustom = 17.0f;  // "Style" option of the free controls
constexpr int kModes = 10, kColorModes = 3, kStyles = 17;

// Brightness ramps across, hue down, alpha 1 or 0.5 in bands: every look finds
// dark, light, red and half-transparent cells in it.
std::vector<float> testPicture() {
    std::vector<float> pixels;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const float v = static_cast<float>(x) / (kW - 1);
            const float h = static_cast<float>(y) / (kH - 1);
            const float a = (x / 8 + y / 8) % 3 == 0 ? 0.5f : 1.0f;
            pixels.insert(pixels.end(), {v * a, v * (1.0f - h) * a, v * h * 0.5f * a, a});
        }
    }
    return pixels;
}

// Counts the look builds passing through glShaderSource and, when asked,
// spoils them so that they fail to compile.
using ShaderSource = decltype(fx::gl.glShaderSource);
ShaderSource realShaderSource = nullptr;
int lookBuilds = 0;
bool spoilLookBuilds = false;

void FX_APIENTRY watchedShaderSource(GLuint shader, GLsizei count, const GLchar* const* text, const GLint* length) {
    if (count == 1 && text && text[0] && std::strstr(text[0], "#define REZODI_MODE")) {
        ++lookBuilds;
        if (spoilLookBuilds) {
            const GLchar* broken = "#version 410 core\nthis does not compile\n";
            realShaderSource(shader, 1, &broken, nullptr);
            return;
        }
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
        clockNow = 0.0;
        fx::setClockForTesting(&testClock);
    }

    void TearDown() override {
        effect.deinstantiate();
        fx::setClockForTesting(nullptr);
        spoilLookBuilds = false;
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
            pictures.push_back(effect.read());
        }
        return pictures;
    }

    pixeltest::InProcessEffect effect{testPicture(), kW, kH, GL_RGBA32F};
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

    // The same frames again, every look build failing: the general build draws.
    ASSERT_TRUE(effect.instantiate());
    lookBuilds = 0;
    spoilLookBuilds = true;
    clockNow = 0.0;
    testing::internal::CaptureStderr();
    const std::vector<std::vector<float>> general = play(looks, kHeld);
    const std::string log = testing::internal::GetCapturedStderr();
    // A look whose build failed is not tried again; a look built once may be
    // built again after its build made room for others.
    EXPECT_LE(lookBuilds, built);
    EXPECT_GE(lookBuilds, kModes * kColorModes);
    EXPECT_NE(log.find("shader dither_main failed"), std::string::npos) << log.substr(0, 200);
    EXPECT_EQ(hostkit::glErrors(), "");

    for (std::size_t i = 0; i < looks.size(); ++i) {
        ASSERT_EQ(own[i].size(), general[i].size());
        std::size_t differing = 0, first = 0;
        for (std::size_t k = 0; k < own[i].size(); ++k) {
            // Bit for bit: equal values, or both not a number.
            if (own[i][k] == general[i][k] || (std::isnan(own[i][k]) && std::isnan(general[i][k]))) continue;
            if (differing++ == 0) first = k;
        }
        EXPECT_EQ(differing, 0u) << looks[i].name << ": first at pixel " << first / 4 << " channel " << first % 4
                                 << ", " << own[i][first] << " against " << general[i][first];
    }
}

TEST_F(LookBuilds, ComeAtABoundedRateAndStayForReturningLooks) {
    std::vector<Look> looks = allLooks();
    looks.resize(12);  // twelve Custom looks, all different

    // A new look in every frame: eight builds, then the general build draws
    // until the builds of the last sixty frames make room.
    for (const Look& look : looks) {
        apply(look);
        frame();
    }
    EXPECT_EQ(lookBuilds, 8);
    int waited = 0;
    while (lookBuilds == 8 && waited < 100) {
        frame();
        ++waited;
    }
    EXPECT_EQ(lookBuilds, 9);
    EXPECT_LE(waited, 60);

    // The first eight looks are still built: going back to them builds nothing.
    for (std::size_t i = 0; i < 8; ++i) {
        apply(looks[i]);
        frame();
    }
    EXPECT_EQ(lookBuilds, 9);
    EXPECT_EQ(hostkit::glErrors(), "");
}

}  // namespace
