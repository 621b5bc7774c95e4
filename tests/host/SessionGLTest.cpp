// The host kit's session layer: which library a host loads, the loaded
// library's lifetime, and the effect surface's uploads and read-backs, in the
// form a host with its own context uses them (RGBA8 frames of any size).
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using hostkit::gl;
using ffgl::kSuccess;

TEST(FindPlugin, ChosenThenEnvironmentThenTheBuild) {
    struct Case {
        const char* what;
        const char* chosen;
        const char* environment;  // null: unset
        const char* expected;     // null: the library this build made
    };
    const Case cases[] = {
        {"a host's own choice wins", "/a/chosen.so", "/an/env.so", "/a/chosen.so"},
        {"then REZODI_PLUGIN", "", "/an/env.so", "/an/env.so"},
        {"an empty REZODI_PLUGIN counts as unset", "", "", nullptr},
        {"nothing given", "", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The environment outlives each case, so every case either overwrites the variable or
        // removes it. The final case leaves it unset for whatever runs next in this process.
        if (c.environment)
            setenv("REZODI_PLUGIN", c.environment, 1);
        else
            unsetenv("REZODI_PLUGIN");
        const std::string found = hostkit::findPlugin(c.chosen);
        if (c.expected) {
            EXPECT_EQ(found, c.expected);
        } else {
            // No library beside the test: the build tree's, which exists.
            EXPECT_EQ(std::filesystem::path(found).filename(), hostkit::kPluginFileName);
            EXPECT_TRUE(std::filesystem::is_regular_file(found)) << found;
        }
    }
}

// The constructor reports failure through ok() and error(). Of the message only the path is
// required, wherever it stands in the text.
TEST(LoadedPlugin, SaysWhyItIsNotReady) {
    const hostkit::LoadedPlugin missing("no-such-folder/TarvixRezodi.so");
    EXPECT_FALSE(missing.ok());
    EXPECT_FALSE(missing.loaded());
    EXPECT_NE(missing.error().find("no-such-folder/TarvixRezodi.so"), std::string::npos) << missing.error();
}

// A surface on an odd size, so that rows of any width are handled.
class Surface : public ::testing::Test {
protected:
    // The fixture's members are constructed before SetUp() runs, so constructing the surface must
    // not rely on this call; the test bodies can.
    void SetUp() override { testsupport::glContext(); }
    hostkit::Owned<hostkit::HostSurface> surface;
};

// Reads level 0 back as tightly packed RGBA8. Pixels of four bytes meet GL's default pack
// alignment of 4 at any width, so no row is padded. The size must be the texture's own, because
// glGetTexImage writes the whole level whatever the vector holds. No pixel pack buffer may be
// bound, or the pointer would be taken as an offset into it.
std::vector<uint8_t> textureBytes(GLuint texture, int width, int height) {
    std::vector<uint8_t> out(static_cast<std::size_t>(width) * height * 4);
    GLint previous = 0;
    gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    gl.glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    gl.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    return out;
}

// An unchanged texture name would also pass if the second upload did nothing, so the bytes are
// compared too: 60 bytes of 200 must have replaced the 60 of 10.
TEST_F(Surface, UploadOfTheSameSizeReusesTheTexture) {
    std::vector<uint8_t> first(5 * 3 * 4, 10), second(5 * 3 * 4, 200), wider(7 * 3 * 4, 90);
    ASSERT_TRUE(surface.uploadRGBA8(first.data(), 5, 3));
    const GLuint texture = surface.input();
    ASSERT_TRUE(surface.uploadRGBA8(second.data(), 5, 3));
    EXPECT_EQ(surface.input(), texture);
    EXPECT_EQ(textureBytes(surface.input(), 5, 3), second);

    ASSERT_TRUE(surface.uploadRGBA8(wider.data(), 7, 3));
    EXPECT_EQ(surface.inputWidth(), 7);
    EXPECT_EQ(textureBytes(surface.input(), 7, 3), wider);
    EXPECT_FALSE(surface.uploadRGBA8(wider.data(), 0, 3));
    EXPECT_EQ(hostkit::glErrors(), "");
}

TEST_F(Surface, BufferedReadGivesTheFramebufferAndPutsBindingsBack) {
    ASSERT_TRUE(surface.createOutput(5, 3));
    GLint previousRead = 0;
    gl.glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
    // Only the draw binding moves, which is the one glClear writes to. Blue 0.2 is exactly 51 of
    // 255, so the byte expected below does not hang on rounding.
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, surface.fbo());
    gl.glClearColor(1.0f, 0.0f, 0.2f, 1.0f);
    gl.glClear(GL_COLOR_BUFFER_BIT);
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);

    std::vector<uint8_t> out(5 * 3 * 4, 7);
    EXPECT_FALSE(surface.finishRead(out.data())) << "no read was started";
    // Taken once the draw binding is back at 0, so that a difference can only come from the read.
    const hostkit::GlStateSnapshot before = hostkit::capture(2);
    ASSERT_TRUE(surface.startRead());
    ASSERT_TRUE(surface.finishRead(out.data()));
    EXPECT_EQ(hostkit::diff(before, hostkit::capture(2)), "");
    // Starts at -1 so that a 0 must come from the query. A pack buffer left bound would turn the
    // host's next glReadPixels pointer into an offset.
    GLint packBuffer = -1;
    gl.glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
    EXPECT_EQ(packBuffer, 0);
    EXPECT_EQ(out, surface.readBytes());
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 51);
    EXPECT_FALSE(surface.finishRead(out.data())) << "one read, one result";
    EXPECT_EQ(hostkit::glErrors(), "");
}

TEST(EffectSurface, RendersRgba8FramesOfAnySize) {
    testsupport::glContext();
    hostkit::Owned<hostkit::EffectSurface> effect(testsupport::plugin());
    ASSERT_EQ(testsupport::plugin().initialise(), kSuccess);
    for (const auto& [w, h] : {std::pair{33, 17}, {8, 8}, {33, 17}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const std::vector<uint8_t> in =
            hostkit::toBytes(testsupport::pictures::uniform(w, h, 0.2f, 0.6f, 0.4f));
        // Only widths are compared, so neighbouring sizes in the list must differ in width. 33, 8,
        // 33 do, and the last round returns to a size used before.
        if (effect.surface().width() != w) {
            ASSERT_TRUE(effect.create(w, h)) << effect.error();
        }
        ASSERT_TRUE(effect.uploadRGBA8(in.data(), w, h));
        ASSERT_EQ(effect.frame(), kSuccess);
        std::vector<uint8_t> out(static_cast<std::size_t>(w) * h * 4);
        ASSERT_TRUE(effect.surface().startRead());
        ASSERT_TRUE(effect.surface().finishRead(out.data()));
        EXPECT_EQ(out, effect.surface().readBytes());
    }
    EXPECT_EQ(effect.resize(16, 8), kSuccess);
    EXPECT_EQ(effect.surface().width(), 16);
    // The effect is torn down first, while the plug-in it was made from is still initialised.
    effect.destroy();
    EXPECT_EQ(testsupport::plugin().deinitialise(), kSuccess);
}

}  // namespace
