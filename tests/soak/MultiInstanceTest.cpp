// Instances side by side in one context, as a VJ host runs several effect
// slots: interleaved frames with different looks and sizes must give each
// instance exactly the pixels it gives alone, also after a neighbour is
// de-instantiated. Then the host's odd moves on one instance: resizes between
// frames, viewports of width 0, an input that changes size every frame, and
// unusual values of "TARVIX_FIXED_DT". Every request is checked against the
// GL contract and every test must end with no GL error and no GL object of
// the plug-in left.
#include "tests/soak/SoakHost.h"

#include "dither/LookVocabulary.h"
#include "fx/Clock.h"
#include "fx/FxPlugin.h"
#include "fx/RenderTarget.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using hostkit::gl;
using ffgl::kSuccess;

// Frame k of every run reads the clock at k * kStep seconds, so runs that
// make the same number of frames see the same effect time.
constexpr double kStep = 0.04;
void clockAt(int frame) { soak::useScriptedClock(0.5 + frame * kStep); }

struct Look {
    const char* style;
    const char* mode;  // for "Custom" only
    float glitch;
    float shimmer;
    float resolution;
};

// Looks that touch every pass: melt, characters (atlas), glitch and shimmer
// animation, a custom halftone.
const Look kLooks[] = {
    {"Melt Glitch", nullptr, 0.3f, 0.0f, 40.0f},
    {"Character Lime", nullptr, 0.0f, 1.0f, 24.0f},
    {"Waveform Neon", nullptr, 1.0f, 0.5f, 150.0f},
    {"Custom", "Halftone Dots", 0.5f, 1.0f, 30.0f},
};

void apply(soak::Slot& slot, const Look& look) {
    ASSERT_EQ(slot.setOption("Style", look.style), kSuccess) << look.style;
    if (look.mode) {
        ASSERT_EQ(slot.setOption("Mode", look.mode), kSuccess) << look.mode;
    }
    ASSERT_EQ(slot.set("Glitch", look.glitch), kSuccess);
    ASSERT_EQ(slot.set("Shimmer", look.shimmer), kSuccess);
    ASSERT_EQ(slot.set("Resolution", look.resolution), kSuccess);
}

class MultiInstance : public ::testing::Test {
protected:
    void SetUp() override {
        soak::installLedger();
        ASSERT_EQ(hostkit::glErrors(), "") << "MultiInstance: GL error pending before the test";
    }
    void TearDown() override {
        soak::useRealClock();
        EXPECT_EQ(hostkit::glErrors(), "") << "MultiInstance: GL error left behind";
        EXPECT_TRUE(glledger::balanced()) << glledger::text();
    }
};

struct SlotSetup {
    int width, height;  // output
    int inW, inH;       // input picture
    Look look;
};

// The output after each of `frames` frames of one instance running alone.
std::vector<std::vector<uint8_t>> aloneRun(const SlotSetup& s, int seed, int frames) {
    std::vector<std::vector<uint8_t>> images;
    soak::Slot slot(s.width, s.height, s.inW, s.inH, seed);
    EXPECT_TRUE(slot.instantiate());
    apply(slot, s.look);
    for (int k = 0; k < frames; ++k) {
        clockAt(k);
        EXPECT_EQ(slot.frame(), kSuccess);
        images.push_back(slot.read());
    }
    EXPECT_EQ(slot.faults, "");
    return images;
}

