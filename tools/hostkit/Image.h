// Pictures on the host side, as our tests and tools build them, hand them to
// the plug-in and read them back: RGBA floats, rows bottom-up (GL order).
// PNG files for reference pictures, and one comparison that leaves the
// actual, expected and difference pictures behind when two pictures disagree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hostkit {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<float> rgba;

    Image() = default;
    Image(int w, int h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, 0.0f) {}
    float* at(int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
    const float* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// A value as 8 bits: clamped to 0..1, scaled by 255 and rounded to nearest.
uint8_t toByte(float value);
// Every value through toByte, in the same order (for RGBA8 textures and files).
std::vector<uint8_t> toBytes(const Image& image);
// w x h RGBA bytes, n as n / 255.
Image fromBytes(const uint8_t* rgba, int width, int height);

// Colour multiplied by alpha, as a host's textures hold it.
Image premultiplied(const Image& straight);

// 8-bit RGBA PNG files; rows are flipped to and from the file's top-down order.
bool writePng(const std::string& path, const Image& image);
bool readPng(const std::string& path, Image& image);

// Largest absolute difference of any channel; +inf when the sizes differ or a
// value is not a number.
float maxDifference(const Image& a, const Image& b);

// What two pictures may differ by.
struct Tolerance {
    // A pixel differs when one of its compared channels is off by more.
    float perChannel = 0.0f;
    // How many pixels may differ.
    long allowedPixels = 0;
    // Compare the 8-bit values a PNG file would hold (toByte) instead of the floats.
    bool asBytes = false;
    // Colour is not compared where the expected alpha is at most this (alpha
    // always is): the colour of a transparent pixel does not show.
    float colourFromAlpha = -1.0f;
    // Brightness of the difference picture per unit of difference.
    float diffGain = 1.0f;
};

struct Comparison {
    bool passed = false;
    bool sameSize = false;
    float maxDifference = 0.0f;  // of the compared channels (+inf: a value is not a number)
    long differing = 0;          // pixels off by more than the tolerance
    long allowed = 0;
    // The pictures written when the comparison failed; empty otherwise.
    std::string actualPath, expectedPath, diffPath;

    // One line: the counts, and where the pictures went.
    std::string describe() const;
};

// Compares `actual` with `expected`. On failure writes <name>-actual.png,
// <name>-expected.png and (for pictures of one size) <name>-diff.png, the
// difference in grey, into `folder` (created when missing).
Comparison compareImages(const Image& actual, const Image& expected, const Tolerance& tolerance,
                         const std::string& folder, const std::string& name);

}  // namespace hostkit
