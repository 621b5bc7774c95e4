// The names of the numbers that make a look: the modes and colour modes as
// the host's option lists order them, the "is on" threshold of the animated
// layers, the texture units of the passes and the size of the character
// code array. The style table, the effect and the tests use these names; the
// shaders get the same values as #defines (vocabularyDefines), so that GLSL
// says MODE_CHARACTERS where it means "Characters".
#pragma once

#include <cstdint>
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
constexpr int32_t kModeCount = 10;

// Waveform lines to diagonal lines draw a coverage pattern over the
// background; the others dither cells into palette levels.
constexpr bool isPatternMode(int32_t mode) { return mode >= kWaveformLines && mode <= kDiagonalLines; }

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
constexpr int32_t kColorModeCount = 3;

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

// The values above as GLSL #define lines (MODE_BAYER_4X4 ... MODE_POSTERIZE,
// COLOR_STYLE_PALETTE ..., FAMILY_DITHER ..., ON_THRESHOLD, MAX_CHARACTERS).
const std::string& vocabularyDefines();

// `source` with `lines` right after its version line (GLSL wants #version
// first), or before everything when it has no line break.
std::string afterVersionLine(const char* source, const std::string& lines);

// An effect shader's text with the vocabulary defined after its version line.
std::string withVocabulary(const char* source);

}  // namespace rezodi
