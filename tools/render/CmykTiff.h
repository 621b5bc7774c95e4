// CMYK TIFFs (print work) through libtiff: ffmpeg takes their four inks for
// red, green, blue and alpha, so they are read here and converted through
// their profile as CMYK JPEGs are.
#pragma once

#include "tools/render/Picture.h"

#include <string>

namespace render {

// Whether a TIFF file holds CMYK inks (photometric "separated", four inks).
bool isCmykTiff(const std::string& path);

// The file's first picture, premultiplied and bottom-up, turned as its
// Orientation says; `note` says when its colours could not go through a
// profile, and is emptied otherwise.
bool readCmykTiff(const std::string& path, Picture& picture, std::string& error, std::string& note);

}  // namespace render
