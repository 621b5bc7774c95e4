#include "dither/LookVocabulary.h"

#include <cstdio>

namespace rezodi {

const std::string& vocabularyDefines() {
    static const std::string text = [] {
        struct Name {
            const char* glsl;
            int32_t value;
        };
        const Name names[] = {
            {"MODE_BAYER_4X4", kBayer4x4},
            {"MODE_BAYER_8X8", kBayer8x8},
            {"MODE_BLUE_NOISE", kBlueNoise},
            {"MODE_WAVEFORM_LINES", kWaveformLines},
            {"MODE_SCAN_LINES", kScanLines},
            {"MODE_HALFTONE_DOTS", kHalftoneDots},
            {"MODE_CHARACTERS", kCharacters},
            {"MODE_CROSSHATCH", kCrosshatch},
            {"MODE_DIAGONAL_LINES", kDiagonalLines},
            {"MODE_POSTERIZE", kPosterize},
            {"COLOR_STYLE_PALETTE", kStylePalette},
            {"COLOR_ORIGINAL", kOriginalColors},
            {"COLOR_KEEP_REDS", kPaletteKeepReds},
            {"FAMILY_DITHER", kDitherFamily},
            {"FAMILY_PATTERN", kPatternFamily},
            {"FAMILY_CHARACTERS", kCharacterFamily},
            {"MAX_CHARACTERS", kMaxCharacters},
        };
        std::string defines;
        char line[64];
        for (const Name& n : names) {
            std::snprintf(line, sizeof line, "#define %s %d\n", n.glsl, n.value);
            defines += line;
        }
        // %g prints the shortest text that reads back as the same float.
        std::snprintf(line, sizeof line, "#define ON_THRESHOLD %g\n", static_cast<double>(kOnThreshold));
        defines += line;
        return defines;
    }();
    return text;
}

std::string afterVersionLine(const char* source, const std::string& lines) {
    const std::string text = source ? source : "";
    const std::size_t body = text.find('\n') + 1;  // 0 without a line break
    return text.substr(0, body) + lines + text.substr(body);
}

std::string withVocabulary(const char* source) { return afterVersionLine(source, vocabularyDefines()); }

}  // namespace rezodi
