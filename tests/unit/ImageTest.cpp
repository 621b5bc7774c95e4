// decodeImage: compiled-in PNG bytes to tightly packed 8-bit rows, bottom row
// first. Test pictures are encoded here, small enough to state every byte.
#include "fx/Image.h"

#include <gtest/gtest.h>

// A copy of stb of its own (static) for PNG bytes in memory: the test writes
// pictures the host kit's PNG files cannot (another channel count) and reads
// them back as the plug-in's decoder should.
#define STB_IMAGE_STATIC
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>
#include <stb_image_write.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void appendBytes(void* context, void* data, int size) {
    auto* out = static_cast<Bytes*>(context);
    const auto* p = static_cast<const uint8_t*>(data);
    out->insert(out->end(), p, p + size);
}

// 8-bit PNG of `channels` channels; `pixels` top row first, as PNG stores them.
Bytes encodePng(int width, int height, int channels, const Bytes& pixels) {
    Bytes png;
    stbi_flip_vertically_on_write(0);
    EXPECT_NE(stbi_write_png_to_func(&appendBytes, &png, width, height, channels, pixels.data(), width * channels), 0)
        << "encodePng: stb_image_write failed";
    return png;
}

// A minimal PNG writer for what stb_image_write cannot produce (16-bit
// samples) and for damaged files: one IDAT holding a zlib stream of stored
// (uncompressed) blocks, every scanline with filter type 0.
uint32_t crc32(const uint8_t* data, size_t size) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        c ^= data[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
}

void put32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void putChunk(Bytes& out, const char* type, const Bytes& data) {
    put32(out, static_cast<uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put32(out, crc32(body.data(), body.size()));
}

// `samples`: 16-bit values, top row first. colourType 0 = grey, 2 = RGB.
// `breakStoredLength` writes a stored block whose length check does not hold.
Bytes encodePng16(int width, int height, int colourType, const std::vector<uint16_t>& samples,
                  bool breakStoredLength = false) {
    const int channels = colourType == 2 ? 3 : 1;
    Bytes raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // filter: none
        for (int i = 0; i < width * channels; ++i) {
            const uint16_t s = samples[static_cast<size_t>(y * width * channels + i)];
            raw.push_back(static_cast<uint8_t>(s >> 8));
            raw.push_back(static_cast<uint8_t>(s & 0xFF));
        }
    }
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw) {
        a = (a + v) % 65521u;
        b = (b + a) % 65521u;
    }
    Bytes zlib = {0x78, 0x01, 0x01};  // deflate, no dictionary; one final stored block
    const auto len = static_cast<uint16_t>(raw.size());
    const auto nlen = static_cast<uint16_t>(breakStoredLength ? len : ~len);
    zlib.insert(zlib.end(), {static_cast<uint8_t>(len & 0xFF), static_cast<uint8_t>(len >> 8),
                             static_cast<uint8_t>(nlen & 0xFF), static_cast<uint8_t>(nlen >> 8)});
    zlib.insert(zlib.end(), raw.begin(), raw.end());
    put32(zlib, (b << 16) | a);

    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    put32(header, static_cast<uint32_t>(width));
    put32(header, static_cast<uint32_t>(height));
    header.insert(header.end(), {16, static_cast<uint8_t>(colourType), 0, 0, 0});
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", zlib);
    putChunk(png, "IEND", {});
    return png;
}

bool decode(const Bytes& png, int channels, Bytes& pixels, int32_t& width, int32_t& height) {
    return fx::decodeImage(png.data(), static_cast<int32_t>(png.size()), channels, pixels, width, height);
}

TEST(DecodeImage, RowsComeBottomUpTightlyPacked) {
    // 3 x 2 RGB, rows of 9 bytes: no padding to 4 may creep in.
    const Bytes top = {10, 11, 12, 20, 21, 22, 30, 31, 32};
    const Bytes bottom = {40, 41, 42, 50, 51, 52, 60, 61, 62};
    Bytes pixels = top;
    pixels.insert(pixels.end(), bottom.begin(), bottom.end());
    const Bytes png = encodePng(3, 2, 3, pixels);

    Bytes out;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(decode(png, 3, out, w, h));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    Bytes expected = bottom;
    expected.insert(expected.end(), top.begin(), top.end());
    EXPECT_EQ(out, expected);
}

