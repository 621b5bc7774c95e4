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

// Converts straight 8-bit RGBA pixels from the profile (an RGB one, or a grey
// one when the picture is a grey one) to sRGB; alpha is kept. A profile of
// another kind, or one that cannot be read, leaves the pixels as they are and
// answers false with the reason.
bool convertToSrgb(const std::vector<uint8_t>& profile, uint8_t* rgba, size_t pixels, std::string& why,
                   bool greyPicture = false);

// Converts CMYK inks (four bytes a pixel; inverted: 255 is no ink, as an
// Adobe JPEG stores them) to opaque 8-bit RGBA by a CMYK profile. A profile
// that is not a CMYK one, or cannot be read, answers false with the reason
// and writes nothing.
bool convertCmykToSrgb(const std::vector<uint8_t>& profile, const uint8_t* cmyk, bool inverted, uint8_t* rgba,
                       size_t pixels, std::string& why);
// Whether the profile reads as a CMYK one; false with the reason.
bool usableCmykProfile(const std::vector<uint8_t>& profile, std::string& why);
// The same without a profile, as web browsers show such a picture: each ink
// takes its share of white away, with no colour management.
void convertCmykPlainly(const uint8_t* cmyk, bool inverted, uint8_t* rgba, size_t pixels);

// Through the profile when it serves, else plainly; `note` then says why
// and how, for the user.
void convertCmyk(const std::vector<uint8_t>& profile, const uint8_t* cmyk, bool inverted, uint8_t* rgba, size_t pixels,
                 std::string& note);
// What convertCmyk says when the profile does not serve for `why`.
std::string plainCmykNote(const std::string& why);

// Adds an sRGB chunk to a PNG file's bytes, right after its header chunk.
void markPngAsSrgb(std::vector<uint8_t>& png);

}  // namespace render