TEST_F(MultiInstance, FourInterleavedInstancesEachDrawAsAlone) {
    const SlotSetup setups[4] = {
        {64, 48, 64, 48, kLooks[0]},
        {40, 40, 23, 31, kLooks[1]},
        {33, 17, 64, 48, kLooks[2]},
        {64, 48, 7, 5, kLooks[3]},
    };
    constexpr int kFrames = 8;
    constexpr int kLeaving = 1;      // de-instantiated half-way
    constexpr int kLeaveAfter = 4;   // frames it makes before leaving

    std::vector<std::vector<std::vector<uint8_t>>> alone;
    for (int i = 0; i < 4; ++i) alone.push_back(aloneRun(setups[i], i, kFrames));

    std::vector<std::unique_ptr<soak::Slot>> slots;
    for (int i = 0; i < 4; ++i) {
        const SlotSetup& s = setups[i];
        slots.push_back(std::make_unique<soak::Slot>(s.width, s.height, s.inW, s.inH, i));
        ASSERT_TRUE(slots.back()->instantiate()) << "instance " << i;
        apply(*slots.back(), s.look);
    }
    for (int k = 0; k < kFrames; ++k) {
        // A different order every round: no instance relies on running first.
        for (int n = 0; n < 4; ++n) {
            const int i = (n + k) % 4;
            if (i == kLeaving && k >= kLeaveAfter) continue;
            clockAt(k);
            ASSERT_EQ(slots[i]->frame(), kSuccess) << "instance " << i << " frame " << k;
        }
        for (int i = 0; i < 4; ++i) {
            if (i == kLeaving && k >= kLeaveAfter) continue;
            EXPECT_TRUE(slots[i]->read() == alone[i][k]) << "instance " << i << " frame " << k;
        }
        if (k + 1 == kLeaveAfter) slots[kLeaving]->deinstantiate();
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(slots[i]->faults, "") << "instance " << i;
}

// Look builds and stand-ins by their fragment sources, seen through the
// plug-in's GL table.
int lookBuilds = 0, standIns = 0;
decltype(fx::gl.glShaderSource) realShaderSource = nullptr;
void FX_APIENTRY countedShaderSource(GLuint shader, GLsizei count, const GLchar* const* text, const GLint* length) {
    if (count == 1 && text && text[0]) {
        lookBuilds += std::strstr(text[0], "#define REZODI_MODE") != nullptr;
        standIns += std::strstr(text[0], "#define REZODI_FAMILY") != nullptr;
    }
    realShaderSource(shader, count, text, length);
}

// Four layers in one context switching to the same new style together, as a
// performer does on the beat: the look is compiled once for all four, each
// draws what it draws alone, and any of them may leave without the others
// losing a build or the last one leaving anything behind.
TEST_F(MultiInstance, FourLayersCompileEachLookOnceAndDrawAsAlone) {
    const char* styles[] = {"Game Boy", "Halftone Pop", "Matrix Code"};
    constexpr int kFramesPerStyle = 6;  // held long enough to be built
    constexpr int kFrames = kFramesPerStyle * 3;
    const auto setStyle = [](soak::Slot& slot, const char* style) {
        ASSERT_EQ(slot.setOption("Style", style), kSuccess) << style;
        ASSERT_EQ(slot.set("Resolution", 30.0f), kSuccess);
    };

    // Each layer alone first, with its own picture, through the same styles.
    std::vector<std::vector<std::vector<uint8_t>>> alone(4);
    for (int i = 0; i < 4; ++i) {
        soak::Slot slot(48, 32, 48, 32, i);
        ASSERT_TRUE(slot.instantiate());
        for (int k = 0; k < kFrames; ++k) {
            if (k % kFramesPerStyle == 0) setStyle(slot, styles[k / kFramesPerStyle]);
            clockAt(k);
            ASSERT_EQ(slot.frame(), kSuccess);
            alone[static_cast<std::size_t>(i)].push_back(slot.read());
        }
        slot.deinstantiate();
    }

    std::vector<std::unique_ptr<soak::Slot>> slots;
    for (int i = 0; i < 4; ++i) {
        slots.push_back(std::make_unique<soak::Slot>(48, 32, 48, 32, i));
        ASSERT_TRUE(slots.back()->instantiate()) << "layer " << i;
    }
    if (fx::gl.glShaderSource != &countedShaderSource) {
        realShaderSource = fx::gl.glShaderSource;
        fx::gl.glShaderSource = &countedShaderSource;
    }
    const bool leaves[4] = {false, true, false, true};  // layers 1 and 3 leave after the second style
    for (int k = 0; k < kFrames; ++k) {
        const int style = k / kFramesPerStyle;
        if (k % kFramesPerStyle == 0) {
            if (style == 2) {
                for (int i = 0; i < 4; ++i)
                    if (leaves[i]) slots[static_cast<std::size_t>(i)]->deinstantiate();
            }
            for (int i = 0; i < 4; ++i)
                if (!(style == 2 && leaves[i])) setStyle(*slots[static_cast<std::size_t>(i)], styles[style]);
            lookBuilds = 0;
        }
        for (int i = 0; i < 4; ++i) {
            if (style == 2 && leaves[i]) continue;
            soak::Slot& slot = *slots[static_cast<std::size_t>(i)];
            clockAt(k);
            ASSERT_EQ(slot.frame(), kSuccess) << "layer " << i << " frame " << k;
            EXPECT_TRUE(slot.read() == alone[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)])
                << "layer " << i << " frame " << k;
        }
        // One build of the new style's look for all layers.
        if (k % kFramesPerStyle == kFramesPerStyle - 1) {
            EXPECT_EQ(lookBuilds, 1) << styles[style];
        }
    }
    // Back to the first style: built already, nothing is built again.
    lookBuilds = 0;
    for (int i : {0, 2}) {
        setStyle(*slots[static_cast<std::size_t>(i)], styles[0]);
        for (int k = 0; k < 3; ++k) ASSERT_EQ(slots[static_cast<std::size_t>(i)]->frame(), kSuccess);
    }
    EXPECT_EQ(lookBuilds, 0);
    EXPECT_LE(standIns, rezodi::kFamilyCount) << "each stand-in once for the context";
    fx::gl.glShaderSource = realShaderSource;
    for (auto& slot : slots) {
        EXPECT_EQ(slot->faults, "");
        slot->deinstantiate();
    }
    // TearDown: the last layer to leave deleted the shared builds.
}

