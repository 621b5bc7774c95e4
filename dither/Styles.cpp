/*
 * Holds the table of ready styles and merges the chosen row with the user's controls into the look
 * a frame draws. A row that names a mode supplies the base, which the controls can strengthen or
 * override; a row without one leaves the whole look to the controls. Both paths bound the level
 * count and end in the same check of the character set.
 */
#include "dither/Styles.h"

#include "dither/CharacterSets.h"

#include <algorithm>
#include <cmath>

namespace rezodi {

namespace {

// Takes 0 to 255 per channel and scales it to 0 to 1, so 255 gives 1.0 and 51 gives 0.2.
constexpr Rgb rgb(int r, int g, int b) {
    return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f};
}

// At least two levels, and no more than the four colours a palette holds.
int32_t clampLevels(int32_t v) { return std::clamp(v, 2, 4); }

}  // namespace

// clang-format off
const std::array<StylePreset, kStyleCount> kStyles = {{
    {"Waveform Neon",   kWaveformLines,    {rgb(11, 7, 36),    rgb(90, 27, 192),  rgb(195, 92, 255), rgb(255, 200, 255)}, 4, kPaletteKeepReds, 0.0f,  0.12f, 0.35f, 0.0f,  0},
    {"Character Lime",  kCharacters,       {rgb(58, 22, 214),  rgb(47, 212, 0),   rgb(109, 255, 58), rgb(217, 255, 184)}, 3, kStylePalette, 0.0f,  0.0f,  0.0f,  0.0f,  0},
    {"Character Gold",  kCharacters,       {rgb(0, 0, 0),      rgb(138, 122, 44), rgb(243, 226, 122), rgb(255, 246, 194)}, 3, kStylePalette, 0.0f, 0.0f,  0.0f,  0.0f,  0},
    {"Retro Red Teal",  kBayer4x4,         {rgb(12, 39, 34),   rgb(29, 90, 78),   rgb(181, 24, 47),  rgb(240, 90, 110)},  4, kStylePalette, 0.0f,  0.0f,  0.25f, 0.0f,  0},
    {"Melt Glitch",     kPosterize,        {rgb(16, 17, 20),   rgb(85, 89, 95),   rgb(183, 188, 196), rgb(242, 244, 247)}, 4, kStylePalette, 0.75f, 0.1f, 0.0f,  0.0f,  0},
    {"Game Boy",        kBayer4x4,         {rgb(15, 56, 15),   rgb(48, 98, 48),   rgb(139, 172, 15), rgb(155, 188, 15)},  4, kStylePalette, 0.0f,  0.0f,  0.12f, 0.0f,  0},
    {"1-Bit Mac",       kBayer8x8,         {rgb(0, 0, 0),      rgb(255, 255, 255), rgb(255, 255, 255), rgb(255, 255, 255)}, 2, kStylePalette, 0.0f, 0.0f, 0.0f, 0.0f,  0},
    {"Thermal Lines",   kScanLines,        {rgb(5, 0, 0),      rgb(163, 20, 0),   rgb(255, 122, 0),  rgb(255, 227, 106)}, 4, kStylePalette, 0.0f,  0.0f,  0.3f,  0.0f,  0},
    {"Halftone Pop",    kHalftoneDots,     {rgb(253, 243, 225), rgb(232, 23, 76), rgb(27, 92, 255),  rgb(17, 17, 17)},    2, kStylePalette, 0.0f,  0.0f,  0.0f,  0.0f,  0},
    {"Newspaper",       kHalftoneDots,     {rgb(241, 236, 225), rgb(22, 22, 22),  rgb(22, 22, 22),   rgb(22, 22, 22)},    2, kStylePalette, 0.0f,  0.0f,  0.0f,  0.0f,  0},
    {"CGA",             kBayer4x4,         {rgb(0, 0, 0),      rgb(85, 255, 255), rgb(255, 85, 255), rgb(255, 255, 255)}, 4, kStylePalette, 0.0f,  0.0f,  0.0f,  0.0f,  0},
    {"Blueprint",       kCrosshatch,       {rgb(11, 61, 145),  rgb(214, 230, 255), rgb(214, 230, 255), rgb(255, 255, 255)}, 2, kStylePalette, 0.0f, 0.0f, 0.0f, 0.0f,  0},
    {"Matrix Code",     kCharacters,       {rgb(0, 0, 0),      rgb(0, 122, 31),   rgb(0, 255, 65),   rgb(184, 255, 203)}, 3, kStylePalette, 0.0f,  0.05f, 0.0f,  0.15f, 3},
    {"Vaporwave",       kBlueNoise,        {rgb(43, 15, 84),   rgb(171, 31, 101), rgb(255, 79, 105), rgb(24, 246, 255)},  4, kStylePalette, 0.0f,  0.08f, 0.0f,  0.2f,  0},
    {"Amber Terminal",  kScanLines,        {rgb(20, 10, 0),    rgb(122, 74, 0),   rgb(255, 176, 0),  rgb(255, 226, 160)}, 3, kStylePalette, 0.0f,  0.0f,  0.2f,  0.35f, 0},
    {"Ice Diagonal",    kDiagonalLines,    {rgb(2, 11, 26),    rgb(31, 124, 255), rgb(139, 233, 255), rgb(255, 255, 255)}, 3, kStylePalette, 0.0f, 0.0f,  0.0f,  0.0f,  0},
    {"Original Pixels", kBayer8x8,         {rgb(0, 0, 0),      rgb(85, 85, 85),   rgb(170, 170, 170), rgb(255, 255, 255)}, 4, kOriginalColors, 0.0f, 0.0f,  0.15f, 0.0f,  0},
    {"Custom",          kModeFromControls, {},                                                                             4, kStylePalette, 0.0f,  0.0f,  0.0f,  0.0f,  0},
}};
// clang-format on

