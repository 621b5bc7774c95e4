// Generates the glyph atlas of the "Characters" look: a 768 x 288 one-channel
// PNG holding 16 x 6 cells of 48 x 48 pixels, cell i showing the glyph of ASCII
// 32 + i (cell 95 holds an extra glyph that no ramp uses). The font is our own
// blocky 8 x 8 design, stored below as bit patterns and enlarged with exact area
// coverage, so the output is the same bytes on every run.
//
// Usage: make_atlas OUTPUT.png

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// Only the PNG-to-memory path of stb_image_write is needed; keep its symbols
// private to this program.
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace {

// Codes fill the sheet from left to right and then downwards: a code's column is code % 16 and its
// row code / 16. Whoever reads the atlas has to use the same split, so changing this number moves
// nearly every glyph.
constexpr int kColumns = 16;
// Six rows of sixteen give 96 cells, just enough for ASCII 32 to 127.
constexpr int kRows = 6;
// In output pixels. It can shrink to 46 before the assertion below stops the build, because the
// enlarged glyph and its first margin take 92 half pixels.
constexpr int kCellSize = 48;
// Also the declared length of kFont. An extra glyph there fails to compile, but a missing one
// would only leave an all-zero, blank cell at the end, so the table and this count have to be kept
// in step by hand.
constexpr int kGlyphCount = kColumns * kRows;
// One byte per pixel makes this the length of a row in bytes as well, and it serves as the row
// stride both when drawing and when encoding.
constexpr int kWidth = kColumns * kCellSize;
constexpr int kHeight = kRows * kCellSize;

// The 8 x 8 design is drawn 44 x 44 pixels large (5.5 pixels per design pixel)
// from 2 pixels inside the cell's left and top edges. In half pixels every design
// pixel is 11 units wide, so each output pixel is covered by a whole number of
// quarter pixels and the coverage below is exact rather than sampled.
constexpr int kDesignSize = 8;
// Two output pixels, written as pixels times two because positions inside a cell are counted in
// half pixels from here on.
constexpr int kMarginHalf = 2 * 2;
// An odd width, so edges between design pixels alternate between the middle of an output pixel and
// its border. Column 0 covers half pixels 4 to 14 and ends halfway through output pixel 7; column
// 1 covers 15 to 25 and ends exactly where pixel 13 begins. Those halfway edges are where the grey
// values come from.
constexpr int kHalfPerDesign = 11;
// 8 * 11 = 88 half pixels, the 44 output pixels of a whole glyph.
constexpr int kDesignHalf = kDesignSize * kHalfPerDesign;
// At present 4 + 88 = 92 against 96, which leaves 4 half pixels, the same 2-pixel margin, on the
// right and at the bottom. The glyph therefore sits centred in its cell, and the check guards
// against one running into its neighbour when a size is changed.
static_assert(kMarginHalf + kDesignHalf <= 2 * kCellSize, "an enlarged glyph must stay inside its cell");

// One glyph: row 0 is the top row, the most significant bit the leftmost pixel.
// Capitals and digits use rows 0..6, lower case has its x-height in rows 2..6 and
// descenders reach row 7; most glyphs keep to columns 1..5, leaving a gap when
// cells are drawn side by side.
using Glyph = std::array<std::uint8_t, kDesignSize>;

// Indexed by glyph code (ASCII code minus 32).
const Glyph kFont[kGlyphCount] = {
    // 0: space
    {0b00000000,
     0b00000000,
     0b00000000,
     0b00000000,
     0b00000000,
     0b00000000,
     0b00000000,
     0b00000000},
    // 1: '!'
    {0b00010000,
     0b00010000,
     0b00010000,
     0b00010000,
     0b00010000,
     0b00000000,
     0b00010000,
     0b00000000},
    // 2: '"'
    {0b00101000,
     0b00101000,
     0b00000000,
     0b00000000,
     0b00000000,
     0b00000000,
     0b00000000,
     0b00000000},
    // 3: '#'
    {0b00101000,
     0b00101000,
     0b01111100,
     0b00101000,
     0b01111100,
     0b00101000,
     0b00101000,
     0b00000000},
    // 4: '$'
    {0b00010000,
     0b00111100,
     0b01010000,
     0b00111000,
     0b00010100,
     0b01111000,
     0b00010000,
     0b00000000},
    // 5: '%'
    {0b01100000,
     0b01100100,
     0b00001000,
     0b00010000,
     0b00100000,
     0b01001100,
     0b00001100,
     0b00000000},
    // 6: '&'
    {0b00110000,
     0b01001000,
     0b01010000,
     0b00100000,
     0b01010100,
     0b01001000,
     0b00110100,
     0b00000000},
    // 7: apostrophe
    {0b00010000,
     0b00010000,
     0b00000000,
     0b00000000,
     0b00000000,
     0b00000000,
     0b00000000,
     0b00000000},
    // 8: '('
    {0b00001000,
     0b00010000,
     0b00100000,
     0b00100000,
     0b00100000,
     0b00010000,
     0b00001000,
     0b00000000},
    // 9: ')'
    {0b00100000,
     0b00010000,
     0b00001000,
     0b00001000,
     0b00001000,
     0b00010000,
     0b00100000,
     0b00000000},
    // 10: '*'
    {0b00000000,
     0b00010000,
     0b01010100,
     0b00111000,
     0b01010100,
     0b00010000,
     0b00000000,
     0b00000000},
    // 11: '+'
    {0b00000000,
     0b00010000,
     0b00010000,
     0b01111100,
     0b00010000,
     0b00010000,
     0b00000000,
     0b00000000},
    // 12: ','
    {0b00000000,
     0b00000000,
     0b00000000,
     0b00000000,
     0b00000000,
     0b00000000,
     0b00010000,
     0b00100000},
    // 13: '-'
    {0b00000000,
     0b00000000,
     0b00000000,
     0b01111100,
     0b00000000,
     0b00000000,
     0b00000000,
     0b00000000},
    // 14: '.'
    {0b00000000,
     0b00000000,
     0b00000000,
     0b00000000,
     0b00000000,
     0b00000000,
     0b00010000,
     0b00000000},
    // 15: '/'
    {0b00000100,
     0b00000100,
     0b00001000,
     0b00010000,
     0b00100000,
     0b01000000,
     0b01000000,
     0b00000000},
    // 16: '0'
    {0b00111000,
     0b01000100,
     0b01001100,
     0b01010100,
     0b01100100,
     0b01000100,
     0b00111000,
     0b00000000},
    // 17: '1'
    {0b00010000,
     0b00110000,
     0b00010000,
     0b00010000,
     0b00010000,
     0b00010000,
     0b00111000,
     0b00000000},
    // 18: '2'
    {0b00111000,
     0b01000100,
     0b00000100,
     0b00001000,
     0b00010000,
     0b00100000,
     0b01111100,
     0b00000000},
    // 19: '3'
    {0b00111000,
     0b01000100,
     0b00000100,
     0b00011000,
     0b00000100,
     0b01000100,
     0b00111000,
     0b00000000},
    // 20: '4'
    {0b00001000,
     0b00011000,
     0b00101000,
     0b01001000,
     0b01111100,
     0b00001000,
     0b00001000,
     0b00000000},
    // 21: '5'
    {0b01111100,
     0b01000000,
     0b01111000,
     0b00000100,
     0b00000100,
     0b01000100,
     0b00111000,
     0b00000000},
    // 22: '6'
    {0b00011000,
     0b00100000,
     0b01000000,
     0b01111000,
     0b01000100,
     0b01000100,
     0b00111000,
     0b00000000},
    // 23: '7'
    {0b01111100,
     0b00000100,
     0b00001000,
     0b00010000,
     0b00100000,
     0b00100000,
     0b00100000,
     0b00000000},
    // 24: '8'
    {0b00111000,
     0b01000100,
     0b01000100,
     0b00111000,
     0b01000100,
     0b01000100,
     0b00111000,
     0b00000000},
    // 25: '9'
    {0b00111000,
     0b01000100,
     0b01000100,
     0b00111100,
     0b00000100,
     0b00001000,
     0b00110000,
     0b00000000},
    // 26: ':'
    {0b00000000,
     0b00000000,
     0b00010000,
     0b00000000,
     0b00000000,
     0b00000000,
     0b00010000,
     0b00000000},
    // 27: ';'
    {0b00000000,
     0b00000000,
     0b00010000,
     0b00000000,
     0b00000000,
     0b00000000,
     0b00010000,
     0b00100000},
    // 28: '<'
    {0b00001000,
     0b00010000,
     0b00100000,
     0b01000000,
     0b00100000,
     0b00010000,
     0b00001000,
     0b00000000},
    // 29: '='
    {0b00000000,
     0b00000000,
     0b01111100,
     0b00000000,
     0b01111100,
     0b00000000,
     0b00000000,
     0b00000000},
    // 30: '>'
    {0b00100000,
     0b00010000,
     0b00001000,
     0b00000100,
     0b00001000,
     0b00010000,
     0b00100000,
     0b00000000},
    // 31: '?'
    {0b00111000,
     0b01000100,
     0b00000100,
     0b00001000,
     0b00010000,
     0b00000000,
     0b00010000,
     0b00000000},
    // 32: '@'
    {0b00111000,
     0b01000100,
     0b01011100,
     0b01010100,
     0b01011100,
     0b01000000,
     0b00111100,
     0b00000000},
    // 33: 'A'
    {0b00111000,
     0b01000100,
     0b01000100,
     0b01111100,
     0b01000100,
     0b01000100,
     0b01000100,
     0b00000000},
    // 34: 'B'
    {0b01111000,
     0b01000100,
     0b01000100,
     0b01111000,
     0b01000100,
     0b01000100,
     0b01111000,
     0b00000000},
    // 35: 'C'
    {0b00111000,
     0b01000100,
     0b01000000,
     0b01000000,
     0b01000000,
     0b01000100,
     0b00111000,
     0b00000000},
    // 36: 'D'
    {0b01110000,
     0b01001000,
     0b01000100,
     0b01000100,
     0b01000100,
     0b01001000,
     0b01110000,
     0b00000000},
    // 37: 'E'
    {0b01111100,
     0b01000000,
     0b01000000,
     0b01111000,
     0b01000000,
     0b01000000,
     0b01111100,
     0b00000000},
    // 38: 'F'
    {0b01111100,
     0b01000000,
     0b01000000,
     0b01111000,
     0b01000000,
     0b01000000,
     0b01000000,
     0b00000000},
    // 39: 'G'
    {0b00111000,
     0b01000100,
     0b01000000,
     0b01011100,
     0b01000100,
     0b01000100,
     0b00111100,
     0b00000000},
    // 40: 'H'
    {0b01000100,
     0b01000100,
     0b01000100,
     0b01111100,
     0b01000100,
     0b01000100,
     0b01000100,
     0b00000000},
    // 41: 'I'
    {0b00111000,
     0b00010000,
     0b00010000,
     0b00010000,
     0b00010000,
     0b00010000,
     0b00111000,
     0b00000000},
    // 42: 'J'
    {0b00011100,
     0b00001000,
     0b00001000,
     0b00001000,
     0b00001000,
     0b01001000,
     0b00110000,
     0b00000000},
    // 43: 'K'
    {0b01000100,
     0b01001000,
     0b01010000,
     0b01100000,
     0b01010000,
     0b01001000,
     0b01000100,
     0b00000000},
    // 44: 'L'
    {0b01000000,
     0b01000000,
     0b01000000,
     0b01000000,
     0b01000000,
     0b01000000,
     0b01111100,
     0b00000000},
    // 45: 'M'
    {0b01000100,
     0b01101100,
     0b01010100,
     0b01010100,
     0b01000100,
     0b01000100,
     0b01000100,
     0b00000000},
    // 46: 'N'
    {0b01000100,
     0b01000100,
     0b01100100,
     0b01010100,
     0b01001100,
     0b01000100,
     0b01000100,
     0b00000000},
    // 47: 'O'
    {0b00111000,
     0b01000100,
     0b01000100,
     0b01000100,
     0b01000100,
     0b01000100,
     0b00111000,
     0b00000000},
    // 48: 'P'
    {0b01111000,
     0b01000100,
     0b01000100,
     0b01111000,
     0b01000000,
     0b01000000,
     0b01000000,
     0b00000000},
    // 49: 'Q'
    {0b00111000,
     0b01000100,
     0b01000100,
     0b01000100,
     0b01010100,
     0b01001000,
     0b00110100,
     0b00000000},
    // 50: 'R'
    {0b01111000,
     0b01000100,
     0b01000100,
     0b01111000,
     0b01010000,
     0b01001000,
     0b01000100,
     0b00000000},
    // 51: 'S'
    {0b00111100,
     0b01000000,
     0b01000000,
     0b00111000,
     0b00000100,
     0b00000100,
     0b01111000,
     0b00000000},
    // 52: 'T'
    {0b01111100,
     0b00010000,
     0b00010000,
     0b00010000,
     0b00010000,
     0b00010000,
     0b00010000,
     0b00000000},
    // 53: 'U'
    {0b01000100,
     0b01000100,
     0b01000100,
     0b01000100,
     0b01000100,
     0b01000100,
     0b00111000,
     0b00000000},
    // 54: 'V'
    {0b01000100,
     0b01000100,
     0b01000100,
     0b01000100,
     0b01000100,
     0b00101000,
     0b00010000,
     0b00000000},
    // 55: 'W'
    {0b01000100,
     0b01000100,
     0b01000100,
     0b01010100,
     0b01010100,
     0b01010100,
     0b00101000,
     0b00000000},
    // 56: 'X'
    {0b01000100,
     0b01000100,
     0b00101000,
     0b00010000,
     0b00101000,
     0b01000100,
     0b01000100,
     0b00000000},
    // 57: 'Y'
    {0b01000100,
     0b01000100,
     0b00101000,
     0b00010000,
     0b00010000,
     0b00010000,
     0b00010000,
     0b00000000},
    // 58: 'Z'
    {0b01111100,
     0b00000100,
     0b00001000,
     0b00010000,
     0b00100000,
     0b01000000,
     0b01111100,
     0b00000000},
    // 59: '['
    {0b00111000,
     0b00100000,
     0b00100000,
     0b00100000,
     0b00100000,
     0b00100000,
     0b00111000,
     0b00000000},
    // 60: backslash
    {0b01000000,
     0b01000000,
     0b00100000,
     0b00010000,
     0b00001000,
     0b00000100,
     0b00000100,
     0b00000000},
    // 61: ']'
    {0b00111000,
     0b00001000,
     0b00001000,
     0b00001000,
     0b00001000,
     0b00001000,
     0b00111000,
     0b00000000},
    // 62: '^'
    {0b00010000,
     0b00101000,
     0b01000100,
     0b00000000,
     0b00000000,
     0b00000000,
     0b00000000,
     0b00000000},
    // 63: '_'
    {0b00000000,
     0b00000000,
     0b00000000,
     0b00000000,
     0b00000000,
     0b00000000,
     0b00000000,
     0b01111100},
    // 64: '`'
    {0b00100000,
     0b00010000,
     0b00000000,
     0b00000000,
     0b00000000,
     0b00000000,
     0b00000000,
     0b00000000},
    // 65: 'a'
    {0b00000000,
     0b00000000,
     0b00111000,
     0b00000100,
     0b00111100,
     0b01000100,
     0b00111100,
     0b00000000},
    // 66: 'b'
    {0b01000000,
     0b01000000,
     0b01111000,
     0b01000100,
     0b01000100,
     0b01000100,
     0b01111000,
     0b00000000},
    // 67: 'c'
    {0b00000000,
     0b00000000,
     0b00111100,
     0b01000000,
     0b01000000,
     0b01000000,
     0b00111100,
     0b00000000},
    // 68: 'd'
    {0b00000100,
     0b00000100,
     0b00111100,
     0b01000100,
     0b01000100,
     0b01000100,
     0b00111100,
     0b00000000},
    // 69: 'e'
    {0b00000000,
     0b00000000,
     0b00111000,
     0b01000100,
     0b01111100,
     0b01000000,
     0b00111000,
     0b00000000},
    // 70: 'f'
    {0b00011000,
     0b00100100,
     0b00100000,
     0b01111000,
     0b00100000,
     0b00100000,
     0b00100000,
     0b00000000},
    // 71: 'g'
    {0b00000000,
     0b00000000,
     0b00111100,
     0b01000100,
     0b01000100,
     0b00111100,
     0b00000100,
     0b00111000},
    // 72: 'h'
    {0b01000000,
     0b01000000,
     0b01111000,
     0b01000100,
     0b01000100,
     0b01000100,
     0b01000100,
     0b00000000},
    // 73: 'i'
    {0b00010000,
     0b00000000,
     0b00110000,
     0b00010000,
     0b00010000,
     0b00010000,
     0b00111000,
     0b00000000},
    // 74: 'j'
    {0b00001000,
     0b00000000,
     0b00011000,
     0b00001000,
     0b00001000,
     0b00001000,
     0b01001000,
     0b00110000},
    // 75: 'k'
    {0b01000000,
     0b01000000,
     0b01001000,
     0b01010000,
     0b01100000,
     0b01010000,
     0b01001000,
     0b00000000},
    // 76: 'l'
    {0b00110000,
     0b00010000,
     0b00010000,
     0b00010000,
     0b00010000,
     0b00010000,
     0b00111000,
     0b00000000},
    // 77: 'm'
    {0b00000000,
     0b00000000,
     0b01101000,
     0b01010100,
     0b01010100,
     0b01010100,
     0b01010100,
     0b00000000},
    // 78: 'n'
    {0b00000000,
     0b00000000,
     0b01011000,
     0b01100100,
     0b01000100,
     0b01000100,
     0b01000100,
     0b00000000},
    // 79: 'o'
    {0b00000000,
     0b00000000,
     0b00111000,
     0b01000100,
     0b01000100,
     0b01000100,
     0b00111000,
     0b00000000},
    // 80: 'p'
    {0b00000000,
     0b00000000,
     0b01111000,
     0b01000100,
     0b01000100,
     0b01111000,
     0b01000000,
     0b01000000},
    // 81: 'q'
    {0b00000000,
     0b00000000,
     0b00111100,
     0b01000100,
     0b01000100,
     0b00111100,
     0b00000100,
     0b00000100},
    // 82: 'r'
    {0b00000000,
     0b00000000,
     0b01011000,
     0b01100100,
     0b01000000,
     0b01000000,
     0b01000000,
     0b00000000},
    // 83: 's'
    {0b00000000,
     0b00000000,
     0b00111100,
     0b01000000,
     0b00111000,
     0b00000100,
     0b01111000,
     0b00000000},
    // 84: 't'
    {0b00100000,
     0b00100000,
     0b01111000,
     0b00100000,
     0b00100000,
     0b00100100,
     0b00011000,
     0b00000000},
    // 85: 'u'
    {0b00000000,
     0b00000000,
     0b01000100,
     0b01000100,
     0b01000100,
     0b01001100,
     0b00110100,
     0b00000000},
    // 86: 'v'
    {0b00000000,
     0b00000000,
     0b01000100,
     0b01000100,
     0b01000100,
     0b00101000,
     0b00010000,
     0b00000000},
    // 87: 'w'
    {0b00000000,
     0b00000000,
     0b01000100,
     0b01000100,
     0b01010100,
     0b01010100,
     0b00101000,
     0b00000000},
    // 88: 'x'
    {0b00000000,
     0b00000000,
     0b01000100,
     0b00101000,
     0b00010000,
     0b00101000,
     0b01000100,
     0b00000000},
    // 89: 'y'
    {0b00000000,
     0b00000000,
     0b01000100,
     0b01000100,
     0b01000100,
     0b00111100,
     0b00000100,
     0b00111000},
    // 90: 'z'
    {0b00000000,
     0b00000000,
     0b01111100,
     0b00001000,
     0b00010000,
     0b00100000,
     0b01111100,
     0b00000000},
    // 91: '{'
    {0b00001100,
     0b00010000,
     0b00010000,
     0b00100000,
     0b00010000,
     0b00010000,
     0b00001100,
     0b00000000},
    // 92: '|'
    {0b00010000,
     0b00010000,
     0b00010000,
     0b00010000,
     0b00010000,
     0b00010000,
     0b00010000,
     0b00000000},
    // 93: '}'
    {0b01100000,
     0b00010000,
     0b00010000,
     0b00001000,
     0b00010000,
     0b00010000,
     0b01100000,
     0b00000000},
    // 94: '~'
    {0b00000000,
     0b00000000,
     0b00110010,
     0b01001100,
     0b00000000,
     0b00000000,
     0b00000000,
     0b00000000},
    // 95: extra glyph, two small squares (no ramp uses it)
    {0b00000000,
     0b00000000,
     0b00000000,
     0b00000000,
     0b00000000,
     0b01101100,
     0b01101100,
     0b00000000},
};

// Tells whether one half pixel of a cell falls on a set design pixel. The position counts from the
// cell's top left corner, 0 to 95 each way. For '!' the point (40, 4) gives dx = 36 and dy = 0, so
// column 3 of row 0; shifting 0b00010000 right by 7 - 3 = 4 brings up a 1, and the point is lit.
// At (26, 4) the column is 2 and the bit is 0.
bool isLit(const Glyph& glyph, int halfX, int halfY)
{
    const int dx = halfX - kMarginHalf;
    const int dy = halfY - kMarginHalf;
    // The margins have to be turned away before the divisions. Integer division rounds towards
    // zero, so dx = -4 would give column 0 and smear the first column into the left margin. On the
    // far side dx = 88 would give column 8, beyond the eight bits of a row, and dy = 88 a row past
    // the end of the glyph.
    if (dx < 0 || dy < 0 || dx >= kDesignHalf || dy >= kDesignHalf)
        return false;
    const int column = dx / kHalfPerDesign;
    const int row = dy / kHalfPerDesign;
    // Column 0 is the most significant bit, so it needs the largest shift, 7, and column 7 needs
    // none. The mask then drops the columns further left, which are still in the shifted value.
    return ((glyph[static_cast<std::size_t>(row)] >> (kDesignSize - 1 - column)) & 1) != 0;
}

// Pixels in top-down row order, as the PNG stores them.
std::vector<std::uint8_t> renderAtlas()
{
    // Starts out black, with room for 768 * 288 = 221184 bytes. The cast makes the multiplication
    // a size_t one.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight, 0);
    // Each code writes only to its own 48 x 48 cell, and together the cells tile the sheet, so
    // every byte is written once and the order of the glyphs does not matter.
    for (int code = 0; code < kGlyphCount; ++code) {
        const Glyph& glyph = kFont[code];
        // For 'A', code 33, the column is 1 and the row 2, so its cell begins at left = 48 and top
        // = 96.
        const int left = (code % kColumns) * kCellSize;
        const int top = (code / kColumns) * kCellSize;
        for (int y = 0; y < kCellSize; ++y) {
            for (int x = 0; x < kCellSize; ++x) {
                // Counts how many of the pixel's four quarters are lit, 0 to 4. Every design edge
                // lies on a half-pixel line, so a quarter is either wholly inside a design pixel
                // or wholly outside it, and testing it once is enough.
                int quarters = 0;
                // Output pixel x covers the half pixels 2x and 2x + 1, and the same goes for y. In
                // the top row of '!', pixel (18, 2) covers half columns 36 and 37: 36 still
                // belongs to the empty column 2, while 37 begins the lit column 3. Both half rows
                // agree, so quarters is 2 and the value (510 + 2) / 4 = 128.
                for (int sy = 0; sy < 2; ++sy)
                    for (int sx = 0; sx < 2; ++sx)
                        quarters += isLit(glyph, 2 * x + sx, 2 * y + sy) ? 1 : 0;
                // Rounded to nearest: a half-covered pixel is 128, a quarter 64.
                const int value = (quarters * 255 + 2) / 4;
                // The five possible values are 0, 64, 128, 191 and 255, so the narrowing to a byte
                // loses nothing. Rows of the whole sheet are kWidth bytes apart, not kCellSize:
                // the first pixel of 'A' lands at 96 * 768 + 48 = 73776.
                pixels[static_cast<std::size_t>(top + y) * kWidth + static_cast<std::size_t>(left + x)] =
                    static_cast<std::uint8_t>(value);
            }
        }
    }
    return pixels;
}

// The callback through which stb hands over the encoded file. context is the vector passed to
// stbi_write_png_to_func, and its type must match the cast here because the compiler cannot check
// it. The bytes are copied, since stb frees its own buffer once the callback has returned.
// Appending also keeps the result right should the data come in several pieces.
void appendBytes(void* context, void* data, int size)
{
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    // A void pointer allows no arithmetic, so the end of the range, bytes + size, needs a typed
    // one.
    const auto* bytes = static_cast<const unsigned char*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

bool encodePng(const std::vector<std::uint8_t>& pixels, std::vector<unsigned char>& png)
{
    // stb defaults to 8; a deeper match search trims the file by a few per cent.
    stbi_write_png_compression_level = 16;
    // The 1 stands for one channel, which gives a greyscale PNG, and the final kWidth is the
    // distance in bytes from one row to the next. A zero result means that encoding failed.
    // Because the callback appends, png has to be empty on entry, or the old bytes would end up in
    // front of the PNG signature.
    return stbi_write_png_to_func(appendBytes, &png, kWidth, kHeight, 1, pixels.data(), kWidth) != 0;
}

// Writes beside the target and renames, so a reader never sees a half-written file.
bool writeAtomically(const std::string& path, const std::vector<unsigned char>& bytes)
{
    // The temporary file lies in the target's own directory, as with out/a.png.tmp for out/a.png,
    // so the rename stays within one file system. A leftover file of that name is simply
    // overwritten.
    const std::string tmpPath = path + ".tmp";
    // Binary mode matters on Windows, where text mode would put a carriage return before every
    // byte of value 10 and ruin the PNG.
    std::FILE* file = std::fopen(tmpPath.c_str(), "wb");
    // Nothing has been created at this point, so there is nothing to close or remove, and an
    // existing target is left as it was.
    if (!file) {
        std::fprintf(stderr, "make_atlas: cannot create %s: %s\n", tmpPath.c_str(), std::strerror(errno));
        return false;
    }
    // Anything less than the full count is a failure. A full count does not yet mean the data has
    // reached the disk, because part of it may still wait in the stream's buffer.
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Saved at once because fclose, which runs next in either case, may put another value into
    // errno.
    const int writeErrno = errno;
    // Closing flushes the buffer, so a full disk may show up only here, and its result counts as
    // much as that of the write. The file is closed on the failure path too, and before any rename
    // or removal, which Windows can refuse for an open file.
    const bool closed = std::fclose(file) == 0;
    // When the write itself went through, the failure came from fclose and errno still describes
    // it; otherwise the value saved earlier names the first cause.
    if (!written || !closed) {
        std::fprintf(stderr, "make_atlas: cannot write %s: %s\n", tmpPath.c_str(),
                     std::strerror(written ? errno : writeErrno));
        // Drops the partial file. The target has not been touched, so an older atlas survives a
        // failed run.
        std::remove(tmpPath.c_str());
        return false;
    }
    std::error_code error;
    // Passing an error_code makes a failure come back as a value instead of an exception. An
    // existing file at the target is replaced in this one step.
    std::filesystem::rename(tmpPath, path, error);
    if (error) {
        std::fprintf(stderr, "make_atlas: cannot rename %s to %s: %s\n", tmpPath.c_str(), path.c_str(),
                     error.message().c_str());
        // The data was complete, but without the rename it would stay behind under the temporary
        // name.
        std::remove(tmpPath.c_str());
        return false;
    }
    return true;
}

} // namespace

// Draws, encodes and only then touches the disk, so a failure in encoding creates no file at all.
// The exit status is 0 once the finished file is in place and 1 for a wrong call or any reported
// failure, which lets a build script stop on it.
int main(int argc, char** argv)
{
    // The count is tested first, so argv[1] is read only when it exists. An empty path is refused
    // too, as it would otherwise lead to a file named just ".tmp".
    if (argc != 2 || argv[1][0] == '\0') {
        std::fprintf(stderr, "make_atlas: usage: make_atlas OUTPUT.png\n");
        return 1;
    }
    const std::string path = argv[1];

    // Has to start empty, because encodePng adds to whatever it holds.
    std::vector<unsigned char> png;
    // The rendered pixels are a temporary that lives until the whole condition has been evaluated,
    // long enough for the encoder to read them. Afterwards only the compressed bytes remain in
    // memory.
    if (!encodePng(renderAtlas(), png)) {
        std::fprintf(stderr, "make_atlas: PNG encoding failed\n");
        return 1;
    }
    // The reason has already gone to stderr by the time this returns false, so only the exit
    // status is left to set.
    if (!writeAtomically(path, png))
        return 1;

    // The success line goes to stdout, apart from the errors on stderr. Its last figure is the
    // compressed size of the file, not the 221184 bytes of raw pixels.
    std::printf("make_atlas: wrote %s (%d x %d greyscale, %d glyphs in %d x %d cells of %d px, %zu bytes)\n",
                path.c_str(), kWidth, kHeight, kGlyphCount, kColumns, kRows, kCellSize, png.size());
    return 0;
}