TEST_F(MultiInstance, ResizeBetweenFramesDrawsAsAFreshInstanceOfThatSize) {
    const Look look = kLooks[0];  // melt on: both grid-sized targets follow
    const int sizes[][2] = {{64, 48}, {40, 30}, {64, 48}, {17, 9}, {1, 1}, {64, 48}};
    constexpr int kPerSize = 2;
    const int total = static_cast<int>(std::size(sizes)) * kPerSize;

    soak::Slot slot(64, 48, 64, 48, 3);
    ASSERT_TRUE(slot.instantiate());
    apply(slot, look);
    int k = 0;
    for (const auto& size : sizes) {
        ASSERT_EQ(slot.resize(size[0], size[1]), kSuccess);
        for (int n = 0; n < kPerSize; ++n, ++k) {
            clockAt(k);
            ASSERT_EQ(slot.frame(), kSuccess) << size[0] << "x" << size[1];
        }
        const auto reference = aloneRun({size[0], size[1], 64, 48, look}, 3, k);
        EXPECT_TRUE(slot.read() == reference.back()) << "after resizing to " << size[0] << "x" << size[1];
    }
    EXPECT_EQ(k, total);
    EXPECT_EQ(slot.faults, "");
}

// A viewport dimension of 0 takes the input's size on that axis.
TEST_F(MultiInstance, ZeroViewportDimensionsTakeTheInputSize) {
    const Look look = kLooks[1];
    constexpr int kFrames = 3;
    const auto reference = aloneRun({64, 48, 64, 48, look}, 5, kFrames);
    const uint32_t viewports[][2] = {{0, 48}, {64, 0}, {0, 0}};
    for (const auto& vp : viewports) {
        soak::Slot slot(64, 48, 64, 48, 5);
        ASSERT_TRUE(slot.instantiate(0, 0, vp[0], vp[1]));
        apply(slot, look);
        for (int k = 0; k < kFrames; ++k) {
            clockAt(k);
            ASSERT_EQ(slot.frame(), kSuccess);
        }
        EXPECT_TRUE(slot.read() == reference.back()) << "viewport " << vp[0] << "x" << vp[1];
        EXPECT_EQ(slot.faults, "") << "viewport " << vp[0] << "x" << vp[1];
    }
}

// Nothing of an input's size is kept: after a run of inputs of every shape
// (1 pixel wide or high, allocated larger than the picture), the frame
// equals that of an instance that only ever saw the last input.
TEST_F(MultiInstance, InputChangingSizeEveryFrame) {
    const Look look = kLooks[2];
    constexpr int kFrames = 24;
    soak::Slot slot(64, 48, 64, 48, 7);
    ASSERT_TRUE(slot.instantiate());
    apply(slot, look);
    for (int k = 0; k < kFrames; ++k) {
        const int w = k == kFrames - 1 ? 64 : 1 + (k * 37) % 90;
        const int h = k == kFrames - 1 ? 48 : (k % 5 == 0 ? 1 : 1 + (k * 23) % 70);
        const int alloc = k % 3 == 1 && k != kFrames - 1 ? 8 : 0;
        slot.setInput(w, h, k == kFrames - 1 ? 7 : k, alloc ? w + alloc : 0, alloc ? h + alloc : 0);
        clockAt(k);
        ASSERT_EQ(slot.frame(), kSuccess) << "input " << w << "x" << h;
        ASSERT_EQ(hostkit::glErrors(), "") << "input " << w << "x" << h;
    }
    EXPECT_TRUE(slot.read() == aloneRun({64, 48, 64, 48, look}, 7, kFrames).back());
    EXPECT_EQ(slot.faults, "");
}

