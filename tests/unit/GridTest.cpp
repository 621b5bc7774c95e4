// Cell grid sizing: "Resolution" sets the rows, the output's shape the columns.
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

}  // namespace
