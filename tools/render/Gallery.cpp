/*
 * Lays out and paints a contact sheet on the CPU. galleryLayout fixes the geometry, gallerySheet
 * makes the opaque background from it, and placeTile then blends one tile and draws its label; the
 * same layout must be used for both. Positions are counted from the top while Picture rows run
 * from the bottom, so pixel writes flip y.
 */
#include "tools/render/Gallery.h"

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include <stb_easy_font.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace render {

namespace {

constexpr uint8_t kBackground[3] = {24, 24, 28};
constexpr uint8_t kLabelText[3] = {235, 235, 235};
constexpr int kFontLine = 12;  // stb_easy_font's line height in font units

// Font scale for labels: big enough to read, small enough to fit the tile.
int labelScale(int tileWidth) { return tileWidth >= 200 ? 2 : 1; }

// Fills a half-open rectangle, x1 and yTop1 excluded, after clipping it to the sheet; an empty or
// inverted one draws nothing.
void fillRect(Picture& sheet, int x0, int yTop0, int x1, int yTop1, const uint8_t rgb[3]) {
    x0 = std::max(x0, 0);
    yTop0 = std::max(yTop0, 0);
    x1 = std::min(x1, sheet.width);
    yTop1 = std::min(yTop1, sheet.height);
    for (int yt = yTop0; yt < yTop1; ++yt) {
        uint8_t* p = sheet.row(sheet.height - 1 - yt) + static_cast<size_t>(x0) * 4;
        for (int x = x0; x < x1; ++x, p += 4) {
            p[0] = rgb[0];
            p[1] = rgb[1];
            p[2] = rgb[2];
            p[3] = 255;
        }
    }
}

// Rasterises text with stb_easy_font's quads, scaled, clipped to maxWidth.
void drawText(Picture& sheet, int x, int yTop, int maxWidth, int scale, std::string text) {
    // Where char is signed, bytes above 127 are negative and fail the first test. A two-byte UTF-8
    // letter becomes two question marks, and a newline becomes one, which keeps the label on one
    // line.
    for (char& ch : text)
        if (ch < 32 || ch > 126) ch = '?';  // the font covers printable ASCII only
    // Shorten with an ellipsis until it fits.
    while (text.size() > 1 && stb_easy_font_width(text.data()) * scale > maxWidth) {
        // Each pass costs one character and leaves a single dot: "Watercolour" becomes
        // "Watercolo.", then "Watercol.".
        text.pop_back();
        while (text.size() > 1 && text.back() == '.') text.pop_back();
        text.back() = '.';
    }
    // 4 vertices of 16 bytes per quad; floats keep the buffer aligned for the font's writes.
    std::vector<float> buffer(text.size() * 300);
    const int quads = stb_easy_font_print(0, 0, text.data(), nullptr, buffer.data(),
                                          static_cast<int>(buffer.size() * sizeof(float)));
    for (int q = 0; q < quads; ++q) {
        const float* v = &buffer[static_cast<size_t>(q) * 16];  // vertex 0 at v[0..1], vertex 2 at v[8..9]
        const int qx0 = x + static_cast<int>(std::lround(v[0] * scale));
        const int qy0 = yTop + static_cast<int>(std::lround(v[1] * scale));
        const int qx1 = x + static_cast<int>(std::lround(v[8] * scale));
        const int qy1 = yTop + static_cast<int>(std::lround(v[9] * scale));
        // Only the right edge needs limiting to the label's width: a quad that starts beyond it
        // ends up inverted, and fillRect skips it.
        fillRect(sheet, qx0, qy0, std::min(qx1, x + maxWidth), qy1, kLabelText);
    }
}

}  // namespace

// One factor scales both sides, so the shape is kept: 1920 x 1080 gives 320 x 180. The floor of 1
// matters for extreme shapes, as 10000 x 10 would round to a height of 0.
void defaultTileSize(int inputWidth, int inputHeight, int& width, int& height) {
    const double fit = std::min({1.0, 320.0 / inputWidth, 320.0 / inputHeight});
    width = std::max(1, static_cast<int>(std::lround(inputWidth * fit)));
    height = std::max(1, static_cast<int>(std::lround(inputHeight * fit)));
}

GalleryLayout galleryLayout(int tiles, int tileWidth, int tileHeight) {
    GalleryLayout l;
    l.columns = std::min(tiles, 6);
    // Rounds up, so 14 tiles in 6 columns take 3 rows. tiles must be at least 1, because columns
    // is the divisor.
    l.rows = (tiles + l.columns - 1) / l.columns;
    l.tileWidth = tileWidth;
    l.tileHeight = tileHeight;
    // Of the 6 spare pixels, placeTile leaves 4 above the text, so 2 remain below it.
    l.labelHeight = kFontLine * labelScale(tileWidth) + 6;
    l.padding = 8;
    l.sheetWidth = l.columns * (tileWidth + l.padding) + l.padding;
    l.sheetHeight = l.rows * (tileHeight + l.labelHeight + l.padding) + l.padding;
    return l;
}

Picture gallerySheet(const GalleryLayout& layout) {
    Picture sheet(layout.sheetWidth, layout.sheetHeight);
    fillRect(sheet, 0, 0, sheet.width, sheet.height, kBackground);
    return sheet;
}

void placeTile(Picture& sheet, const GalleryLayout& layout, int i, const Picture& tile, const std::string& label) {
    const int x0 = layout.tileX(i);
    const int yTop0 = layout.tileY(i);
    for (int y = 0; y < tile.height; ++y) {
        // Tile rows run bottom-up too, so row 0 lands on the tile's lowest line. These writes are
        // not clipped: the tile must have the size the layout was made for.
        const int yt = yTop0 + (tile.height - 1 - y);
        uint8_t* dst = sheet.row(sheet.height - 1 - yt) + static_cast<size_t>(x0) * 4;
        const uint8_t* src = tile.row(y);
        for (int x = 0; x < tile.width; ++x, dst += 4, src += 4) {
            // Premultiplied "over": a transparent tile shows the background.
            const unsigned keep = 255u - src[3];
            // Adding 127 rounds the division to nearest. A source of 100 with alpha 128 over 24
            // gives 100 + (24 * 127 + 127) / 255 = 112. The cap catches colours larger than their
            // alpha allows.
            for (int c = 0; c < 3; ++c) dst[c] = static_cast<uint8_t>(std::min(255u, src[c] + (dst[c] * keep + 127) / 255));
            dst[3] = 255;
        }
    }
    const int scale = labelScale(layout.tileWidth);
    drawText(sheet, x0 + 2, yTop0 + tile.height + 4, layout.tileWidth - 4, scale, label);
}

}  // namespace render
