// Shared pieces of the pixel tests: effects in the "Custom" style with a palette
// whose entries can be told apart, and ways to read a rendered picture back as
// palette entries or as coverage between two colours. The input pictures come
// from the host kit (hostkit::pictures).
//
// Effect time: the plug-in reads "TARVIX_FIXED_DT" once per process, at its
// first frame. PixelSupport.cpp sets it (to kFrameStep) before main, so in every
// test of this executable each frame advances the effect time by exactly that.
#pragma once

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace pixeltest {

using testsupport::EffectSession;
using testsupport::Image;
using testsupport::savePicture;
using hostkit::maxDifference;
namespace pictures = hostkit::pictures;

constexpr double kFrameStep = 0.05;

struct Rgb {
    float r, g, b;
};

// Far apart and not on one line, so a pixel names its entry unambiguously.
extern const std::array<Rgb, 4> kPalette;
extern const std::array<const char*, 4> kColorNames;  // "Color Dark" ... "Color Top"

// Comparison tolerances: values that only pass through 32-bit floats, and
// values that went through a 16-bit float target on the way.
constexpr float kExact = 1e-5f;
constexpr float kHalf = 2e-3f;  // relative

// "Custom" style in `mode` (a "Mode" label) with `levels` entries of kPalette
// and neutral picture controls (contrast 1), so a cell's value is the plain
// average of the picture around it.
void useCustom(EffectSession& s, const std::string& mode, int levels);

// Big cells: a 160 x 480 output at "Resolution" 24 is a grid of 8 x 24 cells
// of 20 x 20 pixels (24 is the lowest resolution), so widths inside a cell
// can be counted in whole pixels.
constexpr int kBigW = 160;
constexpr int kBigH = 480;
constexpr int kBigCell = 20;

// A uniform picture of a palette colour.
Image uniformColor(int w, int h, const Rgb& c);

Rgb rgbOf(const float* px);
float distance(const float* px, const Rgb& c);
// Where a pixel's colour lies on the line from `from` (0) to `to` (1), and how
// far it is off that line.
float coverage(const float* px, const Rgb& from, const Rgb& to);
float offLine(const float* px, const Rgb& from, const Rgb& to);
// The kPalette entry a pixel shows (premultiplied by alpha 1), -1 if none.
int paletteEntry(const float* px, float tol = kExact);

// Mean coverage between `from` and `to` over a rectangle of pixels.
float meanCoverage(const Image& img, int x0, int y0, int w, int h, const Rgb& from, const Rgb& to);

bool allFinite(const Image& img);

}  // namespace pixeltest
