// Style resolution: how the selected style and the control values combine
// into the look of a frame.
#include "dither/Styles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace {

using rezodi::LookControls;
using rezodi::Palette;
using rezodi::ResolvedLook;
using rezodi::resolveLook;

// The 17 presets take positions 0 to 16, so Custom comes right after them. It is a float because
// the style control is one.
constexpr float kStyleCustom = 17.0f;

// Turns 8-bit channel values into the 0..1 floats a palette holds; for example 51 becomes 0.2.
rezodi::Rgb rgb255(int r, int g, int b) {
    return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f};
}

// The custom palette used whenever a case needs the colour controls to differ
// from every style's palette.
const Palette kCustomPalette = {{{0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}, {0.7f, 0.8f, 0.9f}, {1.0f, 0.95f, 0.9f}}};

// Sets only the style and the palette; all other fields keep the defaults of LookControls. Custom
// cases that change neither mode nor colour count expect mode 0 and 4 levels, and both come from
// those defaults.
LookControls controls(float style) {
    LookControls c;
    c.style = style;
    c.palette = kCustomPalette;
    return c;
}

// Compares all four entries with three channels each, within float tolerance. The expectations do
// not stop at a mismatch, so one run reports every wrong channel with its entry number.
void expectPalette(const Palette& actual, const Palette& expected) {
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t ch = 0; ch < 3; ++ch)
            EXPECT_FLOAT_EQ(actual[i][ch], expected[i][ch]) << "entry " << i << " channel " << ch;
}