ResolvedLook resolveLook(const LookControls& c) {
    // The clamp keeps the index inside the table: a position below 0 reads the first row, one past
    // the end reads the last, "Custom".
    const StylePreset& row = kStyles[static_cast<std::size_t>(std::clamp(optionPosition(c.style), 0, kStyleCount - 1))];
    const int32_t colorMode = optionPosition(c.colorMode);
    const int32_t charSet = optionPosition(c.charSet);
    ResolvedLook look;
    if (row.mode >= 0) {
        look.mode = row.mode;
        look.palette = row.palette;
        look.levels = clampLevels(row.levels);
        // Position 0 of the control means "as the style has it", so "Original Pixels" keeps
        // kOriginalColors there; another position replaces the row's colour mode.
        look.colorMode = colorMode == kStylePalette ? row.colorMode : colorMode;
        // The row's amounts are minimums that a slider can raise but not lower: with "Melt Glitch"
        // at 0.75, a slider at 0.3 still gives 0.75 and one at 0.9 gives 0.9.
        look.melt = std::max(row.melt, c.melt);
        look.glitch = std::max(row.glitch, c.glitch);
        look.gap = std::max(row.gap, c.gap);
        look.scan = std::max(row.scan, c.scan);
        // The first character set also stands for "not chosen": "Matrix Code" turns 0 into its own
        // set 3, while a control at 2 stays 2. With such a row, set 0 therefore cannot be picked.
        look.charSet = (charSet == 0 && row.charSet > 0) ? row.charSet : charSet;
    } else {
        look.mode = optionPosition(c.mode);
        look.palette = c.palette;
        // The slider is continuous, so it is rounded to whole levels first: 2.4 gives 2 and 2.6
        // gives 3.
        look.levels = clampLevels(static_cast<int32_t>(std::round(c.colorsUsed)));
        look.colorMode = colorMode;
        // There is no row to act as a minimum here, so 0 takes its place and negative amounts are
        // cut off.
        look.melt = std::max(c.melt, 0.0f);
        look.glitch = std::max(c.glitch, 0.0f);
        look.gap = std::max(c.gap, 0.0f);
        look.scan = std::max(c.scan, 0.0f);
        look.charSet = charSet;
    }
    // Runs after the row had its say, so an out-of-range control falls back to set 0 and not to
    // the row's set. The result is never negative, which lets Rezodi start charCodesSet at -1 and
    // be sure that the first frame to reach that comparison builds its codes.
    if (look.charSet < 0 || look.charSet >= kCharacterSetCount) look.charSet = 0;
    return look;
}

}  // namespace rezodi
