// The contact sheet of --gallery: every style's tile in a grid, each with its
// name written underneath, on an opaque background.
#pragma once

#include "tools/render/Picture.h"

#include <string>

namespace render {

struct GalleryLayout {
    int columns = 0;
    int rows = 0;
    int tileWidth = 0;
    int tileHeight = 0;
    int labelHeight = 0;  // the band under each tile that holds its name
    int padding = 0;      // around and between the tiles
    int sheetWidth = 0;
    int sheetHeight = 0;
    // Top-left corner of tile i (row-major from the top left), y counted from the top.
    int tileX(int i) const { return padding + (i % columns) * (tileWidth + padding); }
    int tileY(int i) const { return padding + (i / columns) * (tileHeight + labelHeight + padding); }
};

GalleryLayout galleryLayout(int tiles, int tileWidth, int tileHeight);
// A sheet filled with the background colour.
Picture gallerySheet(const GalleryLayout& layout);
// Puts a rendered tile (premultiplied, bottom-up, tile-sized) over the
// background at its place, and its label in the band beneath.
void placeTile(Picture& sheet, const GalleryLayout& layout, int i, const Picture& tile, const std::string& label);

// Default tile size: the input's shape, at most 320 x 320, never enlarged.
void defaultTileSize(int inputWidth, int inputHeight, int& width, int& height);

}  // namespace render
