// The names of the numbers that make a look: the modes and colour modes as
// the host's option lists order and label them, which modes draw patterns,
// the "is on" threshold of the animated layers, the texture units of the
// passes, the size of the character code array and the switches a look's
// build of the main pass fixes. The style table, the effect and the tests use
// these names; the shaders get the same values as #defines
// (vocabularyDefines), so that GLSL says MODE_CHARACTERS where it means
// "Characters". A new mode is a row of kModes and its branch in the shader.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>

namespace rezodi {

// Positions in the "Mode" option list.
enum Mode : int32_t {
    kBayer4x4 = 0,
    kBayer8x8 = 1,
    kBlueNoise = 2,
    kWaveformLines = 3,
    kScanLines = 4,
    kHalftoneDots = 5,
    kCharacters = 6,
    kCrosshatch = 7,
    kDiagonalLines = 8,
    kPosterize = 9,
};

// A mode as the host lists it and the shader names it. Pattern modes draw a
// coverage pattern over the background; the others dither cells into
// palette levels.
struct ModeWords {
    const char* label;
    const char* glsl;
    bool pattern;
};
// Row n is Mode n.
constexpr ModeWords kModes[] = {
    {"Bayer 4x4", "MODE_BAYER_4X4", false},
    {"Bayer 8x8", "MODE_BAYER_8X8", false},
    {"Blue Noise", "MODE_BLUE_NOISE", false},
    {"Waveform Lines", "MODE_WAVEFORM_LINES", true},
    {"Scan Lines", "MODE_SCAN_LINES", true},
    {"Halftone Dots", "MODE_HALFTONE_DOTS", true},
    {"Characters", "MODE_CHARACTERS", true},
    {"Crosshatch", "MODE_CROSSHATCH", true},
    {"Diagonal Lines", "MODE_DIAGONAL_LINES", true},
    {"Posterize", "MODE_POSTERIZE", false},
};
constexpr int32_t kModeCount = static_cast<int32_t>(std::size(kModes));
static_assert(kPosterize == kModeCount - 1, "a row of kModes per Mode");

constexpr bool isPatternMode(int32_t mode) { return mode >= 0 && mode < kModeCount && kModes[mode].pattern; }

// The families of modes, each with a stand-in build of the main pass that
// draws its looks while a look's own build is not there.
enum LookFamily : int32_t {
    kDitherFamily = 0,     // palette levels by threshold: Bayer, blue noise, posterize
    kPatternFamily = 1,    // coverage patterns over the background, characters apart
    kCharacterFamily = 2,  // characters: the glyph atlas
};
constexpr int32_t kFamilyCount = 3;
constexpr int32_t familyOf(int32_t mode) {
    return mode == kCharacters ? kCharacterFamily : isPatternMode(mode) ? kPatternFamily : kDitherFamily;
}

// Positions in the "Color Mode" option list.
enum ColorMode : int32_t {
    kStylePalette = 0,
    kOriginalColors = 1,
    kPaletteKeepReds = 2,
};

// A colour mode as the host lists it and the shader names it; row n is ColorMode n.
struct ColorModeWords {
    const char* label;
    const char* glsl;
};
constexpr ColorModeWords kColorModes[] = {
    {"Style Palette", "COLOR_STYLE_PALETTE"},
    {"Original Colors", "COLOR_ORIGINAL"},
    {"Palette + Keep Reds", "COLOR_KEEP_REDS"},
};
constexpr int32_t kColorModeCount = static_cast<int32_t>(std::size(kColorModes));
static_assert(kPaletteKeepReds == kColorModeCount - 1, "a row of kColorModes per ColorMode");

// Melt, scanlines, RGB split and shimmer take part in a frame above this.
constexpr float kOnThreshold = 0.001f;

// Texture units of the passes' samplers.
enum TextureUnit : int32_t {
    kInputUnit = 0,  // the host's picture
    kCellUnit = 1,   // the cell pass's result
    kMeltUnit = 2,   // the melt pass's streaks
    kCharsUnit = 3,  // the glyph atlas
};

// Entries of the main pass's character code array (the atlas's glyph count).
constexpr int32_t kMaxCharacters = 96;

// The switches a build of the main pass made for one look defines after its
// version line, each as 0/1 or a number (see dither_main.frag): the mode and
// colour mode, melt, scanlines, shimmer and "Mix" at 1; a family's stand-in
// defines the family instead of the mode.
enum LookSwitch : int32_t {
    kModeSwitch, kColorModeSwitch, kMeltSwitch, kScanSwitch, kShimmerSwitch, kEffectOnlySwitch, kFamilySwitch,
};
constexpr const char* kLookSwitchNames[] = {
    "REZODI_MODE",    "REZODI_COLOR_MODE",  "REZODI_MELT",   "REZODI_SCAN",
    "REZODI_SHIMMER", "REZODI_EFFECT_ONLY", "REZODI_FAMILY",
};
constexpr int32_t kLookSwitchCount = static_cast<int32_t>(std::size(kLookSwitchNames));
static_assert(kFamilySwitch == kLookSwitchCount - 1, "a name per LookSwitch");

// "#define REZODI_MELT 1\n" and the like.
std::string switchDefine(LookSwitch which, int32_t value);

// The values above as GLSL #define lines (MODE_BAYER_4X4 ... MODE_POSTERIZE,
// COLOR_STYLE_PALETTE ..., FAMILY_DITHER ..., ON_THRESHOLD, MAX_CHARACTERS),
// and the pattern rule as PATTERN_MODE(m).
const std::string& vocabularyDefines();

// `source` with `lines` right after its version line (GLSL wants #version
// first), or before everything when it has no line break.
std::string afterVersionLine(const char* source, const std::string& lines);

// An effect shader's text with the vocabulary defined after its version line.
std::string withVocabulary(const char* source);

}  // namespace rezodi
