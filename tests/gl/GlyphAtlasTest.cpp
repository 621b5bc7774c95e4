// The effect's glyph atlas as a texture: decoded and uploaded as the effect
// does it, every level of its mipmap chain made.
#include "tests/gl/GlTest.h"

#include "dither/Resources.h"
#include "fx/Image.h"

#include <cstdint>
#include <vector>

namespace {

using hostkit::gl;
using gltest::levelParameter;
using gltest::Scoped;
using gltest::textureParameter;

using RenderTargetTest = gltest::GlTest;

TEST_F(RenderTargetTest, GlyphAtlasUploadsAsMipmappedR8) {
    std::vector<uint8_t> pixels;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(fx::decodeImage(rezodi::resources::glyphAtlasPng(),
                                static_cast<int32_t>(rezodi::resources::glyphAtlasPngSize()), 1, pixels, w, h));
    Scoped<fx::Texture> atlas;
    ASSERT_TRUE(
        atlas.recreate(w, h, GL_R8, GL_LINEAR, GL_CLAMP_TO_EDGE, pixels.data(), GL_RED, GL_UNSIGNED_BYTE, true));
    EXPECT_EQ(textureParameter(atlas.id, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(textureParameter(atlas.id, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    // 768 x 288 halves down to 1 x 1 at level 9.
    EXPECT_EQ(levelParameter(GL_TEXTURE_2D, atlas.id, 9, GL_TEXTURE_WIDTH), 1);

    std::vector<uint8_t> back(pixels.size(), 0);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glBindTexture(GL_TEXTURE_2D, atlas.id);
    gl.glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, back.data());
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    EXPECT_TRUE(back == pixels) << "level 0 differs from the decoded rows";
}

}  // namespace