// With every control at zero, a preset style resolves to its own row.
TEST(StyleTable, EveryPresetResolvesToItsRow) {
    // A row's position in the array is the style number it is checked against, so rows must stand
    // in the order of the style table. Adding or moving a preset means changing both in step.
    struct Row {
        const char* name;
        int32_t mode;
        Palette palette;
        int32_t levels;
        int32_t colorMode;
        float melt, glitch, gap, scan;
        int32_t charSet;
    };
    // clang-format off
    const Row rows[] = {
        {"Waveform Neon",   3, {rgb255(11, 7, 36),    rgb255(90, 27, 192),   rgb255(195, 92, 255),  rgb255(255, 200, 255)}, 4, 2, 0.0f,  0.12f, 0.35f, 0.0f,  0},
        {"Character Lime",  6, {rgb255(58, 22, 214),  rgb255(47, 212, 0),    rgb255(109, 255, 58),  rgb255(217, 255, 184)}, 3, 0, 0.0f,  0.0f,  0.0f,  0.0f,  0},
        {"Character Gold",  6, {rgb255(0, 0, 0),      rgb255(138, 122, 44),  rgb255(243, 226, 122), rgb255(255, 246, 194)}, 3, 0, 0.0f,  0.0f,  0.0f,  0.0f,  0},
        {"Retro Red Teal",  0, {rgb255(12, 39, 34),   rgb255(29, 90, 78),    rgb255(181, 24, 47),   rgb255(240, 90, 110)},  4, 0, 0.0f,  0.0f,  0.25f, 0.0f,  0},
        {"Melt Glitch",     9, {rgb255(16, 17, 20),   rgb255(85, 89, 95),    rgb255(183, 188, 196), rgb255(242, 244, 247)}, 4, 0, 0.75f, 0.1f,  0.0f,  0.0f,  0},
        {"Game Boy",        0, {rgb255(15, 56, 15),   rgb255(48, 98, 48),    rgb255(139, 172, 15),  rgb255(155, 188, 15)},  4, 0, 0.0f,  0.0f,  0.12f, 0.0f,  0},
        {"1-Bit Mac",       1, {rgb255(0, 0, 0),      rgb255(255, 255, 255), rgb255(255, 255, 255), rgb255(255, 255, 255)}, 2, 0, 0.0f,  0.0f,  0.0f,  0.0f,  0},
        {"Thermal Lines",   4, {rgb255(5, 0, 0),      rgb255(163, 20, 0),    rgb255(255, 122, 0),   rgb255(255, 227, 106)}, 4, 0, 0.0f,  0.0f,  0.3f,  0.0f,  0},
        {"Halftone Pop",    5, {rgb255(253, 243, 225), rgb255(232, 23, 76),  rgb255(27, 92, 255),   rgb255(17, 17, 17)},    2, 0, 0.0f,  0.0f,  0.0f,  0.0f,  0},
        {"Newspaper",       5, {rgb255(241, 236, 225), rgb255(22, 22, 22),   rgb255(22, 22, 22),    rgb255(22, 22, 22)},    2, 0, 0.0f,  0.0f,  0.0f,  0.0f,  0},
        {"CGA",             0, {rgb255(0, 0, 0),      rgb255(85, 255, 255),  rgb255(255, 85, 255),  rgb255(255, 255, 255)}, 4, 0, 0.0f,  0.0f,  0.0f,  0.0f,  0},
        {"Blueprint",       7, {rgb255(11, 61, 145),  rgb255(214, 230, 255), rgb255(214, 230, 255), rgb255(255, 255, 255)}, 2, 0, 0.0f,  0.0f,  0.0f,  0.0f,  0},
        {"Matrix Code",     6, {rgb255(0, 0, 0),      rgb255(0, 122, 31),    rgb255(0, 255, 65),    rgb255(184, 255, 203)}, 3, 0, 0.0f,  0.05f, 0.0f,  0.15f, 3},
        {"Vaporwave",       2, {rgb255(43, 15, 84),   rgb255(171, 31, 101),  rgb255(255, 79, 105),  rgb255(24, 246, 255)},  4, 0, 0.0f,  0.08f, 0.0f,  0.2f,  0},
        {"Amber Terminal",  4, {rgb255(20, 10, 0),    rgb255(122, 74, 0),    rgb255(255, 176, 0),   rgb255(255, 226, 160)}, 3, 0, 0.0f,  0.0f,  0.2f,  0.35f, 0},
        {"Ice Diagonal",    8, {rgb255(2, 11, 26),    rgb255(31, 124, 255),  rgb255(139, 233, 255), rgb255(255, 255, 255)}, 3, 0, 0.0f,  0.0f,  0.0f,  0.0f,  0},
        {"Original Pixels", 1, {rgb255(0, 0, 0),      rgb255(85, 85, 85),    rgb255(170, 170, 170), rgb255(255, 255, 255)}, 4, 1, 0.0f,  0.0f,  0.15f, 0.0f,  0},
    };
    // clang-format on
    ASSERT_EQ(std::size(rows), static_cast<std::size_t>(rezodi::kStyleCount - 1));
    // The position is used twice: to look up the table entry and, as a float, as the style
    // control. Row 12, for instance, checks kStyles[12] and resolves style 12.0, both Matrix Code.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        // Checked first, so that a shifted table shows up as a wrong name and not only as a series
        // of odd numbers.
        EXPECT_STREQ(rezodi::kStyles[i].name, row.name);
        const ResolvedLook look = resolveLook(controls(static_cast<float>(i)));
        EXPECT_EQ(look.mode, row.mode);
        // The controls carry the custom palette, which differs from every row, so a match shows
        // that the preset's own colours won.
        expectPalette(look.palette, row.palette);
        EXPECT_EQ(look.levels, row.levels);
        EXPECT_EQ(look.colorMode, row.colorMode);
        EXPECT_FLOAT_EQ(look.melt, row.melt);
        EXPECT_FLOAT_EQ(look.glitch, row.glitch);
        EXPECT_FLOAT_EQ(look.gap, row.gap);
        EXPECT_FLOAT_EQ(look.scan, row.scan);
        EXPECT_EQ(look.charSet, row.charSet);
    }
    EXPECT_STREQ(rezodi::kStyles[rezodi::kCustomStyle].name, "Custom");
    // A negative mode sets the Custom entry apart from the presets, whose modes are all 0 or
    // higher. Custom has no mode of its own and takes it from the mode control.
    EXPECT_LT(rezodi::kStyles[rezodi::kCustomStyle].mode, 0);
}

TEST(StyleResolution, ColourExtremesAreExact) {
    // 255 must be exactly 1 and 0 exactly 0, not 0.99999.
    const ResolvedLook mac = resolveLook(controls(6.0f));
    // EXPECT_EQ instead of EXPECT_FLOAT_EQ, which would accept a value a few steps beside 0 or 1.
    // Style 6 is 1-Bit Mac, whose first entry is black and whose others are white.
    EXPECT_EQ(mac.palette[0][0], 0.0f);
    EXPECT_EQ(mac.palette[1][0], 1.0f);
    EXPECT_EQ(mac.palette[3][2], 1.0f);
}

