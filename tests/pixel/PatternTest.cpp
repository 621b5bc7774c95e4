// Pattern looks (modes 3 to 8): the ink they use, the size of bars, lines,
// dots and stripes inside a cell, and the glyph the "Characters" look picks.
#include "tests/pixel/PixelSupport.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace pixeltest {
namespace {

const char* const kPatternModes[] = {"Waveform Lines", "Scan Lines", "Halftone Dots",
                                     "Characters",     "Crosshatch", "Diagonal Lines"};

// One grey per column of 20-pixel cells on the big-cell output.
const std::vector<float> kColumnGreys = {0.0f, 0.1f, 0.3f, 0.45f, 0.6f, 0.8f, 0.95f, 1.0f};

// The patterns draw ink on the entry-0 background; the ink is entry 1 below a
// brightness of 1/n, then one entry higher for every further 1/n (n = levels
// - 1), so entry 0 is never ink. Every pixel lies between background and the
// ink, and every grey bright enough to draw shows its ink. (Uniform pictures:
// "Characters" cuts a different grid from the other looks.)
TEST(PatternLooks, InkIsNeverPaletteEntryZero) {
    const float greys[] = {0.0f, 0.1f, 0.3f, 0.45f, 0.6f, 0.8f, 0.95f, 1.0f};
    // Ink entry per grey, for 2, 3 and 4 levels.
    const int inkFor[3][8] = {
        {1, 1, 1, 1, 1, 1, 1, 1},
        {1, 1, 1, 1, 2, 2, 2, 2},
        {1, 1, 1, 2, 2, 3, 3, 3},
    };
    constexpr int kW = 80, kH = 240;  // 10-pixel cells at resolution 24
    EffectSession s(pictures::uniformGrey(kW, kH, 0.0f));
    ASSERT_TRUE(s.ok());
    for (const char* mode : kPatternModes) {
        for (int levels = 2; levels <= 4; ++levels) {
            useCustom(s, mode, levels);
            ASSERT_TRUE(s.set("Resolution", 24.0f));
            for (std::size_t g = 0; g < 8; ++g) {
                SCOPED_TRACE(testing::Message() << mode << ", " << levels << " levels, grey " << greys[g]);
                s.replaceInput(pictures::uniformGrey(kW, kH, greys[g]));
                const Image out = s.render();
                const Rgb& ink = kPalette[static_cast<std::size_t>(inkFor[levels - 2][g])];
                float lowest = 0.0f, highest = 0.0f, worstOff = 0.0f;
                for (int y = 0; y < kH; ++y)
                    for (int x = 0; x < kW; ++x) {
                        const float t = coverage(out.at(x, y), kPalette[0], ink);
                        lowest = std::min(lowest, t);
                        highest = std::max(highest, t);
                        worstOff = std::max(worstOff, offLine(out.at(x, y), kPalette[0], ink));
                    }
                EXPECT_LE(worstOff, 1e-4f) << "a colour off the background-ink line";
                EXPECT_GE(lowest, -1e-4f);
                EXPECT_LE(highest, 1.0f + 1e-4f);
                // Glyphs in cells of 6 x 10 pixels come from a blurry mip level.
                if (greys[g] >= 0.3f) {
                    EXPECT_GT(highest, 0.5f) << "no ink drawn";
                }
            }
        }
    }
}

// Size of the pattern in a cell of a white picture at full pixel gap: bars and
// lines 0.3 of the cell, dots 0.36 of the cell in radius (area pi 0.36^2),
// stripes half the area.
TEST(PixelGap, PatternSizes) {
    struct Case {
        const char* mode;
        float gap;
        int across;  // covered pixels of the cell's middle row (-1: not checked)
        int up;      // ... of its middle column
        float area;  // mean coverage over the picture
        float areaTolerance;
    };
    const float dotArea = 3.14159265f * 0.36f * 0.36f;
    const Case cases[] = {
        {"Waveform Lines", 1.0f, 6, 20, 0.3f, 1e-4f},
        {"Waveform Lines", 0.0f, 20, 20, 1.0f, 1e-4f},
        {"Scan Lines", 1.0f, 20, 6, 0.3f, 1e-4f},
        {"Halftone Dots", 1.0f, 14, 14, dotArea, 0.03f * dotArea},
        {"Diagonal Lines", 1.0f, -1, -1, 0.5f, 0.01f},
    };
    EffectSession s(pictures::uniformGrey(kBigW, kBigH, 1.0f));
    ASSERT_TRUE(s.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << ", gap " << c.gap);
        useCustom(s, c.mode, 2);
        ASSERT_TRUE(s.set("Resolution", 24.0f));
        ASSERT_TRUE(s.set("Pixel Gap", c.gap));
        const Image out = s.render();
        const int x0 = 3 * kBigCell, y0 = 12 * kBigCell;
        int across = 0, up = 0;
        for (int i = 0; i < kBigCell; ++i) {
            across += coverage(out.at(x0 + i, y0 + kBigCell / 2), kPalette[0], kPalette[1]) > 0.5f;
            up += coverage(out.at(x0 + kBigCell / 2, y0 + i), kPalette[0], kPalette[1]) > 0.5f;
        }
        if (c.across >= 0) {
            EXPECT_EQ(across, c.across);
            EXPECT_EQ(up, c.up);
        }
        EXPECT_NEAR(meanCoverage(out, 0, 0, kBigW, kBigH, kPalette[0], kPalette[1]), c.area, c.areaTolerance);
    }
}

