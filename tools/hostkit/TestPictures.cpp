/*
 * Builds each test picture by running a small per-pixel function over every column and row, or by
 * filling the float array directly. Formulas that think in floats go through filled; those that
 * must land on 8-bit values go through filledFromBytes, which collects bytes first and converts
 * the whole buffer once. Nothing is shared between calls and there is no random state: texture
 * comes from hashing the coordinates. Row 0 is the bottom row throughout. Where one shape covers
 * another, the later assignment in the pixel function wins, so the order of those steps is part of
 * the picture.
 */
#include "tools/hostkit/TestPictures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>

namespace hostkit::pictures {

namespace {

// Integer hash to 0..1, for repeatable texture in the stand-in photograph.
float noise(int x, int y) {
    // Unsigned arithmetic wraps by definition, so the products may overflow and still give the
    // same hash on every machine.
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    // Only the low 16 bits are kept; a float holds them exactly, and both 0 and 1 can occur.
    return static_cast<float>(h & 0xFFFFu) / 65535.0f;
}

float mixf(float a, float b, float t) { return a + (b - a) * t; }

struct Rgba {
    float r, g, b, a;
};

// A w x h picture whose pixel (x, y) is pixel(x, y).
template <class PixelAt>
Image filled(int w, int h, PixelAt pixel) {
    Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgba p = pixel(x, y);
            float* px = img.at(x, y);
            px[0] = p.r;
            px[1] = p.g;
            px[2] = p.b;
            px[3] = p.a;
        }
    return img;
}

// The same from 8-bit values: pixel(x, y, p) writes the four bytes p[0..3].
template <class BytesAt>
Image filledFromBytes(int w, int h, BytesAt pixel) {
    // Four bytes per pixel, rows packed without padding, so pixel (x, y) starts at (y * w + x) *
    // 4. The casts make the product size_t rather than int.
    std::vector<uint8_t> bytes(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixel(x, y, &bytes[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4]);
    return fromBytes(bytes.data(), w, h);
}

}  // namespace

Image uniform(int w, int h, float r, float g, float b, float a) {
    Image img(w, h);
    for (size_t i = 0; i < img.rgba.size(); i += 4) {
        img.rgba[i] = r;
        img.rgba[i + 1] = g;
        img.rgba[i + 2] = b;
        img.rgba[i + 3] = a;
    }
    return img;
}

Image uniformGrey(int w, int h, float value, float alpha) {
    return premultiplied(uniform(w, h, value, value, value, alpha));
}

Image checkerboard(int w, int h, int square) {
    return filled(w, h, [&](int x, int y) {
        // Adding the two square indices alternates the colour in both directions. With square = 2,
        // pixel (1, 0) gives 0 + 0 and is white, (2, 0) gives 1 + 0 and is black, (2, 2) gives 1 +
        // 1 and is white again. square must not be 0.
        const float v = ((x / square + y / square) % 2 == 0) ? 1.0f : 0.0f;
        return Rgba{v, v, v, 1.0f};
    });
}

Image whiteRectangleOnBlack(int w, int h, int x0, int y0, int x1, int y1) {
    return filled(w, h, [&](int x, int y) {
        const float v = x >= x0 && x < x1 && y >= y0 && y < y1 ? 1.0f : 0.0f;
        return Rgba{v, v, v, 1.0f};
    });
}

Image greyRampUp(int w, int h) {
    return filled(w, h, [&](int, int y) {
        // Dividing by h - 1 puts exactly 1 in the top row: for h = 5 the rows are 0, 0.25, 0.5,
        // 0.75 and 1. h must be at least 2.
        const float v = static_cast<float>(y) / static_cast<float>(h - 1);
        return Rgba{v, v, v, 1.0f};
    });
}

Image greyColumns(int w, int h, const std::vector<float>& greys, int columnWidth) {
    return filled(w, h, [&](int x, int) {
        // greys needs an entry for a cut-off last column too: w = 10 with columnWidth = 4 reads
        // indices 0, 1 and 2.
        const float v = greys[static_cast<size_t>(x / columnWidth)];
        return Rgba{v, v, v, 1.0f};
    });
}

Image positionRamps(int w, int h) {
    return filled(w, h, [&](int x, int y) {
        return Rgba{1.0f, 0.1f + 0.65f * (static_cast<float>(x) + 0.5f) / static_cast<float>(w),
                    0.1f + 0.65f * (static_cast<float>(y) + 0.5f) / static_cast<float>(h), 1.0f};
    });
}

Image busyTranslucent(int w, int h) {
    return filled(w, h, [&](int x, int y) {
        // The remainder runs from 0 to 10, so alpha takes eleven levels from 0.25 to 1. Colour
        // factors are at most 1 before the multiplication by alpha, which keeps each channel at or
        // below alpha.
        const float a = 0.25f + 0.75f * static_cast<float>((x * 7 + y * 3) % 11) / 10.0f;
        return Rgba{a * static_cast<float>((x * 37 + y * 11) % 97) / 96.0f,
                    a * static_cast<float>((x * 13 + y * 29) % 89) / 88.0f,
                    a * static_cast<float>(x + y) / static_cast<float>(w + h), a};
    });
}

Image scrambled(int w, int h) {
    Image img(w, h);
    // One pixel to the right adds 4 * 37 = 148, or 47 modulo 101, so a colour channel jumps by
    // 0.47 up or 0.54 down.
    for (size_t i = 0; i < img.rgba.size(); ++i)
        img.rgba[i] = (i % 4 == 3) ? 1.0f : static_cast<float>((i * 37) % 101) / 100.0f;
    return img;
}

Image rampsWithTranslucentBands(int w, int h) {
    return filled(w, h, [&](int x, int y) {
        const float v = static_cast<float>(x) / static_cast<float>(w - 1);
        const float hue = static_cast<float>(y) / static_cast<float>(h - 1);
        // The block sum is constant along diagonals of 8-pixel blocks, and every third diagonal is
        // half transparent.
        const float a = (x / 8 + y / 8) % 3 == 0 ? 0.5f : 1.0f;
        return Rgba{v * a, v * (1.0f - hue) * a, v * hue * 0.5f * a, a};
    });
}

Image rampsOn8BitValues(int w, int h, bool alphaThirds) {
    // Snaps to the nearest multiple of 1/255: 0.85 becomes 217/255 and 0.2 becomes 51/255.
    const auto on8Bits = [](float v) { return std::round(v * 255.0f) / 255.0f; };
    return filled(w, h, [&](int x, int y) {
        const float a = !alphaThirds ? 1.0f : x < w / 3 ? 0.0f : x < 2 * w / 3 ? 128 / 255.0f : 1.0f;
        return Rgba{on8Bits(static_cast<float>(x) / static_cast<float>(w - 1)),
                    on8Bits(static_cast<float>(y) / static_cast<float>(h - 1)),
                    on8Bits((x / 8 + y / 8) % 2 ? 0.85f : 0.2f), on8Bits(a)};
    });
}

Image detailInEveryChannel(int w, int h, int seed) {
    return filledFromBytes(w, h, [&](int x, int y, uint8_t* p) {
        const unsigned hash = (static_cast<unsigned>(x) * 73856093u) ^ (static_cast<unsigned>(y) * 19349663u) ^
                              (static_cast<unsigned>(seed) * 83492791u);
        // A picture one pixel wide would divide by zero here, so it gets the middle value 128; the
        // next line does the same for the height.
        p[0] = static_cast<uint8_t>(w > 1 ? 255 * x / (w - 1) : 128);
        p[1] = static_cast<uint8_t>(h > 1 ? 255 * y / (h - 1) : 128);
        p[2] = static_cast<uint8_t>(hash >> 7);
        p[3] = 255;
    });
}

Image rampsCheckerAndDisc(int w, int h) {
    return filledFromBytes(w, h, [&](int x, int y, uint8_t* px) {
        px[0] = static_cast<uint8_t>(x * 255 / (w - 1));
        px[1] = static_cast<uint8_t>(y * 255 / (h - 1));
        px[2] = static_cast<uint8_t>(255 - (x + y) * 255 / (w + h - 2));
        // These bounds are fixed pixels, not fractions of the size, so a smaller picture cuts the
        // shapes off. The first square, at (20, 20), has 2 + 2 = 4, even, and is dark.
        if (x >= 20 && x < 120 && y >= 20 && y < 90) {
            const bool dark = ((x / 10) + (y / 10)) % 2 == 0;
            px[0] = px[1] = px[2] = dark ? 24 : 232;
        }
        const int dx = x - 230, dy = y - 120;
        // Comparing squares avoids a square root. The strict test leaves out distance 55 itself,
        // so the disc spans columns 176 to 284 and rows 66 to 174, clear of the checker.
        if (dx * dx + dy * dy < 55 * 55) {
            px[0] = 250;
            px[1] = 200;
            px[2] = 40;
        }
        px[3] = 255;
    });
}

Image wavesBlocksAndFadingEdge(int w, int h) {
    // Worked out in double and rounded to bytes once, so the values do not
    // depend on float rounding.
    const auto byte = [](double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    return filledFromBytes(w, h, [&](int x, int y, uint8_t* p) {
        const double u = (x + 0.5) / w, v = (y + 0.5) / h;
        double r = 0.5 + 0.5 * std::sin(u * 9.0 + v * 3.0);
        double g = 0.5 + 0.5 * std::sin(v * 7.0 - u * 2.0 + 1.0);
        double b = 0.5 + 0.5 * std::cos((u - 0.5) * (v - 0.5) * 40.0);
        // u * 6 makes six equal periods across the width, and a block fills the first 35 % of
        // each.
        const bool block = std::fmod(u * 6.0, 1.0) < 0.35 && v > 0.55 && v < 0.8;
        if (block) r = g = b = 0.95;
        if (u > 0.45 && u < 0.55 && v > 0.2 && v < 0.35) r = 0.9, g = 0.05, b = 0.1;
        // Alpha reaches 1 at 12 % of the width. At w = 100 the first column has u = 0.005, so
        // alpha is about 0.042 and is stored as 11.
        const double a = std::clamp(u / 0.12, 0.0, 1.0);
        // Colour is multiplied by alpha before rounding; since rounding keeps order, no colour
        // byte can exceed the alpha byte.
        p[0] = byte(r * a);
        p[1] = byte(g * a);
        p[2] = byte(b * a);
        p[3] = byte(a);
    });
}

Image photoStandIn(int w, int h) {
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    return filled(w, h, [&](int x, int y) {
        const float u = (static_cast<float>(x) + 0.5f) / fw;
        const float v = (static_cast<float>(y) + 0.5f) / fh;  // 0 at the bottom
        float r, g, b;
        if (v > 0.45f) {  // sky, lighter towards the top
            const float t = (v - 0.45f) / 0.55f;
            r = mixf(0.35f, 0.85f, t);
            g = mixf(0.55f, 0.92f, t);
            b = mixf(0.90f, 1.00f, t);
        } else {  // textured ground, darker towards the bottom
            // Halving the coordinates gives each 2 x 2 pixel block one noise value, and n runs
            // from 0.7 to 1.3.
            const float n = 0.7f + 0.6f * noise(x / 2, y / 2);
            const float shade = 0.6f + 0.8f * v;
            r = 0.15f * n * shade;
            g = 0.45f * n * shade;
            b = 0.12f * n * shade;
        }
        // Scaling the horizontal distance measures it in picture heights, so discs stay round. At
        // 320 x 200 the radius 0.12 is 24 pixels in both directions.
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
        return Rgba{r, g, b, 1.0f};
    });
}

Image samplePhoto(const std::string& folder, int w, int h) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_directory(folder, ec)) {
        std::vector<fs::path> pngs;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.path().extension() == ".png") pngs.push_back(entry.path());
        std::sort(pngs.begin(), pngs.end());
        Image photo;
        if (!pngs.empty() && readPng(pngs.front().string(), photo)) return photo;
    }
    return photoStandIn(w, h);
}

}  // namespace hostkit::pictures