// A viewport far beyond anything GL can draw, as from a host's uninitialised
// structure: the grid follows the viewport's width, so the cell target would
// be that wide. llvmpipe crashed the process inside glTexImage2D for widths
// from 2^25; now the target stays empty, and the frame fails with the host's
// state as it was (the log says so once).
TEST_F(MultiInstance, AbsurdViewportLeavesTheHostStanding) {
    const uint32_t viewports[][2] = {{0x7FFFFFFFu, 1}, {1u << 25, 48}, {100000, 48}};
    for (const auto& vp : viewports) {
        soak::Slot slot(64, 48, 64, 48, 11);
        ASSERT_TRUE(slot.instantiate(0, 0, vp[0], vp[1])) << vp[0] << "x" << vp[1];
        // A grid that wide has no render target: the frame fails, the host's
        // state as it was.
        testing::internal::CaptureStderr();
        EXPECT_EQ(slot.frame(), ffgl::kFail) << vp[0] << "x" << vp[1];
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(slot.faults, "") << vp[0] << "x" << vp[1];
        EXPECT_EQ(hostkit::glErrors(), "") << vp[0] << "x" << vp[1];
    }
}

TEST_F(MultiInstance, RenderTargetBeyondTheDriverLimitStaysEmpty) {
    GLint limit = 0;
    gl.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    const int32_t sizes[][2] = {{1 << 25, 1}, {1, 1 << 25}, {limit + 1, 8}, {0x7FFFFFFF, 0x7FFFFFFF}};
    for (const auto& size : sizes) {
        fx::RenderTarget target;
        EXPECT_FALSE(target.create(size[0], size[1], GL_RGBA16F, GL_NEAREST, GL_CLAMP_TO_EDGE));
        EXPECT_EQ(target.framebuffer, 0u);
        EXPECT_EQ(target.color.id, 0u);
        EXPECT_EQ(target.color.width, 0);
        EXPECT_EQ(hostkit::glErrors(), "") << size[0] << "x" << size[1];
        target.destroy();
    }
    // The limit itself is still allowed.
    fx::RenderTarget edge;
    EXPECT_TRUE(edge.create(limit, 1, GL_R16F, GL_NEAREST, GL_CLAMP_TO_EDGE));
    EXPECT_EQ(edge.color.width, limit);
    edge.destroy();
}

// "TARVIX_FIXED_DT" with text that is no number or not above 0 leaves the
// real clock in charge; a huge step is cut to 0.1 s. Compared with runs
// whose meaning is plain: no variable, and "0.1".
class FixedStepEnvironment : public MultiInstance, public ::testing::WithParamInterface<const char*> {
protected:
    void TearDown() override {
        unsetenv(fx::kFixedStepVariable);
        fx::resetFixedTimeStepForTesting();
        MultiInstance::TearDown();
    }
};

std::vector<uint8_t> runWithStep(const char* value) {
    if (value)
        setenv(fx::kFixedStepVariable, value, 1);
    else
        unsetenv(fx::kFixedStepVariable);
    fx::resetFixedTimeStepForTesting();
    // Animated everywhere: the picture tells the effect time apart.
    return aloneRun({64, 48, 64, 48, kLooks[2]}, 9, 6).back();
}

TEST_P(FixedStepEnvironment, BehavesAsItsPlainMeaning) {
    const std::string value = GetParam();
    const auto clockDriven = runWithStep(nullptr);
    const auto fixedMax = runWithStep("0.1");
    ASSERT_FALSE(clockDriven == fixedMax) << "the look does not tell a 0.04 s step from 0.1 s";
    const auto observed = runWithStep(value.c_str());
    EXPECT_TRUE(observed == (value == "1e9" ? fixedMax : clockDriven)) << fx::kFixedStepVariable << "=" << value;
}

INSTANTIATE_TEST_SUITE_P(Values, FixedStepEnvironment, ::testing::Values("abc", "-1", "1e9"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             const std::string v = info.param;
                             return v == "abc" ? std::string("NotANumber")
                                               : v == "-1" ? std::string("Negative") : std::string("Huge");
                         });

}  // namespace