// "Characters" and "Crosshatch" have no use for the pixel gap.
TEST(PixelGap, IgnoredByCharactersAndCrosshatch) {
    EffectSession s(pictures::greyColumns(kBigW, kBigH, kColumnGreys, kBigCell));
    ASSERT_TRUE(s.ok());
    for (const char* mode : {"Characters", "Crosshatch"}) {
        SCOPED_TRACE(mode);
        useCustom(s, mode, 4);
        ASSERT_TRUE(s.set("Resolution", 24.0f));
        ASSERT_TRUE(s.set("Pixel Gap", 0.0f));
        const Image without = s.render();
        ASSERT_TRUE(s.set("Pixel Gap", 1.0f));
        EXPECT_EQ(maxDifference(s.render(), without), 0.0f);
    }
}

// The dot's area follows brightness: pi (0.72^2) L of the cell while the dot
// stays inside it, and growing up to a cell filled at full brightness.
TEST(HalftoneDots, AreaGrowsWithBrightness) {
    EffectSession s(pictures::uniformGrey(kBigW, kBigH, 0.0f));
    ASSERT_TRUE(s.ok());
    useCustom(s, "Halftone Dots", 2);
    ASSERT_TRUE(s.set("Resolution", 24.0f));
    float previous = 0.0f;
    for (float grey : {0.05f, 0.15f, 0.25f, 0.35f, 0.6f, 0.8f, 1.0f}) {
        SCOPED_TRACE(testing::Message() << "grey " << grey);
        s.replaceInput(pictures::uniformGrey(kBigW, kBigH, grey));
        const float area = meanCoverage(s.render(), 0, 0, kBigW, kBigH, kPalette[0], kPalette[1]);
        if (grey <= 0.35f) {
            // The anti-aliased rim adds a little: its outer half has the larger circumference.
            const float expected = 3.14159265f * 0.72f * 0.72f * grey;
            EXPECT_NEAR(area, expected, 0.03f * expected + 0.008f);
        }
        EXPECT_GT(area, previous + 0.02f);
        previous = area;
    }
    EXPECT_GT(previous, 0.97f);
}

// Cell pattern of the "Characters" look, compared with the atlas glyph it
// should show. Output 160 x 768 at resolution 24 with cells 0.62 as wide as
// tall: a grid of 8 x 24 cells of 20 x 32 pixels.
class Characters : public testing::Test {
protected:
    static constexpr int kW = 160, kH = 768, kCellW = 20, kCellH = 32, kRow = 12;