// One case per edge of the resolution rule; only the fields a case names are checked.
TEST(StyleResolution, Cases) {
    // Holds complete controls as input and the expected look beside them.
    struct Case {
        const char* what;
        LookControls in;
        // For a preset the mode and colour-count controls have no effect, while a non-zero colour
        // mode or character set replaces its own. Waveform Neon has colour mode 2; control 1 turns
        // it into 1, and control 0 leaves it at 2.
        int32_t mode, levels, colorMode, charSet;
        // For a preset each amount is the larger of its own value and the control, so the preset
        // acts as a floor. Melt Glitch has melt 0.75: a control of 0.3 leaves 0.75, and 0.9 raises
        // it to 0.9. Custom has no floor but zero.
        float melt, glitch, gap, scan;
        // True when the look must take its colours from the controls, which holds for the cases
        // that end up on Custom, including those that get there by rounding or clamping.
        bool customPalette;
    };
    // Starts from fresh controls for each case and applies the change to that copy, so no case
    // sees another's settings. The change is a generic parameter because each lambda has its own
    // type.
    auto with = [](float style, auto change) {
        LookControls c = controls(style);
        change(c);
        return c;
    };
    // For cases where the style alone decides the result.
    const auto none = [](LookControls&) {};
    // Stepped controls go to the nearest position, with halves going up, and are then limited.
    // Colours: 2.49 gives 2, 2.5 gives 3, and 9 is cut to 4. Mode 8.5 gives 9. Style 16.4 stays on
    // Original Pixels, 16.5 moves to Custom, 40 ends on Custom and -3 on the first style. The
    // character set differs: 5.6 rounds to 6, which is past the last set, and falls back to 0
    // instead of being held at 5.
    const Case cases[] = {
        {"a new instance shows Waveform Neon", with(0.0f, [](LookControls& c) { c.mode = 5.0f; c.colorsUsed = 2.0f; }),
         3, 4, 2, 0, 0.0f, 0.12f, 0.35f, 0.0f, false},
        {"Matrix Code brings Hex for Detailed", with(12.0f, none), 6, 3, 0, 3, 0.0f, 0.05f, 0.0f, 0.15f, false},
        {"Matrix Code with Binary chosen", with(12.0f, [](LookControls& c) { c.charSet = 2.0f; }), 6, 3, 0, 2, 0.0f,
         0.05f, 0.0f, 0.15f, false},
        {"Original Pixels follows its own colour mode", with(16.0f, none), 1, 4, 1, 0, 0.0f, 0.0f, 0.15f, 0.0f,
         false},
        {"Original Pixels with Palette + Keep Reds", with(16.0f, [](LookControls& c) { c.colorMode = 2.0f; }), 1, 4,
         2, 0, 0.0f, 0.0f, 0.15f, 0.0f, false},
        {"Waveform Neon with Original Colors", with(0.0f, [](LookControls& c) { c.colorMode = 1.0f; }), 3, 4, 1, 0,
         0.0f, 0.12f, 0.35f, 0.0f, false},
        {"Melt Glitch keeps its floor", with(4.0f, [](LookControls& c) { c.melt = 0.3f; }), 9, 4, 0, 0, 0.75f, 0.1f,
         0.0f, 0.0f, false},
        {"Melt Glitch raised by Melt", with(4.0f, [](LookControls& c) { c.melt = 0.9f; }), 9, 4, 0, 0, 0.9f, 0.1f,
         0.0f, 0.0f, false},
        {"controls raise every amount of a preset",
         with(0.0f, [](LookControls& c) { c.melt = 0.5f; c.glitch = 0.6f; c.gap = 0.7f; c.scan = 0.8f; }), 3, 4, 2, 0,
         0.5f, 0.6f, 0.7f, 0.8f, false},
        {"a preset's own set gives way to any other choice", with(1.0f, [](LookControls& c) { c.charSet = 5.0f; }),
         6, 3, 0, 5, 0.0f, 0.0f, 0.0f, 0.0f, false},
        {"Custom, Characters, 2.5 colours",
         with(kStyleCustom, [](LookControls& c) { c.mode = 6.0f; c.colorsUsed = 2.5f; }), 6, 3, 0, 0, 0.0f, 0.0f,
         0.0f, 0.0f, true},
        {"Custom, 3.5 colours", with(kStyleCustom, [](LookControls& c) { c.colorsUsed = 3.5f; }), 0, 4, 0, 0, 0.0f,
         0.0f, 0.0f, 0.0f, true},
        {"Custom, 2.49 colours", with(kStyleCustom, [](LookControls& c) { c.colorsUsed = 2.49f; }), 0, 2, 0, 0, 0.0f,
         0.0f, 0.0f, 0.0f, true},
        {"Custom colours clamp to 2..4", with(kStyleCustom, [](LookControls& c) { c.colorsUsed = 9.0f; }), 0, 4, 0,
         0, 0.0f, 0.0f, 0.0f, 0.0f, true},
        {"Custom amounts are the controls",
         with(kStyleCustom, [](LookControls& c) { c.melt = 0.2f; c.glitch = 0.3f; c.gap = 0.4f; c.scan = 0.5f; }), 0,
         4, 0, 0, 0.2f, 0.3f, 0.4f, 0.5f, true},
        {"Custom raises negative amounts to 0",
         with(kStyleCustom, [](LookControls& c) { c.melt = -0.2f; c.glitch = -1.0f; c.gap = -0.4f; c.scan = -0.5f; }),
         0, 4, 0, 0, 0.0f, 0.0f, 0.0f, 0.0f, true},
        {"Custom with Style Palette keeps colour mode 0", with(kStyleCustom, [](LookControls& c) { c.mode = 2.4f; }),
         2, 4, 0, 0, 0.0f, 0.0f, 0.0f, 0.0f, true},
        {"Custom mode rounds at one half", with(kStyleCustom, [](LookControls& c) { c.mode = 8.5f; }), 9, 4, 0, 0,
         0.0f, 0.0f, 0.0f, 0.0f, true},
        {"Custom character set 5.4", with(kStyleCustom, [](LookControls& c) { c.charSet = 5.4f; }), 0, 4, 0, 5, 0.0f,
         0.0f, 0.0f, 0.0f, true},
        {"character set beyond the table becomes Detailed",
         with(kStyleCustom, [](LookControls& c) { c.charSet = 5.6f; }), 0, 4, 0, 0, 0.0f, 0.0f, 0.0f, 0.0f, true},
        {"Style 16.5 selects Custom", with(16.5f, [](LookControls& c) { c.mode = 7.0f; }), 7, 4, 0, 0, 0.0f, 0.0f,
         0.0f, 0.0f, true},
        {"Style 16.4 selects Original Pixels", with(16.4f, [](LookControls& c) { c.mode = 7.0f; }), 1, 4, 1, 0, 0.0f,
         0.0f, 0.15f, 0.0f, false},
        {"Style above the table clamps to Custom", with(40.0f, [](LookControls& c) { c.mode = 7.0f; }), 7, 4, 0, 0,
         0.0f, 0.0f, 0.0f, 0.0f, true},
        {"Style below the table clamps to the first", with(-3.0f, none), 3, 4, 2, 0, 0.0f, 0.12f, 0.35f, 0.0f, false},
    };
    for (const Case& c : cases) {
        // Names the case in each failure, since the rows share the same expectations and could not
        // be told apart otherwise.
        SCOPED_TRACE(c.what);
        const ResolvedLook look = resolveLook(c.in);
        EXPECT_EQ(look.mode, c.mode);
        EXPECT_EQ(look.levels, c.levels);
        EXPECT_EQ(look.colorMode, c.colorMode);
        EXPECT_EQ(look.charSet, c.charSet);
        EXPECT_FLOAT_EQ(look.melt, c.melt);
        EXPECT_FLOAT_EQ(look.glitch, c.glitch);
        EXPECT_FLOAT_EQ(look.gap, c.gap);
        EXPECT_FLOAT_EQ(look.scan, c.scan);
        // With Custom the colours must come through from the controls unchanged; with a preset
        // they must be the table's.
        if (c.customPalette) {
            expectPalette(look.palette, kCustomPalette);
        } else {
            // Finds the preset the same way the style control does: 16.4 gives position 16 and
            // anything below 0 is raised to 0. The upper bound is 16, the last preset, because
            // cases that land on Custom at 17 take the branch above.
            const Palette& own = rezodi::kStyles[static_cast<std::size_t>(
                                                     std::min(std::max(rezodi::optionPosition(c.in.style), 0), 16))]
                                     .palette;
            // The expected colours come from the style table itself; the literal values of that
            // table are checked in EveryPresetResolvesToItsRow.
            expectPalette(look.palette, own);
        }
    }
}

// For a preset, position 0 of the character set means that nothing else was chosen, so the
// preset's own set applies. Matrix Code's own set is 3, which leaves no control value that gives
// set 0 with this style.
TEST(StyleResolution, DetailedCannotBeHadWithMatrixCode) {
    // All three round to position 0; 0.49 lies just below the half where position 1 begins and the
    // control would take over.
    for (float charSet : {0.0f, 0.2f, 0.49f}) {
        LookControls c = controls(12.0f);
        c.charSet = charSet;
        // Prints the control value on failure, which tells a wrong rounding limit from a missing
        // replacement.
        EXPECT_EQ(resolveLook(c).charSet, 3) << charSet;
    }
}

}  // namespace
