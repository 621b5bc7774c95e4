// Textures, render targets and the pass state on a real context: what they
// allocate, what they leave bound, and what a frame hands back to the host.
#include "tests/gl/GlTest.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using hostkit::gl;
using gltest::getInt;
using gltest::levelParameter;
using gltest::Scoped;
using gltest::textureParameter;

// Not an internal format: glTexImage2D refuses it with an error.
constexpr GLenum kNoSuchFormat = 0x1234;

// The colour values are exact in half and full floats, so read-backs compare without a tolerance,
// and red, green and blue differ, so swapped channels would show.
constexpr const char* kSolid = R"(#version 410 core
out vec4 fragColor;
void main() { fragColor = vec4(1.0, 0.5, 0.25, 1.0); }
)";

// A host framebuffer that goes away with the test.
struct HostFramebuffer {
    hostkit::Framebuffer fb;
    // A constructor cannot use ASSERT, which returns from the function, so a failed creation is
    // recorded and the test goes on.
    HostFramebuffer(int w, int h, GLenum format = GL_RGBA8) {
        EXPECT_TRUE(hostkit::createFramebuffer(fb, w, h, format)) << "HostFramebuffer: creation failed";
    }
    ~HostFramebuffer() { hostkit::deleteFramebuffer(fb); }
};

// Fills the first draw buffer of `framebuffer`. The colour goes in as an argument, which leaves
// the context's clear colour alone, and the previous framebuffer is bound again afterwards.
void fill(GLuint framebuffer, float r, float g, float b, float a) {
    const GLint saved = getInt(GL_FRAMEBUFFER_BINDING);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    const GLfloat colour[4] = {r, g, b, a};
    gl.glClearBufferfv(GL_COLOR, 0, colour);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(saved));
}

// Texels that differ from `rgba` (all texels when the sizes differ).
size_t countOther(const std::vector<float>& texels, const std::vector<float>& rgba) {
    // Nothing read, or a size that is not whole texels, gives the largest size_t, so a check
    // against 0 fails instead of passing on missing data.
    if (texels.empty() || texels.size() % 4 != 0) return ~size_t(0);
    size_t n = 0;
    // Compares exactly, four floats at a time; `rgba` must hold four. Texels {0,0,0,0, 1,0,0,0}
    // against {0,0,0,0} give 1.
    for (size_t i = 0; i < texels.size(); i += 4)
        n += !std::equal(rgba.begin(), rgba.end(), texels.begin() + static_cast<long>(i));
    return n;
}

std::vector<GLint> viewport() {
    // The -1 entries match no expected viewport if the query writes nothing.
    std::vector<GLint> v(4, -1);
    gl.glGetIntegerv(GL_VIEWPORT, v.data());
    return v;
}

// Clears made through fx::gl, with the framebuffer bound at the time.
struct Clear {
    GLint framebuffer;
    GLenum buffer;
    GLint drawBuffer;
    std::vector<float> value;
};
// Filled by recordClearBufferfv. It is global because a GL entry point is a plain function pointer
// and cannot carry captured state; a test empties it before recording.
std::vector<Clear> clears;
// The entry point that recordClearBufferfv passes calls on to; it must be set before the recorder
// is installed.
void (*realClearBufferfv)(GLenum, GLint, const GLfloat*) = nullptr;
void recordClearBufferfv(GLenum buffer, GLint drawBuffer, const GLfloat* value) {
    // Copies the four floats, since the caller's pointer need not outlive the call, and asks for
    // the binding before the clear runs.
    clears.push_back({getInt(GL_FRAMEBUFFER_BINDING), buffer, drawBuffer, {value, value + 4}});
    realClearBufferfv(buffer, drawBuffer, value);
}

using RenderTargetTest = gltest::GlTest;

