// The character ramps of the "Characters" look, emptiest glyph first.
#pragma once

#include "dither/LookVocabulary.h"

#include <array>
#include <cstdint>
#include <vector>

namespace rezodi {

struct CharacterSet {
    const char* label;
    const char* ramp;  // printable ASCII; always starts with a space
};

constexpr int32_t kCharacterSetCount = 6;
extern const std::array<CharacterSet, kCharacterSetCount> kCharacterSets;

// The atlas holds 16 × 6 glyph cells; glyph code = ASCII code - 32.
constexpr float kAtlasColumns = 16.0f;
constexpr float kAtlasRows = 6.0f;
constexpr std::size_t kMaxRampLength = kMaxCharacters;  // size of the main pass's code array

// Glyph codes of a ramp, in ramp order.
void buildCharCodes(int32_t set, std::vector<float>& codes);

}  // namespace rezodi
