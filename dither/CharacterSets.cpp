/*
 * Keeps the ramps as plain text and turns the one picked by index into float glyph codes.
 */
#include "dither/CharacterSets.h"

namespace rezodi {

// "Detailed" runs through all 95 printable characters by glyph density.
const std::array<CharacterSet, kCharacterSetCount> kCharacterSets = {{
    {"Detailed", " `.-,'^_/\\:;~\"<>r|(}){=+!ij[LT]tcvJlx1f%s*7nuoICYzFea?w$p0qk3ym4h9Sb6GgX5VPdE@8ZU&AD2OHKQBN#RWM"},
    {"Simple", " .:-=+*#%@"},
    {"Binary", " 01"},
    {"Hex", " .0123456789ABCDEF"},
    {"Classic", " .:;+=xX$&"},
    {"Bold", " .-+*#@MW"},
}};

void buildCharCodes(int32_t set, std::vector<float>& codes) {
    // Cleared before the range check, so an out-of-range set leaves no codes from an earlier ramp.
    codes.clear();
    if (set < 0 || set >= kCharacterSetCount) return;
    // "Binary" (space, 0, 1) gives 0, 16, 17.
    for (const char* c = kCharacterSets[static_cast<std::size_t>(set)].ramp; *c; ++c)
        codes.push_back(static_cast<float>(static_cast<unsigned char>(*c)) - 32.0f);
}

}  // namespace rezodi
