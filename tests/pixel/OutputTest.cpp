// What lies over the look and around it: the final mix, scanlines, melt
// streaks, glitch bands, the grid the picture is cut into, and input
// textures larger than their picture.
#include "tests/pixel/PixelSupport.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace pixeltest {

using hostkit::gl;

namespace {

// With a nearest-filtered input (a linear filter would blend in neighbours by
// the rounding of the pixel's position) the output is the input, bit for bit.
TEST(Mix, ZeroReturnsTheInputUnchanged) {
    const Image input = pictures::busyTranslucent(40, 30);
    EffectSession s(input);
    ASSERT_TRUE(s.ok());
    GLint bound = 0;
    gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    gl.glBindTexture(GL_TEXTURE_2D, s.inputTexture());
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    ASSERT_TRUE(s.set("Mix", 0.0f));
    for (const char* style : {"Waveform Neon", "Melt Glitch", "Matrix Code", "Custom"}) {
        SCOPED_TRACE(style);
        ASSERT_TRUE(s.setOption("Style", style));
        EXPECT_EQ(maxDifference(s.render(), input), 0.0f);
    }
}

// An 8-bit input of the output's size (what our frei0r filter and render tool
// hand over) is copied texel for texel, into any kind of framebuffer, from a
// texture of its size or a larger one, with the input's own linear filter.
TEST(Mix, ZeroCopiesAnEightBitInputTexelForTexel) {
    const Image picture = pictures::busyTranslucent(40, 30);
    const std::vector<uint8_t> bytes = hostkit::toBytes(picture);
    const Image expected = hostkit::fromBytes(bytes.data(), 40, 30);
    const struct {
        const char* label;
        GLenum output;
        int alloc;
        float tolerance;
    } cases[] = {{"into 8 bits", GL_RGBA8, 0, kExact},
                 {"into 8 bits from a larger texture", GL_RGBA8, 64, kExact},
                 {"into half floats", GL_RGBA16F, 0, kHalf},
                 {"into floats", GL_RGBA32F, 0, kExact}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EffectSession s(picture, 40, 30, 0, 0, c.output);
        ASSERT_TRUE(s.ok());
        ASSERT_TRUE(s.uploadRGBA8(bytes.data(), 40, 30, c.alloc, c.alloc));
        ASSERT_TRUE(s.set("Mix", 0.0f));
        for (const char* style : {"Melt Glitch", "Custom"}) {
            SCOPED_TRACE(style);
            ASSERT_TRUE(s.setOption("Style", style));
            EXPECT_LE(maxDifference(s.render(2), expected), c.tolerance);
        }
    }
}

// An sRGB input is read decoded, as every pass samples it, not copied as
// its stored bytes.
TEST(Mix, ZeroDecodesAnSrgbInputAsSamplingDoes) {
    const Image picture = pictures::busyTranslucent(40, 30);
    std::vector<uint8_t> bytes = hostkit::toBytes(picture);
    EffectSession s(picture, 40, 30, 0, 0, GL_RGBA32F);
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.set("Mix", 0.0f));
    GLuint srgb = 0;
    GLint bound = 0;
    gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    gl.glGenTextures(1, &srgb);
    gl.glBindTexture(GL_TEXTURE_2D, srgb);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, 40, 30, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    gl.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    ASSERT_EQ(s.instance().frame(srgb, 40, 30, s.output().fbo), ffgl::kSuccess);
    const Image out = s.read();
    gl.glDeleteTextures(1, &srgb);
    float worst = 0.0f;
    for (std::size_t i = 0; i < out.rgba.size(); ++i) {
        const float v = bytes[i] / 255.0f;
        const float decoded = i % 4 == 3 ? v : v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
        worst = std::max(worst, std::fabs(out.rgba[i] - decoded));
    }
    EXPECT_LE(worst, 1.0f / 255.0f);
}

