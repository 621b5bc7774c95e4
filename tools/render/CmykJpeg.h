// CMYK JPEGs (print work, stock photos): libjpeg gives their inks, stb_image
// only a plain guess at RGB, and viewers show them through their profile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace render {

// What a JPEG's header says of its inks.
struct CmykLayout {
    bool cmyk = false;      // four channels: CMYK, or YCCK that libjpeg turns into CMYK
    bool inverted = false;  // an Adobe marker: 255 is no ink, as Photoshop writes them
};

// Reads the header only; not CMYK (or not a JPEG libjpeg reads) answers cmyk = false.
CmykLayout cmykLayout(const uint8_t* bytes, size_t size);

// The inks, four bytes a pixel, rows top-down, as the file stores them (YCCK
// becomes CMYK, an Adobe file's stay inverted); false with the reason alone.
bool decodeCmykJpeg(const uint8_t* bytes, size_t size, std::vector<uint8_t>& cmyk, int& width, int& height,
                    std::string& why);

}  // namespace render
