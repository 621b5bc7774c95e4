// HEIF pictures (HEIC from phones) through libheif, which Debian's ffmpeg
// cannot read: turned as the file says, converted to sRGB by its profile.
#pragma once

#include "tools/render/Picture.h"

#include <string>

namespace render {

// Whether a file's first bytes are a HEIF picture's (an ISO box "ftyp" with
// a HEIF brand, not a video's).
bool isHeif(const uint8_t* head, size_t size);

// The primary picture of a HEIF file, premultiplied and bottom-up.
bool readHeif(const std::string& path, Picture& picture, std::string& error);

}  // namespace render