// Between 0 and 1 the output is input (1 - mix) + effect mix.
TEST(Mix, BlendsTheEffectOverTheInput) {
    const Image input = pictures::busyTranslucent(40, 30);
    EffectSession s(input);
    ASSERT_TRUE(s.ok());
    useCustom(s, "Posterize", 2);
    const Image effect = s.render();
    ASSERT_TRUE(s.set("Mix", 0.25f));
    const Image mixed = s.render();
    float worst = 0.0f;
    for (std::size_t i = 0; i < mixed.rgba.size(); ++i)
        worst = std::max(worst, std::fabs(mixed.rgba[i] - (0.75f * input.rgba[i] + 0.25f * effect.rgba[i])));
    EXPECT_LE(worst, kExact);
}

// The darkening of every row of an output `height` pixels high, worked out
// from the design: 55 % off at whole multiples of max(height / 360, 2)
// pixels, less between.
std::vector<float> scanlineFactors(int height) {
    const float period = std::max(static_cast<float>(height) / 360.0f, 2.0f);
    std::vector<float> factors;
    for (int y = 0; y < height; ++y)
        factors.push_back(1.0f - 0.55f * (0.5f + 0.5f * std::cos(static_cast<float>(y) / period * 6.2831853f)));
    return factors;
}

// Full scanlines take 55 % off the rows at whole multiples of the period and
// less in between; the period is max(height / 360, 2) pixels. At a height
// that is no multiple of 360 the period is a fraction of a pixel count, so
// neighbouring rows darken by different amounts: every row must take its own
// row's factor, evenly across the row.
TEST(Scanlines, PeriodFollowsTheOutputHeight) {
    struct Case {
        int height;
        std::vector<float> factors;  // darkening of rows 0, 1, 2 ... repeating
    };
    const Case cases[] = {
        {1080, {0.45f, 0.8625f, 0.8625f}},  // period 3: cos 0, cos 2pi/3, cos 4pi/3
        {720, {0.45f, 1.0f}},               // period 2
        {360, {0.45f, 1.0f}},               // never closer than 2 pixels
        {1001, scanlineFactors(1001)},       // period 1001/360: no row repeats another
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "height " << c.height);
        EffectSession s(pictures::uniformGrey(64, c.height, 0.7f));
        ASSERT_TRUE(s.ok());
        useCustom(s, "Posterize", 2);
        ASSERT_TRUE(s.set("Scanlines", 1.0f));
        const Image out = s.render();
        int wrong = 0;
        for (int y = 0; y < c.height; ++y) {
            const float f = c.factors[static_cast<std::size_t>(y) % c.factors.size()];
            const Rgb expected{kPalette[1].r * f, kPalette[1].g * f, kPalette[1].b * f};
            for (int x = 0; x < 64; x += 9)
                if (distance(out.at(x, y), expected) > 1e-4f || std::fabs(out.at(x, y)[3] - 1.0f) > kExact) {
                    if (wrong++ < 3) ADD_FAILURE() << "row " << y << " pixel " << x << ": red " << out.at(x, y)[0];
                }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// Workaround zink-first-draws: zink draws a program's first frames through a
// quickly linked pipeline while it optimises the full one on a worker thread,
// and the two may round the last bit of an output float differently. Tests
// that compare frames of one look for exact equality start from a settled look.
constexpr int kSettleFrames = 3;

// Melt: a white block on black, 4-pixel cells (96 x 96 at resolution 24).
// Streaks hang below the block in its own columns; nothing changes above it
// or beside it.
class Melt : public testing::Test {
protected:
    static constexpr int kSize = 96, kCell = 4;
    static constexpr int kLeft = 8, kRight = 15, kBottom = 14, kTop = 19;  // block, in cells

    void SetUp() override {
        session = std::make_unique<EffectSession>(pictures::whiteRectangleOnBlack(
            kSize, kSize, kLeft * kCell, kBottom * kCell, (kRight + 1) * kCell, (kTop + 1) * kCell));
        ASSERT_TRUE(session->ok());
        useCustom(*session, "Posterize", 2);
        ASSERT_TRUE(session->set("Resolution", 24.0f));
        reference = session->render(kSettleFrames);  // melt 0
    }

    std::unique_ptr<EffectSession> session;
    Image reference;
};

TEST_F(Melt, StreaksHangBelowBrightCellsOnly) {
    ASSERT_TRUE(session->set("Melt", 1.0f));
    const Image out = session->render();
    int changedOutside = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const int cx = x / kCell, cy = y / kCell;
            const bool mayChange = cx >= kLeft && cx <= kRight && cy <= kTop;
            const float d = distance(out.at(x, y), rgbOf(reference.at(x, y)));
            if (!mayChange && d > 0.0f && changedOutside++ < 3)
                ADD_FAILURE() << "cell (" << cx << ", " << cy << ") changed by melt";
        }
    EXPECT_EQ(changedOutside, 0);
    // The row just below the block: an orange-to-yellow streak in every column.
    for (int cx = kLeft; cx <= kRight; ++cx) {
        const float* px = out.at(cx * kCell + 2, (kBottom - 1) * kCell + 2);
        EXPECT_GT(px[0], 0.7f) << "column " << cx;
        EXPECT_GT(px[0], px[1]) << "column " << cx;
        EXPECT_GT(px[1], px[2]) << "column " << cx;
        EXPECT_FLOAT_EQ(px[3], 1.0f);
    }
    if (HasFailure()) ADD_FAILURE() << "picture: " << savePicture("melt_streaks", out);
}

// The switch compares in single precision: 0.001 is off, just above it is on.
TEST_F(Melt, SwitchesOnAbove0001) {
    ASSERT_TRUE(session->set("Melt", 0.001f));
    EXPECT_EQ(maxDifference(session->render(), reference), 0.0f);
    ASSERT_TRUE(session->set("Melt", 0.002f));
    EXPECT_GT(maxDifference(session->render(), reference), 0.0f);
}

// Glitch bands on a vertical gradient, where a band sliding up or down
// changes the levels. Each frame is kFrameStep = 0.05 s of effect time.
class Glitch : public testing::Test {
protected:
    void SetUp() override {
        session = std::make_unique<EffectSession>(pictures::greyRampUp(96, 96));
        ASSERT_TRUE(session->ok());
        useCustom(*session, "Posterize", 4);
        ASSERT_TRUE(session->set("Resolution", 24.0f));
    }
    std::unique_ptr<EffectSession> session;
};

TEST_F(Glitch, FrozenWhenOff) {
    ASSERT_TRUE(session->set("Glitch", 0.0f));
    ASSERT_TRUE(session->set("Glitch Speed", 1.0f));
    const Image first = session->render(kSettleFrames);
    EXPECT_EQ(maxDifference(session->render(7), first), 0.0f);
    ASSERT_TRUE(session->set("Glitch Speed", 0.0f));
    EXPECT_EQ(maxDifference(session->render(), first), 0.0f);
}

TEST_F(Glitch, MovesWhenOn) {
    const Image still = session->render();
    ASSERT_TRUE(session->set("Glitch", 1.0f));
    ASSERT_TRUE(session->set("Glitch Speed", 1.0f));  // 18 steps a second: a new step almost every frame
    std::vector<Image> frames;
    for (int i = 0; i < 4; ++i) frames.push_back(session->render());
    int changes = 0;
    for (std::size_t i = 1; i < frames.size(); ++i) changes += maxDifference(frames[i], frames[i - 1]) > 0.0f;
    EXPECT_GE(changes, 2);
    EXPECT_GT(maxDifference(frames.back(), still), 0.0f);
}

// At "Glitch Speed" 0 the pattern steps twice a second and holds still in between.
TEST_F(Glitch, HoldsStillBetweenSteps) {
    ASSERT_TRUE(session->set("Glitch", 1.0f));
    ASSERT_TRUE(session->set("Glitch Speed", 0.0f));
    const Image early = session->render(12);  // 0.60 s
    const Image later = session->render(6);   // 0.90 s: the same step
    EXPECT_EQ(maxDifference(early, later), 0.0f);
    const Image next = session->render(4);    // 1.10 s: the next step
    EXPECT_GT(maxDifference(next, later), 0.0f);
}

// The grid measured from the picture: in "Original Colors" a pattern look
// shows each cell's own colour (times 1.25, times the pattern's coverage on a
// black background). Green rises with x and blue with y, so the distinct
// green / red ratios count the columns and the blue / red ratios the rows.
int clusters(std::vector<float> values, float gap) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    int n = 1;
    for (std::size_t i = 1; i < values.size(); ++i) n += values[i] - values[i - 1] > gap;
    return n;
}

