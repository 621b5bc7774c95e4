// Colour profiles of input pictures: a picture with an embedded ICC profile
// (Adobe RGB from a camera, Display P3 from a phone) is converted to sRGB,
// the space the plug-in and every output here assume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace render {

// The ICC profile embedded in a PNG (iCCP) or JPEG (APP2 ICC_PROFILE) file's
// bytes; empty when there is none or it cannot be read.
std::vector<uint8_t> embeddedProfile(const uint8_t* bytes, size_t size);

// Converts straight 8-bit RGBA pixels from the profile to sRGB; alpha is
// kept. A profile that is not an RGB one, or cannot be read, leaves the
// pixels as they are and answers false with the reason.
bool convertToSrgb(const std::vector<uint8_t>& profile, uint8_t* rgba, size_t pixels, std::string& why);

// Whether a profile describes CMYK (a print profile).
bool isCmykProfile(const std::vector<uint8_t>& profile);

// A CMYK JPEG's ink through its CMYK profile into straight sRGB RGBA, top row
// first, as colour-managed viewers show it (Adobe's inverted CMYK as
// Photoshop writes it, and YCCK). False, with the reason, when the file is
// not a CMYK JPEG or cannot be decoded.
bool decodeCmykJpeg(const uint8_t* bytes, size_t size, const std::vector<uint8_t>& profile,
                    std::vector<uint8_t>& rgba, int& width, int& height, std::string& why);

// Adds an sRGB chunk to a PNG file's bytes, right after its header chunk.
void markPngAsSrgb(std::vector<uint8_t>& png);

}  // namespace render
