#include "tests/pixel/PixelSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <vector>

namespace pixeltest {

namespace {

// Before main, so before the first frame of any test in this process.
[[maybe_unused]] const bool fixedStepSet = [] { return setenv("TARVIX_FIXED_DT", "0.05", 1) == 0; }();

// Integer hash to 0..1, for repeatable texture in the synthetic picture.
float noise(int x, int y) {
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return static_cast<float>(h & 0xFFFFu) / 65535.0f;
}

float mixf(float a, float b, float t) { return a + (b - a) * t; }

}  // namespace

const std::array<Rgb, 4> kPalette = {{
    {0.10f, 0.20f, 0.30f},
    {0.90f, 0.50f, 0.10f},
    {0.20f, 0.80f, 0.60f},
    {0.60f, 0.30f, 0.90f},
}};

const std::array<const char*, 4> kColorNames = {"Color Dark", "Color Mid", "Color Light", "Color Top"};

void useCustom(EffectSession& s, const std::string& mode, int levels) {
    EXPECT_TRUE(s.setOption("Style", "Custom"));
    EXPECT_TRUE(s.setOption("Mode", mode)) << "useCustom: no mode " << mode;
    EXPECT_TRUE(s.set("Contrast", 1.0f));
    EXPECT_TRUE(s.set("Colors Used", static_cast<float>(levels)));
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(s.setColor(kColorNames[i], kPalette[i].r, kPalette[i].g, kPalette[i].b));
}

Image greyImage(int w, int h, float v, float alpha) {
    return testsupport::premultiplied(testsupport::uniformImage(w, h, v, v, v, alpha));
}

Image colorImage(int w, int h, const Rgb& c) { return testsupport::uniformImage(w, h, c.r, c.g, c.b, 1.0f); }

Image syntheticPhoto(int w, int h) {
    Image img(w, h);
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / fw;
            const float v = (static_cast<float>(y) + 0.5f) / fh;  // 0 at the bottom
            float r, g, b;
            if (v > 0.45f) {  // sky, lighter towards the top
                const float t = (v - 0.45f) / 0.55f;
                r = mixf(0.35f, 0.85f, t);
                g = mixf(0.55f, 0.92f, t);
                b = mixf(0.90f, 1.00f, t);
            } else {  // textured ground, darker towards the bottom
                const float n = 0.7f + 0.6f * noise(x / 2, y / 2);
                const float shade = 0.6f + 0.8f * v;
                r = 0.15f * n * shade;
                g = 0.45f * n * shade;
                b = 0.12f * n * shade;
            }
            const float aspect = fw / fh;
            const auto inDisc = [&](float cx, float cy, float radius) {
                const float dx = (u - cx) * aspect, dy = v - cy;
                return dx * dx + dy * dy < radius * radius;
            };
            if (inDisc(0.75f, 0.78f, 0.09f)) {  // sun: bright enough to melt
                r = 1.0f;
                g = 0.95f;
                b = 0.70f;
            }
            if (inDisc(0.30f, 0.35f, 0.12f)) {  // a clearly red subject
                r = 0.90f;
                g = 0.08f;
                b = 0.10f;
            }
            if (u > 0.55f && u < 0.70f && v > 0.10f && v < 0.35f) {  // fine stripes
                const bool light = ((x + y) / 3) % 2 == 0;
                r = g = b = light ? 0.85f : 0.12f;
            }
            if (v < 0.10f) r = g = b = u;  // grey ramp along the bottom
            float* px = img.at(x, y);
            px[0] = r;
            px[1] = g;
            px[2] = b;
            px[3] = 1.0f;
        }
    }
    return img;
}

Image samplePhoto(int w, int h) {
    namespace fs = std::filesystem;
    const fs::path assets = fs::path(REZODI_SOURCE_DIR) / "assets";
    std::error_code ec;
    if (fs::is_directory(assets, ec)) {
        std::vector<fs::path> pngs;
        for (const auto& entry : fs::directory_iterator(assets, ec))
            if (entry.path().extension() == ".png") pngs.push_back(entry.path());
        std::sort(pngs.begin(), pngs.end());
        Image photo;
        if (!pngs.empty() && testsupport::readPng(pngs.front().string(), photo)) return photo;
    }
    return syntheticPhoto(w, h);
}

Rgb rgbOf(const float* px) { return {px[0], px[1], px[2]}; }

float distance(const float* px, const Rgb& c) {
    const float dr = px[0] - c.r, dg = px[1] - c.g, db = px[2] - c.b;
    return std::sqrt(dr * dr + dg * dg + db * db);
}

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

float maxDifference(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height) return std::numeric_limits<float>::infinity();
    float worst = 0.0f;
    for (std::size_t i = 0; i < a.rgba.size(); ++i) {
        const float d = std::fabs(a.rgba[i] - b.rgba[i]);
        if (!(d <= worst)) worst = d;  // also catches NaN
    }
    return worst;
}

std::string savePicture(const std::string& name, const Image& img) {
    const std::string path = testsupport::outputDir() + "/" + name + ".png";
    testsupport::writePng(path, img);
    return path;
}

}  // namespace pixeltest