// Checks the clear of a new target in two ways: by the recorded call and by reading the texels. It
// also checks that creation puts back the framebuffer bound before it.
TEST_F(RenderTargetTest, NewTargetReadsTransparentBlack) {
    // Memory of the same size freed full of ones, for drivers that recycle it.
    {
        Scoped<fx::RenderTarget> dirty;
        ASSERT_TRUE(dirty.create(200, 150, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE));
        fill(dirty.framebuffer, 1.0f, 1.0f, 1.0f, 1.0f);
    }
    HostFramebuffer host(2, 2);
    // A framebuffer other than 0, so that restoring the binding can be told from merely binding 0.
    gl.glBindFramebuffer(GL_FRAMEBUFFER, host.fb.fbo);

    // llvmpipe hands out new textures zero-filled, so the read-back alone
    // cannot show a missing clear; the clear is recorded as well.
    Scoped<fx::RenderTarget> target;
    clears.clear();
    // The real function is saved before the recorder replaces it; the other way round the recorder
    // would call itself.
    realClearBufferfv = fx::gl.glClearBufferfv;
    fx::gl.glClearBufferfv = &recordClearBufferfv;
    const bool created = target.create(200, 150, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE);
    // Put back before the ASSERT below, which may leave the test early and would otherwise leave
    // the recorder installed for later tests.
    fx::gl.glClearBufferfv = realClearBufferfv;
    ASSERT_TRUE(created);
    // Exactly one clear is expected, and the checks below index clears[0], so a different count
    // has to end the test here.
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(clears[0].framebuffer, static_cast<GLint>(target.framebuffer));
    EXPECT_EQ(clears[0].buffer, static_cast<GLenum>(GL_COLOR));
    EXPECT_EQ(clears[0].drawBuffer, 0);
    EXPECT_EQ(clears[0].value, (std::vector<float>{0, 0, 0, 0}));

    EXPECT_EQ(getInt(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(host.fb.fbo));
    EXPECT_NE(target.framebuffer, 0u);
    EXPECT_NE(target.color.id, 0u);
    EXPECT_EQ(target.color.width, 200);
    EXPECT_EQ(target.color.height, 150);
    EXPECT_EQ(target.color.internalFormat, static_cast<GLenum>(GL_RGBA16F));
    EXPECT_EQ(levelParameter(GL_TEXTURE_2D, target.color.id, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA16F);
    EXPECT_EQ(countOther(hostkit::readPixelsFloat(target.framebuffer, 0, 0, 200, 150), {0, 0, 0, 0}), 0u);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// ensure returns false when it keeps the target and true when it replaced or emptied it, so true
// alone does not mean that there is something to draw into. Size and format decide; a different
// filter or wrap mode by itself keeps the old target.
TEST_F(RenderTargetTest, EnsureRecreatesOnlyForSizeOrFormat) {
    enum Outcome { Kept, Recreated, Empty };
    struct Case {
        const char* what;
        int w, h;
        GLenum format, filter, wrap;
        bool result;
        // Separates the two cases that share the result true: a new target and an empty one.
        Outcome outcome;
    };
    // Every case starts from a 4 x 3 RGBA16F target, linear, clamped, full of ones.
    const Case cases[] = {
        {"same arguments", 4, 3, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE, false, Kept},
        {"other filter", 4, 3, GL_RGBA16F, GL_NEAREST, GL_CLAMP_TO_EDGE, false, Kept},
        {"other wrap", 4, 3, GL_RGBA16F, GL_LINEAR, GL_REPEAT, false, Kept},
        {"other width", 5, 3, GL_RGBA16F, GL_NEAREST, GL_REPEAT, true, Recreated},
        {"other height", 4, 2, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE, true, Recreated},
        {"other format", 4, 3, GL_RGBA32F, GL_LINEAR, GL_CLAMP_TO_EDGE, true, Recreated},
        {"width 0", 0, 3, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE, true, Empty},
        {"negative height", 4, -1, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE, true, Empty},
    };
    // Used by the Empty cases, where it is the non-zero binding that binding an empty target has
    // to replace.
    HostFramebuffer host(2, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scoped<fx::RenderTarget> target;
        ASSERT_TRUE(target.ensure(4, 3, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE));
        // Ones serve as a marker: a kept target still reads 1, while a recreated one has been
        // cleared to 0.
        fill(target.framebuffer, 1.0f, 1.0f, 1.0f, 1.0f);
        // Compared in the Kept cases only. After a recreation the name proves nothing, since GL
        // may hand out a deleted name again.
        const GLuint framebuffer = target.framebuffer;

        EXPECT_EQ(target.ensure(c.w, c.h, c.format, c.filter, c.wrap), c.result);
        switch (c.outcome) {
        case Kept:
            EXPECT_EQ(target.framebuffer, framebuffer);
            EXPECT_EQ(countOther(hostkit::readPixelsFloat(target.framebuffer, 0, 0, 4, 3), {1, 1, 1, 1}), 0u);
            // Also holds for the cases that asked for GL_NEAREST or GL_REPEAT: a kept texture
            // keeps the sampling of the first call.
            EXPECT_EQ(textureParameter(target.color.id, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
            EXPECT_EQ(textureParameter(target.color.id, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
            EXPECT_EQ(textureParameter(target.color.id, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
            EXPECT_EQ(textureParameter(target.color.id, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
            break;
        case Recreated:
            // With framebuffer 0 the read-back below would not be about this target, so the test
            // stops here.
            ASSERT_NE(target.framebuffer, 0u);
            EXPECT_EQ(target.color.width, c.w);
            EXPECT_EQ(target.color.height, c.h);
            EXPECT_EQ(target.color.internalFormat, c.format);
            EXPECT_EQ(levelParameter(GL_TEXTURE_2D, target.color.id, 0, GL_TEXTURE_INTERNAL_FORMAT),
                      static_cast<GLint>(c.format));
            // The marker ones must be gone. For the 5 x 3 case this covers all 15 texels, the new
            // column included.
            EXPECT_EQ(countOther(hostkit::readPixelsFloat(target.framebuffer, 0, 0, c.w, c.h), {0, 0, 0, 0}), 0u);
            EXPECT_EQ(textureParameter(target.color.id, GL_TEXTURE_MIN_FILTER), static_cast<GLint>(c.filter));
            EXPECT_EQ(textureParameter(target.color.id, GL_TEXTURE_WRAP_S), static_cast<GLint>(c.wrap));
            break;
        case Empty: {
            EXPECT_EQ(target.framebuffer, 0u);
            EXPECT_EQ(target.color.id, 0u);
            EXPECT_EQ(target.color.width, 0);
            EXPECT_EQ(target.color.height, 0);
            EXPECT_EQ(target.color.internalFormat, 0u);
            // Binding it binds no framebuffer and an empty viewport.
            gl.glBindFramebuffer(GL_FRAMEBUFFER, host.fb.fbo);
            // Only bindTarget is called and nothing is drawn, so this state needs no vertex array.
            fx::RenderState state;
            state.bindTarget(target);
            EXPECT_EQ(getInt(GL_FRAMEBUFFER_BINDING), 0);
            EXPECT_EQ(viewport(), (std::vector<GLint>{0, 0, 0, 0}));
            // The empty target fails the comparison next time.
            EXPECT_TRUE(target.ensure(4, 3, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE));
            EXPECT_NE(target.framebuffer, 0u);
            break;
        }
        }
    }
}

// Whatever makes create fail, the target must end with no names and zero sizes, the earlier
// framebuffer must be bound again, and no GL error may be left.
TEST_F(RenderTargetTest, FailedCreationLeavesAnEmptyTargetAndTheBinding) {
    // The limit depends on the driver, so it is asked for. With a limit of 16384 the second case
    // below tries a width of 16385.
    const GLint maxSize = getInt(GL_MAX_TEXTURE_SIZE);
    struct Case {
        const char* what;
        int w, h;
        GLenum format;
    };
    // The cases fail for different reasons. GL_RGB9_E5 is a valid texture format that cannot be
    // rendered to, so there the texture can exist while the framebuffer is incomplete, and the
    // texture has to be released again.
    const Case cases[] = {
        {"size 0", 0, 0, GL_RGBA16F},
        {"beyond the size limit", maxSize + 1, 1, GL_RGBA8},
        {"format refused", 2, 2, kNoSuchFormat},
        {"not colour-renderable", 2, 2, GL_RGB9_E5},
    };
    HostFramebuffer host(2, 2);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, host.fb.fbo);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scoped<fx::RenderTarget> target;
        EXPECT_FALSE(target.create(c.w, c.h, c.format, GL_NEAREST, GL_CLAMP_TO_EDGE));
        EXPECT_EQ(target.framebuffer, 0u);
        EXPECT_EQ(target.color.id, 0u);
        EXPECT_EQ(target.color.width, 0);
        EXPECT_EQ(target.color.internalFormat, 0u);
        EXPECT_EQ(getInt(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(host.fb.fbo));
        // Checked inside the loop so that an error is reported with the case that raised it, not
        // by TearDown.
        EXPECT_EQ(hostkit::glErrors(), "");
    }
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// With mipmaps the minifying filter is trilinear whatever `filter` says, while the magnifying
// filter follows `filter`, because GL has no mipmap modes for magnification. Without mipmaps both
// follow it.
TEST_F(RenderTargetTest, TextureSamplingParameters) {
    struct Case {
        bool mipmaps;
        GLenum filter, wrap;
        GLint min, mag;
    };
    const Case cases[] = {
        {true, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
        {true, GL_NEAREST, GL_REPEAT, GL_LINEAR_MIPMAP_LINEAR, GL_NEAREST},
        {false, GL_NEAREST, GL_REPEAT, GL_NEAREST, GL_NEAREST},
        {false, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_LINEAR, GL_LINEAR},
    };
    // 8 x 8 texels of four bytes, 256 bytes in all.
    const std::vector<uint8_t> pixels(8 * 8 * 4, 200);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mipmaps ? "mipmapped, " : "") + (c.filter == GL_LINEAR ? "linear" : "nearest"));
        Scoped<fx::Texture> texture;
        ASSERT_TRUE(
            texture.create(8, 8, GL_RGBA8, c.filter, c.wrap, pixels.data(), GL_RGBA, GL_UNSIGNED_BYTE, c.mipmaps));
        EXPECT_EQ(textureParameter(texture.id, GL_TEXTURE_MIN_FILTER), c.min);
        EXPECT_EQ(textureParameter(texture.id, GL_TEXTURE_MAG_FILTER), c.mag);
        EXPECT_EQ(textureParameter(texture.id, GL_TEXTURE_WRAP_S), static_cast<GLint>(c.wrap));
        EXPECT_EQ(textureParameter(texture.id, GL_TEXTURE_WRAP_T), static_cast<GLint>(c.wrap));
        // 8 x 8 has levels down to 1 x 1 at level 3 once the chain is generated.
        EXPECT_EQ(levelParameter(GL_TEXTURE_2D, texture.id, 3, GL_TEXTURE_WIDTH), c.mipmaps ? 1 : 0);
    }
}

// Uploads rows whose length is no multiple of the usual alignments and reads them back, which
// shows both that the rows were taken without padding and that the caller's unpack alignment
// returned.
TEST_F(RenderTargetTest, UploadIsTightlyPackedAndAlignmentRestored) {
    // Rows of 3 bytes: with the default unpack alignment of 4 the second row
    // would be read from byte 4.
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    // The second row starts at byte 3. Under the alignment of 8 set above GL would look for it at
    // byte 8, past the end of the array.
    const uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
    Scoped<fx::Texture> texture;
    ASSERT_TRUE(texture.create(3, 2, GL_R8, GL_NEAREST, GL_CLAMP_TO_EDGE, pixels, GL_RED, GL_UNSIGNED_BYTE, false));
    // 8 is not GL's default, so resetting the alignment to 4 instead of restoring it would be
    // noticed.
    EXPECT_EQ(getInt(GL_UNPACK_ALIGNMENT), 8);

    uint8_t back[6] = {};
    // Needed for `back` to hold the rows: with the default of 4 the second row would go to bytes 4
    // to 6, one past the end of the six.
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glBindTexture(GL_TEXTURE_2D, texture.id);
    gl.glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, back);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Both alignments return to GL's default of 4, so the test leaves no pixel-store change
    // behind.
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    EXPECT_TRUE(std::equal(back, back + 6, pixels));
}

// With no pixels to upload, creation has to find a valid format and type for each internal format
// by itself. A 0 passed on to glTexImage2D would raise GL_INVALID_ENUM.
TEST_F(RenderTargetTest, NullPixelsTakeFormatAndTypeFromTheInternalFormat) {
    // The given pixel format and type (0, invalid) must not reach GL.
    const GLenum formats[] = {GL_R8, GL_RG8, GL_R16F, GL_R32F, GL_RG16F, GL_RG32F, GL_RGBA16F, GL_RGBA32F, GL_RGBA8};
    for (GLenum format : formats) {
        // The trace prints the format as a decimal number; GL_R8 appears as 33321.
        SCOPED_TRACE(format);
        Scoped<fx::Texture> texture;
        EXPECT_TRUE(texture.create(2, 2, format, GL_NEAREST, GL_CLAMP_TO_EDGE, nullptr, 0, 0, false));
        EXPECT_EQ(levelParameter(GL_TEXTURE_2D, texture.id, 0, GL_TEXTURE_INTERNAL_FORMAT), static_cast<GLint>(format));
    }
}

// recreate gives up the old texture even when the new one cannot be made, so a caller that gets
// false is left with an empty texture and not with the earlier one.
TEST_F(RenderTargetTest, RecreateReleasesFirst) {
    Scoped<fx::Texture> texture;
    ASSERT_TRUE(texture.recreate(2, 2, GL_RGBA8, GL_NEAREST, GL_CLAMP_TO_EDGE, nullptr, 0, 0, false));
    const GLuint first = texture.id;
    EXPECT_TRUE(gl.glIsTexture(first));
    // Width 0 makes the second creation fail. It also keeps the glIsTexture check below
    // meaningful, since no new texture can take over the old name.
    EXPECT_FALSE(texture.recreate(0, 2, GL_RGBA8, GL_NEAREST, GL_CLAMP_TO_EDGE, nullptr, 0, 0, false));
    EXPECT_FALSE(gl.glIsTexture(first));
    EXPECT_EQ(texture.id, 0u);
    EXPECT_EQ(texture.width, 0);
    EXPECT_EQ(texture.height, 0);
    EXPECT_EQ(texture.internalFormat, 0u);
}

// Compares a snapshot of the bindings from before with one taken after each kind of creation. Unit
// 3 stays active throughout, so a creation that binds on the active unit and does not restore it
// would displace textures[1].
TEST_F(RenderTargetTest, CreationInTheMiddleOfAFrameKeepsBindings) {
    // A pass's bindings: textures on units 0 and 3 (and an array texture on
    // unit 0), unit 3 active, an unusual unpack alignment, the host's framebuffer.
    HostFramebuffer host(2, 2);
    // Names for the bindings alone; they get no storage because nothing is sampled from them. The
    // first goes to unit 0, the second to unit 3 and the third to the array binding of unit 0.
    GLuint textures[3] = {};
    gl.glGenTextures(3, textures);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, textures[0]);
    gl.glBindTexture(GL_TEXTURE_2D_ARRAY, textures[2]);
    gl.glActiveTexture(GL_TEXTURE3);
    gl.glBindTexture(GL_TEXTURE_2D, textures[1]);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, host.fb.fbo);
    const hostkit::GlStateSnapshot before = hostkit::capture(4);

    const std::vector<uint8_t> pixels(4 * 4 * 4, 9);
    struct Case {
        const char* what;
        // Type-erased so that the different lambdas fit one table. They capture by reference and
        // run while `pixels` is still in scope.
        std::function<void()> create;
    };
    const Case cases[] = {
        {"Texture::create",
         [&] {
             // Destroyed when the lambda returns, before the second snapshot, so the comparison
             // covers release as well as creation.
             Scoped<fx::Texture> t;
             EXPECT_TRUE(t.create(4, 4, GL_RGBA8, GL_LINEAR, GL_CLAMP_TO_EDGE, pixels.data(), GL_RGBA, GL_UNSIGNED_BYTE,
                                  false));
         }},
        {"Texture::create with mipmaps",
         [&] {
             Scoped<fx::Texture> t;
             EXPECT_TRUE(
                 t.create(4, 4, GL_RGBA8, GL_LINEAR, GL_CLAMP_TO_EDGE, pixels.data(), GL_RGBA, GL_UNSIGNED_BYTE, true));
         }},
        {"Texture::recreate",
         [&] {
             Scoped<fx::Texture> t;
             EXPECT_TRUE(t.recreate(4, 4, GL_R8, GL_LINEAR, GL_CLAMP_TO_EDGE, nullptr, 0, 0, false));
             // The second call finds an existing texture, so releasing it in the middle of a frame
             // is covered too.
             EXPECT_TRUE(t.recreate(2, 2, GL_R8, GL_LINEAR, GL_CLAMP_TO_EDGE, nullptr, 0, 0, false));
         }},
        {"RenderTarget::ensure",
         [&] {
             Scoped<fx::RenderTarget> t;
             EXPECT_TRUE(t.ensure(4, 4, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE));
             // 3 x 3 differs from 4 x 4, so this call replaces the target while the host's
             // framebuffer is bound.
             EXPECT_TRUE(t.ensure(3, 3, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE));
         }},
        {"DualRenderTarget::ensure",
         [&] {
             Scoped<fx::DualRenderTarget> t;
             EXPECT_TRUE(t.ensure(4, 4, GL_RGBA16F, GL_R8, GL_LINEAR, GL_CLAMP_TO_EDGE));
             EXPECT_NE(t.framebuffer, 0u);
         }},
        {"LayeredRenderTarget::ensure",
         [&] {
             Scoped<fx::LayeredRenderTarget> t;
             EXPECT_TRUE(t.ensure(4, 4, 2, GL_RGBA8));
             EXPECT_NE(t.texture, 0u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.create();
        // An empty string means no difference. All cases compare with the same `before`, so a
        // binding that one case lost would show in the following ones as well.
        EXPECT_EQ(hostkit::diff(before, hostkit::capture(4)), "");
        EXPECT_EQ(getInt(GL_UNPACK_ALIGNMENT), 2);
    }

    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Deleting a bound texture sets its bindings in the current context back to 0, so units 0 and
    // 3 need no unbinding first.
    gl.glDeleteTextures(3, textures);
}

// GL keeps an error until it is read, so creation must not take one the host left pending for its
// own. The test reads none of these errors itself, yet TearDown expects none at the end, so
// creation has to clear them.
TEST_F(RenderTargetTest, PendingHostErrorDoesNotFailCreation) {
    const auto hostError = [] { gl.glEnable(0x7FFF); };  // GL_INVALID_ENUM, left pending

    // Raised again before each creation, since the creation before it may already have read the
    // pending error.
    hostError();
    Scoped<fx::Texture> texture;
    EXPECT_TRUE(texture.create(2, 2, GL_RGBA8, GL_LINEAR, GL_CLAMP_TO_EDGE, nullptr, 0, 0, false));
    hostError();
    Scoped<fx::RenderTarget> target;
    EXPECT_TRUE(target.create(2, 2, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE));
    EXPECT_NE(target.framebuffer, 0u);
    hostError();
    Scoped<fx::RenderTarget> ensured;
    EXPECT_TRUE(ensured.ensure(2, 2, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE));
    EXPECT_NE(ensured.framebuffer, 0u);

    // An error of its own still fails it; the texture exists all the same.
    Scoped<fx::Texture> refused;
    // Unlike a failed RenderTarget, a refused Texture keeps its name, size and format until it is
    // destroyed. 2 x 3 would show a swapped width and height.
    EXPECT_FALSE(refused.create(2, 3, kNoSuchFormat, GL_LINEAR, GL_CLAMP_TO_EDGE, nullptr, 0, 0, false));
    EXPECT_NE(refused.id, 0u);
    EXPECT_EQ(refused.width, 2);
    EXPECT_EQ(refused.height, 3);
    EXPECT_EQ(refused.internalFormat, kNoSuchFormat);
}

// Takes a snapshot, runs a frame that changes textures, program, blending and buffers, and expects
// endFrame to bring the snapshot's state back and to reset the state's own bookkeeping.
TEST_F(RenderTargetTest, EndFrameHandsTheHostItsStateBack) {
    HostFramebuffer host(4, 4);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, host.fb.fbo);
    // Taken before the objects of the frame are made, so their creation must leave the state alone
    // too.
    const hostkit::GlStateSnapshot before = hostkit::capture(8);
    // The comparison starts from unit 0 active and blending off. If another state came in, the
    // test stops here instead of reporting a puzzling difference later.
    ASSERT_EQ(before.activeTexture, GL_TEXTURE0);
    ASSERT_EQ(before.blend, 0);

    gltest::ScopedRenderState state;
    ASSERT_TRUE(state.createVertexArray());
    Scoped<fx::ShaderProgram> program;
    ASSERT_TRUE(program.build(kSolid, "solid"));
    Scoped<fx::RenderTarget> target;
    ASSERT_TRUE(target.create(2, 2, GL_RGBA16F, GL_NEAREST, GL_CLAMP_TO_EDGE));
    Scoped<fx::Texture> textures[6];
    for (auto& t : textures) ASSERT_TRUE(t.create(1, 1, GL_RGBA8, GL_NEAREST, GL_CLAMP_TO_EDGE, nullptr, 0, 0, false));
    GLuint arrayTexture = 0;
    gl.glGenTextures(1, &arrayTexture);
    gl.glBindTexture(GL_TEXTURE_2D_ARRAY, arrayTexture);
    gl.glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA8, 1, 1, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl.glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    GLuint buffer = 0;
    gl.glGenBuffers(1, &buffer);

    // A frame: unit 5 first, then units 0 to 3, an array texture on unit 2.
    state.beginFrame(host.fb.fbo);
    state.bindTarget(target);
    state.bindTexture(5, textures[5].id, GL_TEXTURE_2D);
    // The last unit bound is lower than 5, so highestUnit has to keep the maximum and not the
    // latest unit.
    for (int unit = 0; unit < 4; ++unit) state.bindTexture(unit, textures[unit].id, GL_TEXTURE_2D);
    // Unit 2 now holds a 2D and an array texture at once, since each target has its own binding.
    // The frame has to undo both.
    state.bindTexture(2, arrayTexture, GL_TEXTURE_2D_ARRAY);
    program.use();
    state.blendPremultiplied();
    // This call and the buffer binding below go straight to GL, so the state is not told of them.
    gl.glBlendEquation(GL_FUNC_SUBTRACT);
    gl.glBindBuffer(GL_ARRAY_BUFFER, buffer);
    state.drawFullscreen();
    EXPECT_EQ(state.highestUnit, 5);
    // One bit for each unit that had an array texture: unit 2 gives binary 100, which is 4.
    EXPECT_EQ(state.arrayUnits, 1u << 2);

    state.endFrame();
    hostkit::GlStateSnapshot after = hostkit::capture(8);
    // bindTarget set the viewport to 2 x 2 and endFrame is not expected to undo that, so the old
    // values are copied over to keep the viewport out of the comparison.
    std::copy(before.viewport, before.viewport + 4, after.viewport);  // the frame loop restores it
    EXPECT_EQ(hostkit::diff(before, after), "");
    // -1 stands for no unit used, because 0 is itself a valid unit.
    EXPECT_EQ(state.highestUnit, -1);
    EXPECT_EQ(state.arrayUnits, 0u);
    EXPECT_FALSE(state.blending);

    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glDeleteBuffers(1, &buffer);
    gl.glDeleteTextures(1, &arrayTexture);
}

// Checks the blend factors and equation that each mode sets, and that blendOff undoes only
// blending that the state switched on.
TEST_F(RenderTargetTest, BlendModesSetTheirFactors) {
    struct Case {
        const char* what;
        void (fx::RenderState::*op)();
        GLint srcRgb, dstRgb, srcAlpha, dstAlpha;
    };
    // For a source of 0.2 with alpha 0.5 over a destination of 0.4, premultiplied gives 0.2 + 0.4
    // * 0.5 = 0.4, additive 0.2 + 0.4 = 0.6 and screen 0.2 + 0.4 * 0.8 = 0.52. Additive leaves the
    // destination's alpha as it was, through the factors zero and one.
    const Case cases[] = {
        {"premultiplied", &fx::RenderState::blendPremultiplied, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE,
         GL_ONE_MINUS_SRC_ALPHA},
        {"additive", &fx::RenderState::blendAdditive, GL_ONE, GL_ONE, GL_ZERO, GL_ONE},
        {"screen", &fx::RenderState::blendScreen, GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ONE, GL_ONE_MINUS_SRC_ALPHA},
    };
    fx::RenderState state;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A wrong equation on purpose: each mode must set GL_FUNC_ADD itself and not rely on what
        // it finds.
        gl.glBlendEquation(GL_FUNC_REVERSE_SUBTRACT);
        (state.*c.op)();
        EXPECT_TRUE(gl.glIsEnabled(GL_BLEND));
        EXPECT_TRUE(state.blending);
        EXPECT_EQ(getInt(GL_BLEND_EQUATION_RGB), GL_FUNC_ADD);
        EXPECT_EQ(getInt(GL_BLEND_EQUATION_ALPHA), GL_FUNC_ADD);
        EXPECT_EQ(getInt(GL_BLEND_SRC_RGB), c.srcRgb);
        EXPECT_EQ(getInt(GL_BLEND_DST_RGB), c.dstRgb);
        EXPECT_EQ(getInt(GL_BLEND_SRC_ALPHA), c.srcAlpha);
        EXPECT_EQ(getInt(GL_BLEND_DST_ALPHA), c.dstAlpha);
        state.blendOff();
        EXPECT_FALSE(gl.glIsEnabled(GL_BLEND));
        EXPECT_FALSE(state.blending);
    }
    // Blending that the state did not switch on is not its to switch off.
    gl.glEnable(GL_BLEND);
    // The loop's last blendOff left state.blending false, so this call has to leave GL alone.
    state.blendOff();
    EXPECT_TRUE(gl.glIsEnabled(GL_BLEND));
    gl.glDisable(GL_BLEND);
    // Back to GL's initial factors. The equation already is GL_FUNC_ADD from the last mode.
    gl.glBlendFunc(GL_ONE, GL_ZERO);
}

// Draws in turn into a whole target, an empty target and the host's output. The host framebuffer
// remembered by beginFrame is the one that bindOutput goes back to.
TEST_F(RenderTargetTest, PassesDrawOverTheirWholeViewport) {
    gltest::ScopedRenderState state;
    ASSERT_TRUE(state.createVertexArray());
    Scoped<fx::ShaderProgram> program;
    ASSERT_TRUE(program.build(kSolid, "solid"));
    HostFramebuffer host(4, 4, GL_RGBA32F);
    state.beginFrame(host.fb.fbo);
    program.use();

    // A whole target.
    Scoped<fx::RenderTarget> target;
    // 5 x 3 differs from the host's 4 x 4, so a viewport not taken from the target would show.
    ASSERT_TRUE(target.create(5, 3, GL_RGBA32F, GL_NEAREST, GL_CLAMP_TO_EDGE));
    state.bindTarget(target);
    EXPECT_EQ(getInt(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(target.framebuffer));
    EXPECT_EQ(viewport(), (std::vector<GLint>{0, 0, 5, 3}));
    state.drawFullscreen();
    EXPECT_EQ(countOther(hostkit::readPixelsFloat(target.framebuffer, 0, 0, 5, 3), {1.0f, 0.5f, 0.25f, 1.0f}), 0u);

    // An empty target draws nowhere, not into what was bound before.
    gl.glBindFramebuffer(GL_FRAMEBUFFER, host.fb.fbo);
    Scoped<fx::RenderTarget> empty;
    // Has to replace the host framebuffer bound just above; otherwise the next draw would land in
    // it.
    state.bindTarget(empty);
    state.drawFullscreen();
    // Surfaceless EGL: the context has no default framebuffer, so GL refuses
    // the draw into framebuffer 0 where a host's window would receive nothing.
    const std::string refused = hostkit::glErrors();
    // Both outcomes are accepted, depending on whether a default framebuffer exists. Reading the
    // error here also keeps it from failing TearDown.
    EXPECT_TRUE(refused.empty() || refused == "GL_INVALID_FRAMEBUFFER_OPERATION") << refused;
    EXPECT_EQ(countOther(hostkit::readPixelsFloat(host.fb), {0, 0, 0, 0}), 0u);

    // The output: the host's framebuffer, in the given size from the corner.
    state.bindOutput(3, 2);
    EXPECT_EQ(getInt(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(host.fb.fbo));
    EXPECT_EQ(viewport(), (std::vector<GLint>{0, 0, 3, 2}));
    state.drawFullscreen();
    const std::vector<float> out = hostkit::readPixelsFloat(host.fb);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // The output covers columns 0 to 2 of rows 0 and 1, which is 6 of the 16 pixels. The
            // other ten must stay untouched.
            const bool inside = x < 3 && y < 2;
            // Four floats a pixel, bottom row first: pixel 2,1 starts at (1 * 4 + 2) * 4 = 24.
            const float* p = &out[static_cast<size_t>((y * 4 + x) * 4)];
            EXPECT_EQ(p[0], inside ? 1.0f : 0.0f) << "pixel " << x << "," << y;
            EXPECT_EQ(p[3], inside ? 1.0f : 0.0f) << "pixel " << x << "," << y;
        }
    state.endFrame();
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// One draw must reach both colour attachments, each in its own format, and ensure must follow the
// same rules as for a single target.
TEST_F(RenderTargetTest, DualTargetWritesBothAttachments) {
    Scoped<fx::DualRenderTarget> dual;
    ASSERT_TRUE(dual.ensure(4, 2, GL_RGBA16F, GL_R8, GL_NEAREST, GL_CLAMP_TO_EDGE));
    ASSERT_NE(dual.framebuffer, 0u);
    EXPECT_EQ(dual.color0.width, 4);
    EXPECT_EQ(dual.color1.height, 2);
    EXPECT_EQ(dual.color0.internalFormat, static_cast<GLenum>(GL_RGBA16F));
    EXPECT_EQ(dual.color1.internalFormat, static_cast<GLenum>(GL_R8));
    // Both start at zero (R8 reads back with alpha 1).
    EXPECT_EQ(countOther(gltest::readTexture(dual.color0.id, 4, 2), {0, 0, 0, 0}), 0u);
    EXPECT_EQ(countOther(gltest::readTexture(dual.color1.id, 4, 2), {0, 0, 0, 1}), 0u);

    gltest::ScopedRenderState state;
    ASSERT_TRUE(state.createVertexArray());
    Scoped<fx::ShaderProgram> program;
    ASSERT_TRUE(program.build(R"(#version 410 core
out vec4 fragColor;
layout(location = 1) out vec4 second;
void main() { fragColor = vec4(0.25, 0.5, 0.75, 1.0); second = vec4(0.6, 0.0, 0.0, 1.0); }
)",
                              "dual"));
    state.beginFrame(0);
    state.bindTarget(dual);
    EXPECT_EQ(getInt(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(dual.framebuffer));
    EXPECT_EQ(viewport(), (std::vector<GLint>{0, 0, 4, 2}));
    // The draw buffers belong to the framebuffer object, so they are asked for while `dual` is
    // bound.
    EXPECT_EQ(getInt(GL_DRAW_BUFFER0), GL_COLOR_ATTACHMENT0);
    EXPECT_EQ(getInt(GL_DRAW_BUFFER1), GL_COLOR_ATTACHMENT1);
    program.use();
    state.drawFullscreen();
    state.endFrame();
    EXPECT_EQ(countOther(gltest::readTexture(dual.color0.id, 4, 2), {0.25f, 0.5f, 0.75f, 1.0f}), 0u);
    // 0.6 * 255 is 153, so the 8-bit channel stores the shader's value without rounding and reads
    // back as 153 / 255.
    EXPECT_EQ(countOther(gltest::readTexture(dual.color1.id, 4, 2), {153.0f / 255.0f, 0, 0, 1}), 0u);

    // A new filter and wrap mode keep the target. A new format for the second attachment alone is
    // enough to replace it, and width 0 empties it, again with the result true.
    EXPECT_FALSE(dual.ensure(4, 2, GL_RGBA16F, GL_R8, GL_LINEAR, GL_REPEAT));
    EXPECT_TRUE(dual.ensure(4, 2, GL_RGBA16F, GL_RGBA8, GL_NEAREST, GL_CLAMP_TO_EDGE));
    EXPECT_EQ(dual.color1.internalFormat, static_cast<GLenum>(GL_RGBA8));
    EXPECT_NE(dual.framebuffer, 0u);
    EXPECT_TRUE(dual.ensure(0, 2, GL_RGBA16F, GL_RGBA8, GL_NEAREST, GL_CLAMP_TO_EDGE));
    EXPECT_EQ(dual.framebuffer, 0u);
    EXPECT_EQ(dual.color0.id, 0u);
    EXPECT_EQ(dual.color1.id, 0u);
}

// First checks size, format and clearing of the layers for several formats, then that a draw
// reaches the bound layer only, and last when ensure replaces or empties the target.
TEST_F(RenderTargetTest, LayeredTargetHasOneClearedFramebufferPerLayer) {
    const GLenum formats[] = {GL_RGBA16F, GL_RGBA8, GL_RG8, GL_R8};
    for (GLenum format : formats) {
        SCOPED_TRACE(format);
        Scoped<fx::LayeredRenderTarget> layered;
        EXPECT_TRUE(layered.ensure(4, 3, 3, format));
        ASSERT_NE(layered.texture, 0u);
        EXPECT_EQ(layered.width, 4);
        EXPECT_EQ(layered.height, 3);
        EXPECT_EQ(layered.layers, 3);
        EXPECT_EQ(layered.internalFormat, format);
        // An ASSERT, so that a wrong number of framebuffers ends the test before their contents
        // are checked.
        ASSERT_EQ(layered.framebuffers.size(), 3u);
        EXPECT_EQ(levelParameter(GL_TEXTURE_2D_ARRAY, layered.texture, 0, GL_TEXTURE_DEPTH), 3);
        EXPECT_EQ(levelParameter(GL_TEXTURE_2D_ARRAY, layered.texture, 0, GL_TEXTURE_INTERNAL_FORMAT),
                  static_cast<GLint>(format));
        // Channels a format lacks read back as 0, or as 1 for alpha. A cleared layer therefore
        // ends in alpha 0 for the two RGBA formats and in 1 for GL_RG8 and GL_R8.
        for (GLuint fb : layered.framebuffers)
            EXPECT_EQ(countOther(hostkit::readPixelsFloat(fb, 0, 0, 4, 3),
                                 {0, 0, 0, format == GL_RGBA16F || format == GL_RGBA8 ? 0.0f : 1.0f}),
                      0u);
    }

    Scoped<fx::LayeredRenderTarget> layered;
    ASSERT_TRUE(layered.ensure(4, 3, 3, GL_RGBA16F));
    gltest::ScopedRenderState state;
    ASSERT_TRUE(state.createVertexArray());
    Scoped<fx::ShaderProgram> program;
    ASSERT_TRUE(program.build(kSolid, "solid"));
    state.beginFrame(0);
    // A viewport that is wrong for the layer, so that bindLayer has to set its own 4 x 3.
    gl.glViewport(0, 0, 1, 1);
    // The middle layer has a neighbour on both sides, so a draw that is off by one in either
    // direction would colour a layer expected to stay zero.
    layered.bindLayer(1);
    EXPECT_EQ(getInt(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(layered.framebuffers[1]));
    EXPECT_EQ(viewport(), (std::vector<GLint>{0, 0, 4, 3}));
    program.use();
    state.drawFullscreen();
    state.endFrame();
    for (int layer = 0; layer < 3; ++layer) {
        SCOPED_TRACE("layer " + std::to_string(layer));
        const std::vector<float> expected =
            layer == 1 ? std::vector<float>{1.0f, 0.5f, 0.25f, 1.0f} : std::vector<float>{0, 0, 0, 0};
        EXPECT_EQ(countOther(hostkit::readPixelsFloat(layered.framebuffers[static_cast<size_t>(layer)], 0, 0, 4, 3),
                             expected),
                  0u);
    }

    EXPECT_FALSE(layered.ensure(4, 3, 3, GL_RGBA16F));
    // Size and format are unchanged here; one more layer is enough to replace the target.
    EXPECT_TRUE(layered.ensure(4, 3, 4, GL_RGBA16F));
    EXPECT_EQ(layered.framebuffers.size(), 4u);
    EXPECT_EQ(layered.layers, 4);
    // No layers counts as an empty size: the result is true, and the texture, the framebuffers and
    // the recorded sizes are gone.
    EXPECT_TRUE(layered.ensure(4, 3, 0, GL_RGBA16F));
    EXPECT_EQ(layered.texture, 0u);
    EXPECT_TRUE(layered.framebuffers.empty());
    EXPECT_EQ(layered.width, 0);
    EXPECT_EQ(layered.layers, 0);
    EXPECT_EQ(layered.internalFormat, 0u);
}

}  // namespace