TEST(Grid, MeasuredFromThePicture) {
    struct Case {
        int width, height;
        const char* mode;
        const char* style;  // null: "Custom"
        int cols, rows;
    };
    const Case cases[] = {
        {1920, 1080, "Waveform Lines", nullptr, 267, 150},
        {1920, 1080, "Characters", nullptr, 430, 150},
        {100, 50, "Waveform Lines", nullptr, 100, 50},  // one cell per pixel
        // A style in "Characters" narrows the cells whatever "Mode" says
        // (its background is black, as the measurement needs).
        {640, 480, "Waveform Lines", "Character Gold", 323, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", " << c.mode << ", "
                                        << (c.style ? c.style : "Custom"));
        // Brightness stays above 0.25, so every character cell shows a glyph
        // of "Binary" and every bar is at least a quarter of a cell wide.
        EffectSession s(pictures::positionRamps(c.width, c.height));
        ASSERT_TRUE(s.ok());
        useCustom(s, c.mode, 2);
        ASSERT_TRUE(s.setColor("Color Dark", 0.0f, 0.0f, 0.0f));
        if (c.style) {
            ASSERT_TRUE(s.setOption("Style", c.style));
        }
        ASSERT_TRUE(s.setOption("Color Mode", "Original Colors"));
        ASSERT_TRUE(s.setOption("Character Set", "Binary"));
        ASSERT_TRUE(s.set("Resolution", 150.0f));
        const Image out = s.render();
        std::vector<float> greens, blues;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const float* px = out.at(x, y);
                if (px[0] < 0.01f) continue;  // background
                greens.push_back(px[1] / px[0]);
                blues.push_back(px[2] / px[0]);
            }
        // Neighbouring cells differ by 1.25 x 0.65 / count; half of that
        // separates them with room for the 16-bit rounding of the cell colour.
        EXPECT_EQ(clusters(greens, 0.5f * 0.8125f / static_cast<float>(c.cols)), c.cols);
        EXPECT_EQ(clusters(blues, 0.5f * 0.8125f / static_cast<float>(c.rows)), c.rows);
    }
}

