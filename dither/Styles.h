// The built-in styles and the rule by which the selected style and the
// current control values combine into the look of a frame.
#pragma once

#include "dither/LookVocabulary.h"

#include <array>
#include <cstdint>

namespace rezodi {

using Rgb = std::array<float, 3>;
using Palette = std::array<Rgb, 4>;  // Dark, Mid, Light, Top

struct StylePreset {
    const char* name;
    int32_t mode;  // a Mode, or kModeFromControls ("Custom")
    Palette palette;
    int32_t levels;
    int32_t colorMode;
    float melt;
    float glitch;
    float gap;
    float scan;
    int32_t charSet;  // 0: the style has no set of its own
};

constexpr int32_t kModeFromControls = -1;  // the style row of "Custom"
constexpr int32_t kStyleCount = 18;
constexpr int32_t kCustomStyle = kStyleCount - 1;
extern const std::array<StylePreset, kStyleCount> kStyles;

// The control values that take part in style resolution, as stored.
struct LookControls {
    float style = 0.0f;
    float mode = 0.0f;
    float colorMode = 0.0f;
    float charSet = 0.0f;
    float colorsUsed = 4.0f;
    Palette palette{};
    float melt = 0.0f;
    float glitch = 0.0f;
    float gap = 0.0f;
    float scan = 0.0f;
};

struct ResolvedLook {
    int32_t mode = 0;
    Palette palette{};
    int32_t levels = 4;
    int32_t colorMode = 0;
    float melt = 0.0f;
    float glitch = 0.0f;
    float gap = 0.0f;
    float scan = 0.0f;
    int32_t charSet = 0;
};

// Stateless: applied afresh every frame, never writes a control.
ResolvedLook resolveLook(const LookControls& controls);

// "add 0.5 and truncate toward zero", how option values become positions.
inline int32_t optionPosition(float value) { return static_cast<int32_t>(value + 0.5f); }

}  // namespace rezodi
