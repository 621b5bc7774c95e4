// Cell grid sizing: "Resolution" sets the rows, the output's shape the
// columns; and the glyph atlas level that follows from it.
#include "dither/Rezodi.h"

#include <gtest/gtest.h>

namespace {

constexpr int32_t kBayer = rezodi::kBayer4x4;
constexpr int32_t kCharacters = rezodi::kCharacters;

TEST(GridSize, Cases) {
    struct Case {
        int32_t width, height;
        float resolution;
        int32_t mode;
        int32_t cols, rows;
    };
    const Case cases[] = {
        {1920, 1080, 150.0f, kBayer, 267, 150},  // 266.67 rounds up
        {1920, 1080, 150.0f, kCharacters, 430, 150},
        {640, 480, 150.0f, kBayer, 200, 150},
        {640, 480, 150.0f, kCharacters, 323, 150},
        {1080, 1920, 150.0f, kBayer, 84, 150},  // portrait
        {1920, 1080, 150.5f, kBayer, 268, 151},  // halves round away from zero
        {1920, 1080, 150.4f, kBayer, 267, 150},
        {100, 50, 150.0f, kBayer, 100, 50},      // one cell per output pixel
        {1920, 1080, 24.0f, kCharacters, 69, 24},
        {10, 1000, 24.0f, kBayer, 8, 24},        // at least 8 columns
        {1000, 10, 24.0f, kBayer, 1000, 10},     // the output's height wins over the resolution
        {5, 4, 24.0f, kBayer, 5, 4},             // below 8 pixels: one cell per pixel
        {3000, 2, 600.0f, kCharacters, 3000, 2},
        {1920, 1080, 600.0f, kBayer, 1067, 600},
        {1, 1, 150.0f, kCharacters, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " res " +
                     std::to_string(c.resolution) + " mode " + std::to_string(c.mode));
        const rezodi::Grid grid = rezodi::gridSize(c.width, c.height, c.resolution, c.mode);
        EXPECT_EQ(grid.cols, c.cols);
        EXPECT_EQ(grid.rows, c.rows);
    }
}

// Only "Characters" narrows the cells; every other mode keeps them square.
TEST(GridSize, OnlyCharactersNarrowsTheCells) {
    for (int32_t mode = 0; mode <= 9; ++mode) {
        const rezodi::Grid grid = rezodi::gridSize(640, 480, 150.0f, mode);
        EXPECT_EQ(grid.cols, mode == kCharacters ? 323 : 200) << "mode " << mode;
        EXPECT_EQ(grid.rows, 150) << "mode " << mode;
    }
}

// The atlas level: log2 of the atlas texels per output pixel on the axis
// that squeezes a glyph most (48-pixel glyph cells in a 768 x 288 atlas),
// exact at powers of two and linear in between.
TEST(AtlasLevel, Cases) {
    struct Case {
        const char* what;
        rezodi::Grid grid;
        int32_t width, height;
        float level;
    };
    const Case cases[] = {
        {"a glyph per 48 x 48 pixels", {40, 10}, 1920, 480, 0.0f},
        {"24-pixel cells", {80, 20}, 1920, 480, 1.0f},
        {"96-pixel cells, magnified", {20, 5}, 1920, 480, -1.0f},
        {"the narrower axis decides", {80, 10}, 1920, 480, 1.0f},
        {"16-pixel cells: 3 texels per pixel, 9 = 8 * 1.125", {120, 30}, 1920, 480, 1.5625f},
        {"1080p characters: 10.75 texels per pixel across", {430, 150}, 1920, 1080, 0.5f * (6.0f + 115.5625f / 64.0f - 1.0f)},
        {"no output", {40, 10}, 0, 0, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(rezodi::atlasLevel(c.grid, c.width, c.height, 768, 288), c.level) << c.what;
}

}  // namespace
