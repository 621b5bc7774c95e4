// Dither looks (modes 0, 1, 2 and 9): which palette level a cell gets, the
// ordered thresholds cell by cell, the lit square of the pixel gap, the
// transparent background and the kept reds.
#include "tests/pixel/PixelSupport.h"

#include <cmath>
#include <sstream>

namespace pixeltest {
namespace {

// The 8 x 8 Bayer index matrix, row 0 = the bottom grid row.
constexpr int kBayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
};
// Its even rows and columns: the 4 x 4 matrix.
constexpr int kBayer4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Every pixel of `img` shows kPalette[entry] at full alpha.
void expectAllEntry(const Image& img, int entry) {
    int wrong = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            if (paletteEntry(img.at(x, y)) != entry && wrong++ < 3)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is (" << img.at(x, y)[0] << ", " << img.at(x, y)[1]
                              << ", " << img.at(x, y)[2] << ", " << img.at(x, y)[3] << "), not entry " << entry;
    EXPECT_EQ(wrong, 0);
}

TEST(Posterize, UniformGreyRoundsToTheNearestLevel) {
    struct Case {
        int levels;
        float grey;
        int entry;
    };
    const Case cases[] = {
        {2, 0.0f, 0}, {2, 0.3f, 0}, {2, 0.49f, 0}, {2, 0.51f, 1}, {2, 0.8f, 1}, {2, 1.0f, 1},
        {3, 0.2f, 0}, {3, 0.3f, 1}, {3, 0.7f, 1}, {3, 0.8f, 2},  {3, 1.0f, 2},
        {4, 0.1f, 0}, {4, 0.2f, 1}, {4, 0.4f, 1}, {4, 0.6f, 2},  {4, 0.75f, 2}, {4, 0.9f, 3}, {4, 1.0f, 3},
    };
    EffectSession s(pictures::uniformGrey(16, 16, 0.0f));
    ASSERT_TRUE(s.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.levels << " levels, grey " << c.grey);
        useCustom(s, "Posterize", c.levels);
        s.replaceInput(pictures::uniformGrey(16, 16, c.grey));
        expectAllEntry(s.render(), c.entry);
    }
}

// "Original Colors": each channel is posterised on its own with the same threshold.
TEST(Posterize, OriginalColorsPosteriseEachChannel) {
    struct Case {
        int levels;
        Rgb expected;
    };
    const Case cases[] = {
        {2, {0.0f, 1.0f, 1.0f}},
        {3, {0.0f, 0.5f, 1.0f}},
        {4, {1.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f}},  // 0.6, 1.8, 2.4 thirds
    };
    EffectSession s(uniformColor(16, 16, {0.2f, 0.6f, 0.8f}));
    ASSERT_TRUE(s.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.levels << " levels");
        useCustom(s, "Posterize", c.levels);
        ASSERT_TRUE(s.setOption("Color Mode", "Original Colors"));
        const Image out = s.render();
        EXPECT_LE(distance(out.at(7, 7), c.expected), kExact);
        EXPECT_LE(maxDifference(out, pictures::uniform(16, 16, c.expected.r, c.expected.g, c.expected.b)),
                  kExact);
    }
}

// Black cells take entry 0 and white cells the top entry in the ordered
// dithers and in posterising, whatever the threshold of the cell.
TEST(OrderedDither, BlackAndWhiteCellsTakeTheEndLevels) {
    // 96 x 96 at resolution 24: 4-pixel cells, each one square of the checkerboard.
    const Image board = pictures::checkerboard(96, 96, 4);
    EffectSession s(board);
    ASSERT_TRUE(s.ok());
    for (const char* mode : {"Bayer 4x4", "Bayer 8x8", "Posterize"}) {
        for (int levels = 2; levels <= 4; ++levels) {
            SCOPED_TRACE(testing::Message() << mode << ", " << levels << " levels");
            useCustom(s, mode, levels);
            ASSERT_TRUE(s.set("Resolution", 24.0f));
            const Image out = s.render();
            int wrong = 0;
            for (int y = 0; y < 96; ++y)
                for (int x = 0; x < 96; ++x) {
                    const int expected = board.at(x, y)[0] > 0.5f ? levels - 1 : 0;
                    if (paletteEntry(out.at(x, y)) != expected) ++wrong;
                }
            EXPECT_EQ(wrong, 0);
        }
    }
}

