// hostkit's GL state snapshot, which every host of ours (the Windows smoke
// host too) compares around each frame: each value it holds shows as one
// line of the difference when changed, and nothing once put back; and the
// entry-point table a host without linked GL fills at run time.
#include "tests/support/TestSupport.h"
#include "tools/hostkit/GlUtil.h"

#include <EGL/egl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

using hostkit::gl;

// Units 0 to 3 are captured, just enough for the case that binds a texture on unit 3.
constexpr int kUnits = 4;

// One value of the state. change must move that value alone and undo must bring it back, since the
// cases run in sequence on one context and each starts from what the last one left.
struct StateCase {
    std::string line;  // the difference expected, without its line break
    std::function<void()> change;
    std::function<void()> undo;
};

TEST(GlSnapshot, EachValueShowsAsItsOwnLineAndNothingOnceRestored) {
    testsupport::glContext();
    GLuint texture = 0, arrayTexture = 0, buffer = 0;
    gl.glGenTextures(1, &texture);
    // A texture name takes its target from the first bind and cannot be bound to another one
    // later, so the 2D and the array case need a name each.
    gl.glGenTextures(1, &arrayTexture);
    gl.glGenBuffers(1, &buffer);
    hostkit::Framebuffer fb;
    ASSERT_TRUE(hostkit::createFramebuffer(fb, 2, 2));
    GLint viewport[4] = {};
    // The viewport is whatever the context has at this point, so it is read here for the expected
    // text and for the undo.
    gl.glGetIntegerv(GL_VIEWPORT, viewport);
    const std::string tex = std::to_string(texture), arr = std::to_string(arrayTexture),
                      buf = std::to_string(buffer), fbo = std::to_string(fb.fbo);
    const std::string rect = std::to_string(viewport[0]) + "," + std::to_string(viewport[1]) + " " +
                             std::to_string(viewport[2]) + "x" + std::to_string(viewport[3]);

    // Each change picks the call that moves one value: binding GL_READ_FRAMEBUFFER leaves the draw
    // binding alone, where GL_FRAMEBUFFER would move both. Some lambdas hold the names above by
    // reference, so they must run before this test returns.
    const StateCase cases[] = {
        {"active texture: GL_TEXTURE0 -> GL_TEXTURE2", [] { gl.glActiveTexture(GL_TEXTURE2); },
         [] { gl.glActiveTexture(GL_TEXTURE0); }},
        // Read on unit 3 while unit 0 stays the active one.
        {"unit 3 texture 2D: 0 -> " + tex,
         [&] {
             gl.glActiveTexture(GL_TEXTURE3);
             gl.glBindTexture(GL_TEXTURE_2D, texture);
             gl.glActiveTexture(GL_TEXTURE0);
         },
         [] {
             gl.glActiveTexture(GL_TEXTURE3);
             gl.glBindTexture(GL_TEXTURE_2D, 0);
             gl.glActiveTexture(GL_TEXTURE0);
         }},
        {"unit 0 texture 2D array: 0 -> " + arr, [&] { gl.glBindTexture(GL_TEXTURE_2D_ARRAY, arrayTexture); },
         [] { gl.glBindTexture(GL_TEXTURE_2D_ARRAY, 0); }},
        {"array buffer: 0 -> " + buf, [&] { gl.glBindBuffer(GL_ARRAY_BUFFER, buffer); },
         [] { gl.glBindBuffer(GL_ARRAY_BUFFER, 0); }},
        {"blend: disabled -> enabled", [] { gl.glEnable(GL_BLEND); }, [] { gl.glDisable(GL_BLEND); }},
        {"blend equation rgb: GL_FUNC_ADD -> GL_MAX", [] { gl.glBlendEquationSeparate(GL_MAX, GL_FUNC_ADD); },
         [] { gl.glBlendEquation(GL_FUNC_ADD); }},
        {"blend dst alpha: GL_ZERO -> GL_ONE_MINUS_SRC_ALPHA",
         [] { gl.glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_ONE, GL_ONE_MINUS_SRC_ALPHA); },
         [] { gl.glBlendFunc(GL_ONE, GL_ZERO); }},
        {"read framebuffer: 0 -> " + fbo, [&] { gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, fb.fbo); },
         [] { gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0); }},
        {"unpack alignment: 4 -> 1", [] { gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1); },
         [] { gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4); }},
        {"viewport: " + rect + " -> 1,2 3x4", [] { gl.glViewport(1, 2, 3, 4); },
         [&] { gl.glViewport(viewport[0], viewport[1], viewport[2], viewport[3]); }},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.line);
        const hostkit::GlStateSnapshot before = hostkit::capture(kUnits);
        // The array texture case binds without choosing a unit, so it relies on unit 0 being
        // active; the cases that switch units go back to it.
        ASSERT_EQ(before.activeTexture, GL_TEXTURE0);
        c.change();
        const hostkit::GlStateSnapshot changed = hostkit::capture(kUnits);
        // The whole text is compared, so a second line for a value that was not meant to change
        // fails as well.
        EXPECT_EQ(hostkit::diff(before, changed), c.line + "\n");
        c.undo();
        EXPECT_EQ(hostkit::diff(before, hostkit::capture(kUnits)), "");
    }
    EXPECT_EQ(hostkit::glErrors(), "");
    hostkit::deleteFramebuffer(fb);
    gl.glDeleteBuffers(1, &buffer);
    gl.glDeleteTextures(1, &arrayTexture);
    gl.glDeleteTextures(1, &texture);
}

void* eglLookup(const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }
// Plays a system that lacks one function: other names still go to EGL, so the load should fail for
// glReadPixels alone.
void* lookupWithoutReadPixels(const char* name) {
    return std::strcmp(name, "glReadPixels") == 0 ? nullptr : eglLookup(name);
}

TEST(GlEntryPoints, ALookupMissingANameLeavesTheTableAndNamesIt) {
    testsupport::glContext();
    // loadGl writes to the table the whole program shares, so a copy is kept and put back at the
    // end for the tests that follow.
    const hostkit::GlEntryPoints linked = hostkit::gl;
    const char* missing = nullptr;
    EXPECT_FALSE(hostkit::loadGl(&lookupWithoutReadPixels, missing));
    ASSERT_NE(missing, nullptr);
    EXPECT_STREQ(missing, "glReadPixels");
    EXPECT_EQ(hostkit::gl.glReadPixels, linked.glReadPixels);

    // Looked up through EGL, as a host without linked GL does, the helpers work alike.
    ASSERT_TRUE(hostkit::loadGl(&eglLookup, missing));
    // missing still pointed at glReadPixels from the failed load, so this shows that a load that
    // succeeds clears it.
    EXPECT_EQ(missing, nullptr);
    const uint8_t texel[4] = {10, 20, 30, 40};
    GLuint texture = hostkit::createTextureRGBA8(texel, 1, 1);
    hostkit::Framebuffer fb;
    ASSERT_TRUE(hostkit::createFramebuffer(fb, 1, 1));
    EXPECT_EQ(hostkit::readPixelsBytes(fb), std::vector<uint8_t>(4, 0));  // cleared when made
    hostkit::deleteFramebuffer(fb);
    hostkit::deleteTexture(texture);
    EXPECT_EQ(texture, 0u);
    EXPECT_EQ(hostkit::glErrors(), "");
    hostkit::gl = linked;
}

}  // namespace