TEST(DecodeImage, DeliversTheRequestedChannelCount) {
    // Grey colours (r = g = b) with their own alpha, so every conversion is
    // exact: grey keeps the value, RGB repeats it, alpha comes along or not.
    const Bytes top = {100, 100, 100, 255, 7, 7, 7, 128};
    const Bytes bottom = {0, 0, 0, 0, 250, 250, 250, 1};
    Bytes pixels = top;
    pixels.insert(pixels.end(), bottom.begin(), bottom.end());
    const Bytes png = encodePng(2, 2, 4, pixels);

    struct Case {
        int channels;
        Bytes expected;  // bottom row first
    };
    const Case cases[] = {
        {1, {0, 250, 100, 7}},
        {2, {0, 0, 250, 1, 100, 255, 7, 128}},
        {3, {0, 0, 0, 250, 250, 250, 100, 100, 100, 7, 7, 7}},
        {4, {0, 0, 0, 0, 250, 250, 250, 1, 100, 100, 100, 255, 7, 7, 7, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("channels " + std::to_string(c.channels));
        Bytes out = {99};  // replaced, not appended to
        int32_t w = 0, h = 0;
        ASSERT_TRUE(decode(png, c.channels, out, w, h));
        EXPECT_EQ(w, 2);
        EXPECT_EQ(h, 2);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(DecodeImage, SixteenBitSamplesComeBackAsEightBits) {
    // v * 257 is v in 16 bits, whether the decoder truncates or rounds.
    const std::vector<uint16_t> rgb = {
        0x1212, 0x3434, 0x5656, 0xFFFF, 0x0000, 0x8080,  // top row
        0x0101, 0x0202, 0x0303, 0xA0A0, 0xB0B0, 0xC0C0,  // bottom row
    };
    Bytes out;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(decode(encodePng16(2, 2, 2, rgb), 3, out, w, h));
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(out, (Bytes{0x01, 0x02, 0x03, 0xA0, 0xB0, 0xC0, 0x12, 0x34, 0x56, 0xFF, 0x00, 0x80}));

    const std::vector<uint16_t> grey = {0x7777, 0x0000, 0xEEEE};  // 3 x 1
    ASSERT_TRUE(decode(encodePng16(3, 1, 0, grey), 1, out, w, h));
    EXPECT_EQ(out, (Bytes{0x77, 0x00, 0xEE}));
}

TEST(DecodeImage, FailureLeavesTheOutputUntouched) {
    const Bytes valid = encodePng(2, 1, 1, {1, 2});
    Bytes truncated(valid.begin(), valid.begin() + static_cast<long>(valid.size() / 2));
    Bytes zeroWidth = encodePng16(1, 1, 0, {0x1111});
    zeroWidth[19] = 0;  // IHDR width (bytes 16..19, big-endian) becomes 0
    // A JFIF header: the decoder is built for PNG only.
    const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00,
                        0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xD9};
    struct Case {
        const char* what;
        Bytes bytes;
        int channels;
    };
    const Case cases[] = {
        {"JPEG bytes", jpeg, 4},
        {"truncated PNG", truncated, 1},
        {"PNG of width 0", zeroWidth, 1},
        {"broken stored block", encodePng16(1, 1, 0, {0x1111}, true), 1},
        {"PNG signature only", Bytes(valid.begin(), valid.begin() + 8), 1},
        {"no bytes", {}, 1},
        {"5 channels requested", valid, 5},
        {"0 channels requested", valid, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out = {1, 2, 3};
        int32_t w = -1, h = -1;
        const uint8_t* data = c.bytes.empty() ? nullptr : c.bytes.data();
        EXPECT_FALSE(fx::decodeImage(data, static_cast<int32_t>(c.bytes.size()), c.channels, out, w, h));
        EXPECT_EQ(out, (Bytes{1, 2, 3}));
    }
    // The same valid file decodes with a count from 1 to 4.
    Bytes out;
    int32_t w = 0, h = 0;
    EXPECT_TRUE(decode(valid, 1, out, w, h));
}

}  // namespace