// A picture in the lower-left corner of a larger texture: the rest of the
// texture (zero, transparent) never shows, not even at the picture's edges,
// for displaced glitch bands or the RGB split. The picture must come out as it
// does from a texture of its own size.
TEST(PaddedInput, PaddingNeverLeaksIn) {
    struct Case {
        const char* label;
        float glitch, split, mix;
        int scale;  // output size / picture size
    };
    const Case cases[] = {
        {"plain", 0.0f, 0.0f, 1.0f, 1},
        {"glitch and split", 1.0f, 1.0f, 1.0f, 1},
        {"half mix", 0.0f, 0.0f, 0.5f, 1},
        {"half mix, output twice the picture", 0.0f, 0.0f, 0.5f, 2},
        {"no mix, output twice the picture", 0.0f, 0.0f, 0.0f, 2},
    };
    Image picture = pictures::busyTranslucent(40, 30);
    for (std::size_t i = 3; i < picture.rgba.size(); i += 4) picture.rgba[i] = 1.0f;  // opaque
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const int w = 40 * c.scale, h = 30 * c.scale;
        EffectSession tight(picture, w, h), padded(picture, w, h, 64, 64);
        ASSERT_TRUE(tight.ok());
        ASSERT_TRUE(padded.ok());
        for (EffectSession* s : {&tight, &padded}) {
            useCustom(*s, "Waveform Lines", 4);  // the cell's own colour, unquantised
            ASSERT_TRUE(s->setOption("Color Mode", "Original Colors"));
            ASSERT_TRUE(s->set("Glitch", c.glitch));
            ASSERT_TRUE(s->set("RGB Split", c.split));
            ASSERT_TRUE(s->set("Mix", c.mix));
        }
        const Image a = tight.render(), b = padded.render();
        EXPECT_LE(maxDifference(a, b), kExact);
        float lowestAlpha = 1.0f;
        for (std::size_t i = 3; i < b.rgba.size(); i += 4) lowestAlpha = std::min(lowestAlpha, b.rgba[i]);
        EXPECT_GE(lowestAlpha, 1.0f - kExact);
    }
}

}  // namespace
}  // namespace pixeltest
