// The effect's compiled-in resources as the framework takes them: the shared
// GLSL library pasted into a program's text, the glyph atlas decoded.
#include "dither/Resources.h"
#include "fx/Image.h"
#include "fx/ShaderProgram.h"

#include <gtest/gtest.h>

// A decoder of its own (static) as the reference for the plug-in's decoding.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(ShaderSource, VersionLineStaysFirst) {
    const std::string expanded =
        fx::ShaderProgram::expandIncludes("#version 410 core\n//#include common\nout vec4 fragColor;\n",
                                          rezodi::resources::commonLibrary());
    EXPECT_EQ(expanded.rfind("#version 410 core\n", 0), 0u);
    // The library brings no version line of its own.
    EXPECT_EQ(expanded.find("#version", 1), std::string::npos);
    const std::string lib = rezodi::resources::commonLibrary();
    EXPECT_EQ(lib.find("#version"), std::string::npos);
    EXPECT_EQ(lib.rfind("\n// ---- Tarvix common GLSL ----\n", 0), 0u);
    EXPECT_GE(lib.size(), 24u);
    EXPECT_EQ(lib.substr(lib.size() - 24), "// ---- end common ----\n");
}

TEST(DecodeImage, GlyphAtlasIsBottomRowFirst) {
    const auto* png = rezodi::resources::glyphAtlasPng();
    const auto size = static_cast<int32_t>(rezodi::resources::glyphAtlasPngSize());
    Bytes out;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(fx::decodeImage(png, size, 1, out, w, h));
    ASSERT_EQ(w, 768);
    ASSERT_EQ(h, 288);
    ASSERT_EQ(out.size(), 221184u);

    // The file's own rows, top first (the reference decoder, unflipped).
    stbi_set_flip_vertically_on_load(0);
    int rw = 0, rh = 0, rc = 0;
    stbi_uc* reference = stbi_load_from_memory(png, size, &rw, &rh, &rc, 1);
    ASSERT_NE(reference, nullptr);
    ASSERT_EQ(rw, 768);
    ASSERT_EQ(rh, 288);
    const Bytes fileRows(reference, reference + 221184);
    stbi_image_free(reference);

    const size_t row = 768;
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + row, fileRows.end() - row)) << "first row is not the bottom row";
    bool mirrored = true;
    bool symmetric = true;  // a picture equal to its own mirror would prove nothing
    for (size_t y = 0; y < 288; ++y) {
        const auto ours = out.begin() + static_cast<long>(y * row);
        const auto theirs = fileRows.begin() + static_cast<long>((287 - y) * row);
        mirrored = mirrored && std::equal(ours, ours + row, theirs);
        symmetric = symmetric && std::equal(ours, ours + row, fileRows.begin() + static_cast<long>(y * row));
    }
    EXPECT_TRUE(mirrored);
    EXPECT_FALSE(symmetric);
}

}  // namespace
