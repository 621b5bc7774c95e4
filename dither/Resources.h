// The effect's resources, compiled into the library at build time from the
// files of dither/shaders/ and dither/: GLSL sources as NUL-terminated text,
// the glyph atlas as PNG bytes.
#pragma once

#include <cstddef>

namespace rezodi::resources {

const char* commonLibrary();  // common.glsl, each program's "//#include common"
const char* cellFragment();   // dither_cell.frag
const char* meltFragment();   // dither_melt.frag
const char* mainFragment();   // dither_main.frag
const char* copyFragment();   // dither_copy.frag

const unsigned char* glyphAtlasPng();
std::size_t glyphAtlasPngSize();

}  // namespace rezodi::resources