// One cell per pixel on an 8 x 8 output. With 2 levels a cell is lit when its
// brightness reaches its threshold (M + 0.5) / 64, so a grey of (k + 1) / 64
// lights exactly the cells whose matrix entry M is at most k.
TEST(OrderedDither, Bayer8x8LightsCellsInMatrixOrder) {
    EffectSession s(pictures::uniformGrey(8, 8, 0.0f));
    ASSERT_TRUE(s.ok());
    useCustom(s, "Bayer 8x8", 2);
    for (int k = 0; k < 64; ++k) {
        s.replaceInput(pictures::uniformGrey(8, 8, static_cast<float>(k + 1) / 64.0f));
        const Image out = s.render();
        std::ostringstream wrong;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const int expected = kBayer8[y][x] <= k ? 1 : 0;
                if (paletteEntry(out.at(x, y)) != expected) wrong << " (" << x << ", " << y << ")";
            }
        EXPECT_EQ(wrong.str(), "") << "grey " << k + 1 << "/64: cells not at their level";
    }
}

// The 4 x 4 matrix with thresholds (M + 0.5) / 16, spread over the whole range:
// a grey of (k + 1) / 16 lights the cells with M at most k, repeated every 4 cells.
TEST(OrderedDither, Bayer4x4ThresholdsSpreadOverTheWholeRange) {
    EffectSession s(pictures::uniformGrey(8, 8, 0.0f));
    ASSERT_TRUE(s.ok());
    useCustom(s, "Bayer 4x4", 2);
    for (int k = 0; k < 16; ++k) {
        s.replaceInput(pictures::uniformGrey(8, 8, static_cast<float>(k + 1) / 16.0f));
        const Image out = s.render();
        std::ostringstream wrong;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const int expected = kBayer4[y % 4][x % 4] <= k ? 1 : 0;
                if (paletteEntry(out.at(x, y)) != expected) wrong << " (" << x << ", " << y << ")";
            }
        EXPECT_EQ(wrong.str(), "") << "grey " << k + 1 << "/16: cells not at their level";
    }
}

// A flat 0.5 grey lies halfway between entries 1 and 2 of four levels: half of
// every 4 x 4 block goes up, half stays.
TEST(OrderedDither, FlatMidGreyInBayer4x4LightsHalfTheCells) {
    EffectSession s(pictures::uniformGrey(8, 8, 0.5f));
    ASSERT_TRUE(s.ok());
    useCustom(s, "Bayer 4x4", 4);
    const Image out = s.render();
    for (int by = 0; by < 8; by += 4)
        for (int bx = 0; bx < 8; bx += 4) {
            int upper = 0, lower = 0;
            for (int y = by; y < by + 4; ++y)
                for (int x = bx; x < bx + 4; ++x) {
                    const int e = paletteEntry(out.at(x, y));
                    upper += e == 2;
                    lower += e == 1;
                    EXPECT_EQ(kBayer4[y % 4][x % 4] <= 7, e == 2) << "cell (" << x << ", " << y << ")";
                }
            EXPECT_EQ(upper, 8);
            EXPECT_EQ(lower, 8);
        }
}

// With a pixel gap the lit square is 1 - 0.6 gap cells wide, centred.
TEST(PixelGap, LitSquareOfTheDitherLooks) {
    struct Case {
        const char* mode;
        float gap;
        int side;  // pixels of a 20-pixel cell
    };
    const Case cases[] = {
        {"Posterize", 0.0f, 20}, {"Posterize", 0.5f, 14}, {"Posterize", 1.0f, 8},
        {"Bayer 8x8", 1.0f, 8},  {"Bayer 4x4", 1.0f, 8},  {"Blue Noise", 1.0f, 8},
    };
    EffectSession s(pictures::uniformGrey(kBigW, kBigH, 1.0f));
    ASSERT_TRUE(s.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << ", gap " << c.gap);
        useCustom(s, c.mode, 2);
        ASSERT_TRUE(s.set("Resolution", 24.0f));
        ASSERT_TRUE(s.set("Pixel Gap", c.gap));
        const Image out = s.render();
        // Cell (3, 12): its middle row and column.
        const int x0 = 3 * kBigCell, y0 = 12 * kBigCell;
        int across = 0, up = 0;
        for (int i = 0; i < kBigCell; ++i) {
            const int a = paletteEntry(out.at(x0 + i, y0 + kBigCell / 2));
            const int b = paletteEntry(out.at(x0 + kBigCell / 2, y0 + i));
            EXPECT_TRUE(a == 0 || a == 1) << "row pixel " << i;
            across += a == 1;
            up += b == 1;
        }
        EXPECT_EQ(across, c.side);
        EXPECT_EQ(up, c.side);
        const float lit = meanCoverage(out, 0, 0, kBigW, kBigH, kPalette[0], kPalette[1]);
        EXPECT_NEAR(lit, static_cast<float>(c.side * c.side) / (kBigCell * kBigCell), 1e-4f);
    }
}

