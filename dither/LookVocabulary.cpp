/*
 * Turns the constant tables of modes, colour modes and sizes into GLSL #define text and splices
 * such text into shader sources. Each insertion goes directly below the version line, so a look's
 * switches added to a source that already has the vocabulary land above it.
 */
#include "dither/LookVocabulary.h"

#include "dither/CharacterSets.h"
#include "host/NumberText.h"

#include <cstdio>

namespace rezodi {

const std::string& vocabularyDefines() {
    // Built on the first call, which the language makes thread-safe; the returned reference stays
    // valid afterwards.
    static const std::string text = [] {
        struct Name {
            const char* glsl;
            int32_t value;
        };
        std::string defines;
        char line[96];
        const auto define = [&defines, &line](const char* glsl, int32_t value) {
            // A line over 95 characters would be cut and lose its newline, running into the next
            // define.
            std::snprintf(line, sizeof line, "#define %s %d\n", glsl, value);
            defines += line;
        };
        // The row index becomes the shader's value, so reordering kModes renumbers the modes: row
        // 6 gives "#define MODE_CHARACTERS 6".
        for (int32_t mode = 0; mode < kModeCount; ++mode) define(kModes[mode].glsl, mode);
        for (int32_t colorMode = 0; colorMode < kColorModeCount; ++colorMode)
            define(kColorModes[colorMode].glsl, colorMode);
        const Name names[] = {
            {"FAMILY_DITHER", kDitherFamily},
            {"FAMILY_PATTERN", kPatternFamily},
            {"FAMILY_CHARACTERS", kCharacterFamily},
            {"MAX_CHARACTERS", kMaxCharacters},
            {"ATLAS_COLUMNS", static_cast<int32_t>(kAtlasColumns)},
            {"ATLAS_ROWS", static_cast<int32_t>(kAtlasRows)},
        };
        for (const Name& n : names) define(n.glsl, n.value);
        // The pattern rule, for a mode that is a constant or a uniform.
        std::string pattern;
        for (const ModeWords& m : kModes) {
            if (!m.pattern) continue;
            // Grows as "((m) == MODE_WAVEFORM_LINES || (m) == MODE_SCAN_LINES"; the outer
            // parenthesis, closed below, keeps the test whole under a negation.
            pattern += (pattern.empty() ? "(" : " || ") + std::string("(m) == ") + m.glsl;
        }
        defines += "#define PATTERN_MODE(m) " + (pattern.empty() ? std::string("false") : pattern + ")") + "\n";
        // Six significant digits ("%g") read back as the same float, and a point in every locale.
        defines += "#define ON_THRESHOLD " + numtext::general(static_cast<double>(kOnThreshold)) + "\n";
        return defines;
    }();
    return text;
}

std::string switchDefine(LookSwitch which, int32_t value) {
    return std::string("#define ") + kLookSwitchNames[which] + " " + std::to_string(value) + "\n";
}

std::string afterVersionLine(const char* source, const std::string& lines) {
    const std::string text = source ? source : "";
    // npos + 1 wraps to 0; a null source yields just the inserted lines.
    const std::size_t body = text.find('\n') + 1;  // 0 without a line break
    return text.substr(0, body) + lines + text.substr(body);
}

std::string withVocabulary(const char* source) { return afterVersionLine(source, vocabularyDefines()); }

}  // namespace rezodi
