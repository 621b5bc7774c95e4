// Compiled-in PNG bytes to a tightly packed 8-bit pixel buffer, bottom row
// first as OpenGL expects.
#pragma once

#include <cstdint>
#include <vector>

namespace fx {

// True when decoded; on failure `pixels` is left untouched. `channels` must
// be 1 to 4.
bool decodeImage(const unsigned char* bytes, int32_t size, int channels, std::vector<uint8_t>& pixels,
                 int32_t& width, int32_t& height);

}  // namespace fx