    // Coverage of the pixels of cell (col, kRow), row by row from the bottom.
    static std::vector<float> cellPattern(const Image& out, int col) {
        std::vector<float> p;
        for (int y = kRow * kCellH; y < (kRow + 1) * kCellH; ++y)
            for (int x = col * kCellW; x < (col + 1) * kCellW; ++x)
                p.push_back(coverage(out.at(x, y), kPalette[0], kPalette[1]));
        return p;
    }

    // The atlas glyph of `code` box-filtered onto a cell's pixels; `flip`
    // turns it upside down.
    static std::vector<float> glyphPattern(const Image& atlas, int code, bool flip = false) {
        const int column = code % 16, rowFromTop = code / 16;
        const int gx = column * 48, gy = (5 - rowFromTop) * 48;  // atlas rows are bottom-up
        std::vector<float> p;
        for (int py = 0; py < kCellH; ++py)
            for (int px = 0; px < kCellW; ++px) {
                float sum = 0.0f;
                for (int j = 0; j < 4; ++j)
                    for (int i = 0; i < 4; ++i) {
                        const int u = static_cast<int>((px + (i + 0.5f) / 4.0f) * 48.0f / kCellW);
                        int v = static_cast<int>((py + (j + 0.5f) / 4.0f) * 48.0f / kCellH);
                        if (flip) v = 47 - v;
                        sum += atlas.at(gx + u, gy + v)[0];
                    }
                p.push_back(sum / 16.0f);
            }
        return p;
    }

    static float correlation(const std::vector<float>& a, const std::vector<float>& b) {
        double ma = 0, mb = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            ma += a[i];
            mb += b[i];
        }
        ma /= static_cast<double>(a.size());
        mb /= static_cast<double>(b.size());
        double ab = 0, aa = 0, bb = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            ab += (a[i] - ma) * (b[i] - mb);
            aa += (a[i] - ma) * (a[i] - ma);
            bb += (b[i] - mb) * (b[i] - mb);
        }
        return aa > 0 && bb > 0 ? static_cast<float>(ab / std::sqrt(aa * bb)) : 0.0f;
    }

    static float mean(const std::vector<float>& a) {
        double s = 0;
        for (float v : a) s += v;
        return static_cast<float>(s / static_cast<double>(a.size()));
    }

    static float meanAbsDifference(const std::vector<float>& a, const std::vector<float>& b) {
        double s = 0;
        for (std::size_t i = 0; i < a.size(); ++i) s += std::fabs(a[i] - b[i]);
        return static_cast<float>(s / static_cast<double>(a.size()));
    }
};

