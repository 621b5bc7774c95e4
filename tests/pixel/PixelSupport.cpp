/*
 * Fixes the effect's frame step during static initialisation and supplies the colour arithmetic by
 * which the pixel tests judge a picture. useCustom loads kPalette into the plug-in, and
 * paletteEntry compares rendered pixels with the same array, so changing a colour moves the
 * drawing and the expectation together. offLine and meanCoverage both build on the projection in
 * coverage.
 */
#include "tests/pixel/PixelSupport.h"

#include <algorithm>
#include <cmath>

namespace pixeltest {

namespace {

// Before main, so before the first frame of any test in this process.
[[maybe_unused]] const bool fixedStepSet = hostkit::setFixedStep(kFrameStep);

}  // namespace

const std::array<Rgb, 4> kPalette = {{
    {0.10f, 0.20f, 0.30f},
    {0.90f, 0.50f, 0.10f},
    {0.20f, 0.80f, 0.60f},
    {0.60f, 0.30f, 0.90f},
}};

const std::array<const char*, 4> kColorNames = {"Color Dark", "Color Mid", "Color Light", "Color Top"};

// Leaves "Resolution" and "Pixel Gap" as they are, so a test that depends on them sets them
// itself. All four colours are set even when `levels` is lower.
void useCustom(EffectSession& s, const std::string& mode, int levels) {
    EXPECT_TRUE(s.setOption("Style", "Custom"));
    EXPECT_TRUE(s.setOption("Mode", mode)) << "useCustom: no mode " << mode;
    EXPECT_TRUE(s.set("Contrast", 1.0f));
    EXPECT_TRUE(s.set("Colors Used", static_cast<float>(levels)));
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(s.setColor(kColorNames[i], kPalette[i].r, kPalette[i].g, kPalette[i].b));
}

Image uniformColor(int w, int h, const Rgb& c) { return pictures::uniform(w, h, c.r, c.g, c.b, 1.0f); }

Rgb rgbOf(const float* px) { return {px[0], px[1], px[2]}; }

float distance(const float* px, const Rgb& c) {
    const float dr = px[0] - c.r, dg = px[1] - c.g, db = px[2] - c.b;
    return std::sqrt(dr * dr + dg * dg + db * db);
}

// Projects the pixel onto the line by a dot product over the squared length, so `from` and `to`
// must differ. The result is not clamped: overshoot shows as a value below 0 or above 1. From
// entry 0 to entry 1, (0.5, 0.35, 0.2) gives 0.385 / 0.77 = 0.5.
float coverage(const float* px, const Rgb& from, const Rgb& to) {
    const float lr = to.r - from.r, lg = to.g - from.g, lb = to.b - from.b;
    const float len2 = lr * lr + lg * lg + lb * lb;
    return ((px[0] - from.r) * lr + (px[1] - from.g) * lg + (px[2] - from.b) * lb) / len2;
}

float offLine(const float* px, const Rgb& from, const Rgb& to) {
    const float t = coverage(px, from, to);
    const Rgb onLine{from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t, from.b + (to.b - from.b) * t};
    return distance(px, onLine);
}

int paletteEntry(const float* px, float tol) {
    if (std::fabs(px[3] - 1.0f) > tol) return -1;
    for (int i = 0; i < 4; ++i)
        if (distance(px, kPalette[static_cast<std::size_t>(i)]) <= tol) return i;
    return -1;
}

float meanCoverage(const Image& img, int x0, int y0, int w, int h, const Rgb& from, const Rgb& to) {
    double sum = 0.0;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) sum += coverage(img.at(x, y), from, to);
    return static_cast<float>(sum / (static_cast<double>(w) * h));
}

bool allFinite(const Image& img) {
    return std::all_of(img.rgba.begin(), img.rgba.end(), [](float v) { return std::isfinite(v); });
}

}  // namespace pixeltest