// Cells 2.5 pixels wide put every fifth pixel centre exactly on a cell
// border; without a gap those pixels must stay lit like the rest.
TEST(PixelGap, NoGapLeavesNoLinesOnCellBorders) {
    EffectSession s(pictures::uniformGrey(40, 60, 1.0f));
    ASSERT_TRUE(s.ok());
    useCustom(s, "Posterize", 2);
    ASSERT_TRUE(s.set("Resolution", 24.0f));  // 24 rows of 2.5 pixels, 16 columns
    ASSERT_TRUE(s.set("Pixel Gap", 0.0f));
    expectAllEntry(s.render(), 1);
}

// Transparent background: entry 0 and the gap are cut out of a dither look;
// the cell's own coverage scales what stays.
TEST(TransparentBackground, DitherLooks) {
    struct Case {
        float grey, alpha, gap;
        bool transparent;
        float litAlpha;  // alpha of the lit square's pixels
        float gapAlpha;  // alpha of the gap's pixels (when there is a gap)
    };
    const Case cases[] = {
        {0.3f, 1.0f, 0.0f, true, 0.0f, 0.0f},   // entry 0 everywhere: nothing left
        {0.7f, 1.0f, 0.0f, true, 1.0f, 0.0f},   // entry 1: opaque
        {0.7f, 1.0f, 1.0f, true, 1.0f, 0.0f},   // the gap around the square is cut out
        {0.7f, 1.0f, 1.0f, false, 1.0f, 1.0f},  // without it the gap shows entry 0
        {0.3f, 1.0f, 0.0f, false, 1.0f, 1.0f},
        {0.7f, 0.5f, 1.0f, true, 0.5f, 0.0f},   // half-covered input: half alpha
        {0.7f, 0.5f, 1.0f, false, 0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "grey " << c.grey << " alpha " << c.alpha << " gap " << c.gap
                                        << (c.transparent ? " transparent" : " opaque"));
        EffectSession s(pictures::uniformGrey(kBigW, kBigH, c.grey, c.alpha));
        ASSERT_TRUE(s.ok());
        useCustom(s, "Posterize", 2);
        ASSERT_TRUE(s.set("Resolution", 24.0f));
        ASSERT_TRUE(s.set("Pixel Gap", c.gap));
        ASSERT_TRUE(s.set("Transparent BG", c.transparent ? 1.0f : 0.0f));
        const Image out = s.render();
        const int x0 = 3 * kBigCell, y0 = 12 * kBigCell;
        const Rgb& ink = kPalette[c.grey > 0.5f ? 1 : 0];
        const float* centre = out.at(x0 + 10, y0 + 10);
        const float* corner = out.at(x0 + 1, y0 + 1);
        EXPECT_NEAR(centre[3], c.litAlpha, c.litAlpha * kHalf + kExact);
        EXPECT_NEAR(corner[3], c.gap > 0.0f ? c.gapAlpha : c.litAlpha, kHalf);
        // Premultiplied: colour = straight colour x alpha.
        EXPECT_NEAR(centre[0], ink.r * centre[3], kExact);
        EXPECT_NEAR(centre[1], ink.g * centre[3], kExact);
        EXPECT_NEAR(centre[2], ink.b * centre[3], kExact);
        const Rgb& gapColor = c.gap > 0.0f ? kPalette[0] : ink;
        EXPECT_NEAR(corner[0], gapColor.r * corner[3], kExact);
        EXPECT_NEAR(corner[2], gapColor.b * corner[3], kExact);
    }
}