// "Binary" is " 01": the space below brightness 0.25, "0" up to 0.75, "1" above.
TEST_F(Characters, BinaryPicksGlyphsByBrightness) {
    const std::vector<float> greys = {0.1f, 0.2f, 0.3f, 0.5f, 0.7f, 0.8f, 0.95f, 1.0f};
    EffectSession s(pictures::greyColumns(kW, kH, greys, kCellW));
    ASSERT_TRUE(s.ok());
    useCustom(s, "Characters", 2);
    ASSERT_TRUE(s.set("Resolution", 24.0f));
    ASSERT_TRUE(s.setOption("Character Set", "Binary"));
    const Image out = s.render();

    Image atlas;
    ASSERT_TRUE(hostkit::readPng(std::string(REZODI_SOURCE_DIR) + "/dither/glyph_atlas.png", atlas));
    ASSERT_EQ(atlas.width, 768);
    ASSERT_EQ(atlas.height, 288);
    const std::vector<float> zero = glyphPattern(atlas, 16), one = glyphPattern(atlas, 17);

    std::vector<std::vector<float>> cells;
    for (int col = 0; col < 8; ++col) cells.push_back(cellPattern(out, col));

    // The space: nothing drawn (the coarser mip levels reach a trace of the
    // neighbouring atlas glyphs at the cell's edge, nothing more).
    for (int col : {0, 1}) {
        EXPECT_LT(*std::max_element(cells[col].begin(), cells[col].end()), 0.06f) << "column " << col;
        EXPECT_LT(mean(cells[col]), 0.005f) << "column " << col;
    }
    // One glyph per brightness band: the cells of a band are alike.
    for (int col : {3, 4}) EXPECT_LT(meanAbsDifference(cells[col], cells[2]), 1e-4f) << "column " << col;
    for (int col : {6, 7}) EXPECT_LT(meanAbsDifference(cells[col], cells[5]), 1e-4f) << "column " << col;
    EXPECT_GT(meanAbsDifference(cells[2], cells[5]), 0.1f) << "\"0\" and \"1\" look the same";

    // And the glyphs are the atlas's "0" and "1", upright.
    const float zeroAsZero = correlation(cells[2], zero), zeroAsOne = correlation(cells[2], one);
    const float oneAsOne = correlation(cells[5], one), oneAsZero = correlation(cells[5], zero);
    EXPECT_GT(zeroAsZero, 0.85f);
    EXPECT_GT(oneAsOne, 0.85f);
    EXPECT_GT(zeroAsZero, zeroAsOne + 0.1f);
    EXPECT_GT(oneAsOne, oneAsZero + 0.1f);
    EXPECT_GT(oneAsOne, correlation(cells[5], glyphPattern(atlas, 17, true)) + 0.1f) << "glyph upside down";
    EXPECT_NEAR(mean(cells[2]), mean(zero), 0.05f);
    EXPECT_NEAR(mean(cells[5]), mean(one), 0.05f);
    if (HasFailure()) ADD_FAILURE() << "picture: " << savePicture("characters_binary", out);
}

// Cells 33 pixels tall, so every other row border falls inside a 2 x 2 pixel
// quad: the glyph position jumps there, and a level of detail taken from that
// jump would paint a grey seam. Blank cells stay blank up to their borders
// (but for the trace of the neighbouring atlas glyph that the mip levels hold).
TEST_F(Characters, BlankCellsHaveNoSeams) {
    EffectSession s(pictures::uniformGrey(160, 792, 0.1f));
    ASSERT_TRUE(s.ok());
    useCustom(s, "Characters", 2);
    ASSERT_TRUE(s.set("Resolution", 24.0f));
    ASSERT_TRUE(s.setOption("Character Set", "Binary"));
    const Image out = s.render();
    float most = 0.0f;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) most = std::max(most, coverage(out.at(x, y), kPalette[0], kPalette[1]));
    EXPECT_LT(most, 0.06f);
}

// One cell per pixel on a power-of-two output: every pixel sits exactly at its
// cell's centre, so the dot's distance is 0 across each pixel quad and the
// anti-aliasing width vanishes. The edge is then hard, never undefined: every
// pixel is background or ink, and a lit cell is ink.
TEST(HalftoneDots, ZeroWidthEdgeIsHard) {
    EffectSession s(pictures::uniformGrey(64, 32, 0.0f));
    ASSERT_TRUE(s.ok());
    useCustom(s, "Halftone Dots", 2);
    ASSERT_TRUE(s.set("Resolution", 150.0f));
    for (float grey : {0.0f, 0.5f}) {
        SCOPED_TRACE(testing::Message() << "grey " << grey);
        s.replaceInput(pictures::uniformGrey(64, 32, grey));
        const Image out = s.render();
        ASSERT_TRUE(allFinite(out));
        int neither = 0, ink = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x) {
                const int e = paletteEntry(out.at(x, y));
                neither += e != 0 && e != 1;
                ink += e == 1;
            }
        EXPECT_EQ(neither, 0);
        if (grey > 0.0f) {
            EXPECT_EQ(ink, 64 * 32);
        }
    }
}

}  // namespace
}  // namespace pixeltest
