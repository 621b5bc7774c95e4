/*
 * Decodes a PNG held in memory with stb_image, whose top-row-first buffer is copied upside down
 * into the caller's vector and then freed.
 */
#include "fx/Image.h"

#include <cstring>

#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_NO_FAILURE_STRINGS
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace fx {

bool decodeImage(const unsigned char* bytes, int32_t size, int channels, std::vector<uint8_t>& pixels,
                 int32_t& width, int32_t& height) {
    // 0 would mean "the file's own count" to the decoder, and our buffer size
    // is computed from the requested count.
    if (!bytes || size <= 0 || channels < 1 || channels > 4) return false;
    int w = 0, h = 0, fileChannels = 0;
    stbi_uc* decoded = stbi_load_from_memory(bytes, size, &w, &h, &fileChannels, channels);
    width = w;
    height = h;
    if (!decoded) return false;
    const std::size_t row = static_cast<std::size_t>(w) * static_cast<std::size_t>(channels);
    // The decoder's buffer is a raw allocation, so a resize that throws has to be caught here or
    // the buffer would leak.
    try {
        pixels.resize(row * static_cast<std::size_t>(h));
    } catch (...) {
        stbi_image_free(decoded);
        return false;
    }
    // With 3 channels, a 5 by 3 image has 15-byte rows: output row 0 comes from offset 30, row 1
    // from 15 and row 2 from 0.
    for (int32_t i = 0; i < h; ++i)
        std::memcpy(pixels.data() + row * static_cast<std::size_t>(i),
                    decoded + row * static_cast<std::size_t>(h - 1 - i), row);
    stbi_image_free(decoded);
    return true;
}

}  // namespace fx
