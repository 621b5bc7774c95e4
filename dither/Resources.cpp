/*
 * Hands out shader texts and the atlas image embedded as byte arrays, without copying them.
 */
#include "dither/Resources.h"

// Declared outside the namespace, because inside it the names would refer to different symbols.
extern const unsigned char kCommonGlsl[];
extern const unsigned char kDitherCellFrag[];
extern const unsigned char kDitherMeltFrag[];
extern const unsigned char kDitherMainFrag[];
extern const unsigned char kDitherCopyFrag[];
extern const unsigned char kGlyphAtlasPng[];
// An array declared without a bound has no sizeof here, so its length comes separately.
extern const std::size_t kGlyphAtlasPng_size;

namespace rezodi::resources {

namespace {
const char* text(const unsigned char* bytes) { return reinterpret_cast<const char*>(bytes); }
}  // namespace

const char* commonLibrary() { return text(kCommonGlsl); }
const char* cellFragment() { return text(kDitherCellFrag); }
const char* meltFragment() { return text(kDitherMeltFrag); }
const char* mainFragment() { return text(kDitherMainFrag); }
const char* copyFragment() { return text(kDitherCopyFrag); }
const unsigned char* glyphAtlasPng() { return kGlyphAtlasPng; }
std::size_t glyphAtlasPngSize() { return kGlyphAtlasPng_size; }

}  // namespace rezodi::resources