// In a pattern look everything outside the pattern is cut out: around a
// halftone dot alpha is 0, inside it 1, and its anti-aliased rim is partly
// transparent (colour premultiplied by that alpha).
TEST(TransparentBackground, HalftoneDots) {
    EffectSession s(pictures::uniformGrey(kBigW, kBigH, 0.3f));
    ASSERT_TRUE(s.ok());
    useCustom(s, "Halftone Dots", 2);
    ASSERT_TRUE(s.set("Resolution", 24.0f));
    ASSERT_TRUE(s.set("Transparent BG", 1.0f));
    const Image out = s.render();
    const int x0 = 3 * kBigCell, y0 = 12 * kBigCell;
    EXPECT_NEAR(out.at(x0 + 10, y0 + 10)[3], 1.0f, kExact);  // dot centre
    EXPECT_EQ(out.at(x0, y0)[3], 0.0f);                      // cell corner
    EXPECT_EQ(out.at(x0, y0)[0], 0.0f);
    int rim = 0;
    for (int y = y0; y < y0 + kBigCell; ++y)
        for (int x = x0; x < x0 + kBigCell; ++x) {
            const float* px = out.at(x, y);
            if (px[3] > 0.05f && px[3] < 0.95f) {
                ++rim;
                // Straight colour between background and ink, then times alpha.
                const float straight[4] = {px[0] / px[3], px[1] / px[3], px[2] / px[3], 1.0f};
                EXPECT_LE(offLine(straight, kPalette[0], kPalette[1]), 1e-3f);
            }
        }
    EXPECT_GT(rim, 8);
}

// "Palette + Keep Reds": a clearly red cell takes (0.95, 0.08, 0.16) scaled by
// 0.6 + 0.6 V in place of its palette ink, clamped to 1 at the output; grey and
// dark red cells keep their palette ink.
TEST(KeepReds, RedCellsKeepARedInk) {
    struct Case {
        Rgb input;
        Rgb expected;
    };
    const Case cases[] = {
        {{1.0f, 0.0f, 0.0f}, {1.0f, 0.096f, 0.192f}},  // 1.14 clamped
        {{0.5f, 0.0f, 0.0f}, {0.855f, 0.072f, 0.144f}},
        {{0.6f, 0.6f, 0.6f}, kPalette[1]},
        {{0.2f, 0.0f, 0.0f}, kPalette[0]},  // value below 0.25: not kept
    };
    EffectSession s(pictures::uniformGrey(16, 16, 0.0f));
    ASSERT_TRUE(s.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "input (" << c.input.r << ", " << c.input.g << ", " << c.input.b << ")");
        useCustom(s, "Posterize", 2);
        ASSERT_TRUE(s.setOption("Color Mode", "Palette + Keep Reds"));
        s.replaceInput(uniformColor(16, 16, c.input));
        const Image out = s.render();
        EXPECT_LE(distance(out.at(5, 9), c.expected), 1e-4f);
        EXPECT_LE(maxDifference(out, pictures::uniform(16, 16, c.expected.r, c.expected.g, c.expected.b)),
                  1e-4f);
    }
}

// The same in a pattern look: the ink of a halftone dot, not the background.
TEST(KeepReds, AlsoInPatternLooks) {
    EffectSession s(uniformColor(kBigW, kBigH, {1.0f, 0.0f, 0.0f}));
    ASSERT_TRUE(s.ok());
    useCustom(s, "Halftone Dots", 2);
    ASSERT_TRUE(s.set("Resolution", 24.0f));
    ASSERT_TRUE(s.setOption("Color Mode", "Palette + Keep Reds"));
    const Image out = s.render();
    const int x0 = 3 * kBigCell, y0 = 12 * kBigCell;
    EXPECT_LE(distance(out.at(x0 + 10, y0 + 10), {1.0f, 0.096f, 0.192f}), 1e-4f);  // dot centre
    EXPECT_LE(distance(out.at(x0, y0), kPalette[0]), 1e-4f);                      // background corner
}

}  // namespace
}  // namespace pixeltest
