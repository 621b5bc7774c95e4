// GL helpers for our hosts and GL tests: the textures and framebuffers a host
// hands to the plug-in, pixel read-back, and a snapshot of the GL state a host
// expects to get back unchanged after every frame.
//
// Every helper needs a current context and calls GL through hostkit::gl.
// Helpers that bind objects to do their work put the previous bindings back,
// so they never show up in a snapshot diff.
#pragma once

#include "tools/hostkit/GlEntryPoints.h"

#include <cstdint>
#include <string>
#include <vector>

namespace hostkit {

// One glGetIntegerv value.
GLint getInt(GLenum name);

// The current context offers the extension `name` ("GL_MESA_pack_invert").
bool hasExtension(const char* name);

// The current context's renderer runs on the CPU (llvmpipe and the like):
// there textures are plain memory, a full-frame pass costs more than a
// vectorised loop, and a pixel buffer is one copy more, not a transfer saved.
bool rendererOnCpu();
// The current context's driver copies pixels on the thread that calls GL, in
// the call (llvmpipe, softpipe; not zink, which queues them to a Vulkan
// device even where that device is lavapipe on the CPU): where threads with
// contexts of their own move parts of a frame at once (EglLanes.h).
bool copiesOnCallingThread();

// Pixels are tightly packed RGBA rows, bottom row first. The texture is
// allocWidth x allocHeight texels (0 means the picture's own size); the picture
// sits in its lower-left corner and the rest is zero, like a host whose
// textures are larger than the frame.
GLuint createTextureRGBA8(const uint8_t* pixels, int width, int height, int allocWidth = 0, int allocHeight = 0,
                          GLint filter = GL_LINEAR);
// internalFormat is GL_RGBA16F or GL_RGBA32F.
GLuint createTextureFloat(const float* pixels, int width, int height, GLenum internalFormat = GL_RGBA16F,
                          int allocWidth = 0, int allocHeight = 0, GLint filter = GL_LINEAR);
void deleteTexture(GLuint& texture);

// A host framebuffer: one colour texture, cleared to zero when created.
struct Framebuffer {
    GLuint fbo = 0;
    GLuint texture = 0;
    int width = 0;
    int height = 0;
    GLenum format = 0;
};
// internalFormat is GL_RGBA8, GL_RGBA16F or GL_RGBA32F. On failure nothing is left behind.
bool createFramebuffer(Framebuffer& fb, int width, int height, GLenum internalFormat = GL_RGBA8);
void deleteFramebuffer(Framebuffer& fb);

// RGBA values of a rectangle, bottom row first; bytes are 0..255, floats as stored
// (an RGBA8 target reads back as n/255).
std::vector<float> readPixelsFloat(GLuint fbo, int x, int y, int width, int height);
std::vector<uint8_t> readPixelsBytes(GLuint fbo, int x, int y, int width, int height);
inline std::vector<float> readPixelsFloat(const Framebuffer& fb) {
    return readPixelsFloat(fb.fbo, 0, 0, fb.width, fb.height);
}
inline std::vector<uint8_t> readPixelsBytes(const Framebuffer& fb) {
    return readPixelsBytes(fb.fbo, 0, 0, fb.width, fb.height);
}

// Drains glGetError: "" when there was no error, else the codes by name.
std::string glErrors();

// The GL state a host hands over with each frame and expects back as it was.
struct GlStateSnapshot {
    GLint program = 0;
    GLint vertexArray = 0;
    GLint arrayBuffer = 0;
    GLint activeTexture = 0;
    std::vector<GLint> texture2D;       // per unit, from unit 0
    std::vector<GLint> texture2DArray;  // per unit, from unit 0
    GLint blend = 0;
    GLint blendEquationRgb = 0;
    GLint blendEquationAlpha = 0;
    GLint blendSrcRgb = 0;
    GLint blendDstRgb = 0;
    GLint blendSrcAlpha = 0;
    GLint blendDstAlpha = 0;
    GLint drawFramebuffer = 0;
    GLint readFramebuffer = 0;
    GLint unpackAlignment = 0;  // the plug-in sets it for its own texture uploads
    GLint viewport[4] = {0, 0, 0, 0};
};

// Reads the state, texture bindings on units 0..units-1 (the active unit is
// switched while reading and put back).
GlStateSnapshot capture(int units);
// "" when equal, else one line per difference: "name: before -> after".
std::string diff(const GlStateSnapshot& before, const GlStateSnapshot& after);

}  // namespace hostkit
