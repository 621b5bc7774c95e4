/*
 * Helpers for making, filling and reading RGBA textures and framebuffers, for telling what kind of
 * driver is running, and for checking which GL state some code has changed. The creating functions
 * note the current bindings in guard objects whose destructors put them back, so callers see no
 * binding change. For state checks, capture() is called before and after the code in question and
 * diff() turns the two snapshots into text. Everything but diff() works on the current context
 * through the shared function table.
 */
#include "tools/hostkit/GlUtil.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace hostkit {

// Starts at 0 because a query that GL rejects writes nothing; callers then see 0. Only for names
// that return a single value, as there is room for one.
GLint getInt(GLenum name) {
    GLint v = 0;
    gl.glGetIntegerv(name, &v);
    return v;
}

// A core profile lists its extensions one by one, not as a single string, so whole names are
// compared and no prefix can match by accident.
bool hasExtension(const char* name) {
    const GLint count = getInt(GL_NUM_EXTENSIONS);
    for (GLint i = 0; i < count; ++i) {
        const auto* extension = reinterpret_cast<const char*>(gl.glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (extension && std::strcmp(extension, name) == 0) return true;
    }
    return false;
}

bool rendererOnCpu() {
    const auto* renderer = reinterpret_cast<const char*>(gl.glGetString(GL_RENDERER));
    // No renderer string counts as a CPU renderer here, whereas copiesOnCallingThread() answers
    // false in that case.
    if (!renderer) return true;
    // A substring test, so zink on top of a software Vulkan driver also counts: its renderer
    // string carries that driver's name.
    for (const char* software : {"llvmpipe", "softpipe", "swrast", "lavapipe"})
        if (std::strstr(renderer, software)) return true;
    return false;
}

bool copiesOnCallingThread() {
    const auto* renderer = reinterpret_cast<const char*>(gl.glGetString(GL_RENDERER));
    // Must come before the search below: a zink string can contain "llvmpipe" as the name of the
    // Vulkan device and would otherwise give true.
    if (!renderer || std::strncmp(renderer, "zink", 4) == 0) return false;
    for (const char* software : {"llvmpipe", "softpipe", "swrast"})
        if (std::strstr(renderer, software)) return true;
    return false;
}

namespace {

// Puts the 2D texture binding of the active unit back when leaving a helper.
struct TextureBindingGuard {
    // Read at construction, so the guard must exist before the helper binds anything. The active
    // unit must be the same when it goes, as the binding belongs to the unit.
    GLint saved = getInt(GL_TEXTURE_BINDING_2D);
    ~TextureBindingGuard() { gl.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(saved)); }
};

// Draw and read bindings are kept apart because they may differ, while binding GL_FRAMEBUFFER sets
// both.
struct FramebufferBindingGuard {
    GLint draw = getInt(GL_DRAW_FRAMEBUFFER_BINDING);
    GLint read = getInt(GL_READ_FRAMEBUFFER_BINDING);
    ~FramebufferBindingGuard() {
        gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
    }
};

// Allocates a zero-filled texture of at least the picture's size and copies the
// picture into its lower-left corner. The caller's guard restores the binding.
template <class T>
GLuint makeTexture(const T* pixels, int width, int height, int allocWidth, int allocHeight, GLenum internalFormat,
                   GLenum type, GLint filter) {
    // The allocation grows to fit the picture: a 640x480 picture with 1024x0 asked for gets
    // 1024x480, and 0x0 means exactly the picture's size.
    allocWidth = std::max(allocWidth, width);
    allocHeight = std::max(allocHeight, height);
    if (allocWidth <= 0 || allocHeight <= 0) return 0;
    GLuint tex = 0;
    gl.glGenTextures(1, &tex);
    gl.glBindTexture(GL_TEXTURE_2D, tex);
    // The cast comes first so that the product is computed in size_t and not in int. Four values a
    // pixel match GL_RGBA, and T must match the GL type passed along. With a pixel unpack buffer
    // bound, GL would take these pointers as offsets into it.
    const std::vector<T> zeros(static_cast<size_t>(allocWidth) * allocHeight * 4, T(0));
    gl.glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), allocWidth, allocHeight, 0, GL_RGBA, type,
                    zeros.data());
    if (pixels && width > 0 && height > 0)
        gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, type, pixels);
    // Without mipmaps the default minifying filter would leave the texture incomplete.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Level 0 is the only one allocated, so the texture is declared to end there.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    return tex;
}

// Returns four values a pixel, bottom row first as GL delivers them. In a read 4 pixels wide,
// column 1 of row 2 starts at (2 * 4 + 1) * 4 = 36. A size of zero or less gives an empty vector,
// and values GL does not write stay 0.
template <class T>
std::vector<T> readPixels(GLuint fbo, int x, int y, int width, int height, GLenum type) {
    if (width <= 0 || height <= 0) return {};
    std::vector<T> out(static_cast<size_t>(width) * height * 4, T(0));
    // Only the read binding is changed, so only that one is saved and put back.
    const GLint savedRead = getInt(GL_READ_FRAMEBUFFER_BINDING);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    gl.glReadPixels(x, y, width, height, GL_RGBA, type, out.data());
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(savedRead));
    return out;
}

// Covers the blend factors and equations that diff() prints; null for other values, which
// enumText() then shows as a number.
const char* enumName(GLint v) {
    switch (v) {
    case GL_ZERO: return "GL_ZERO";
    case GL_ONE: return "GL_ONE";
    case GL_SRC_COLOR: return "GL_SRC_COLOR";
    case GL_ONE_MINUS_SRC_COLOR: return "GL_ONE_MINUS_SRC_COLOR";
    case GL_SRC_ALPHA: return "GL_SRC_ALPHA";
    case GL_ONE_MINUS_SRC_ALPHA: return "GL_ONE_MINUS_SRC_ALPHA";
    case GL_DST_ALPHA: return "GL_DST_ALPHA";
    case GL_ONE_MINUS_DST_ALPHA: return "GL_ONE_MINUS_DST_ALPHA";
    case GL_DST_COLOR: return "GL_DST_COLOR";
    case GL_ONE_MINUS_DST_COLOR: return "GL_ONE_MINUS_DST_COLOR";
    case GL_SRC_ALPHA_SATURATE: return "GL_SRC_ALPHA_SATURATE";
    case GL_CONSTANT_COLOR: return "GL_CONSTANT_COLOR";
    case GL_ONE_MINUS_CONSTANT_COLOR: return "GL_ONE_MINUS_CONSTANT_COLOR";
    case GL_CONSTANT_ALPHA: return "GL_CONSTANT_ALPHA";
    case GL_ONE_MINUS_CONSTANT_ALPHA: return "GL_ONE_MINUS_CONSTANT_ALPHA";
    case GL_FUNC_ADD: return "GL_FUNC_ADD";
    case GL_FUNC_SUBTRACT: return "GL_FUNC_SUBTRACT";
    case GL_FUNC_REVERSE_SUBTRACT: return "GL_FUNC_REVERSE_SUBTRACT";
    case GL_MIN: return "GL_MIN";
    case GL_MAX: return "GL_MAX";
    default: return nullptr;
    }
}

std::string enumText(GLint v) {
    if (const char* n = enumName(v)) return n;
    // Enough for "0x", eight hex digits and the NUL. A value of 10 becomes "0x000A".
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(v));
    return buf;
}

// The unit enums are consecutive, so GL_TEXTURE0 + 3 prints as "GL_TEXTURE3".
std::string unitText(GLint v) { return "GL_TEXTURE" + std::to_string(v - GL_TEXTURE0); }

}  // namespace

GLuint createTextureRGBA8(const uint8_t* pixels, int width, int height, int allocWidth, int allocHeight,
                          GLint filter) {
    // The guard outlives the call in the return statement, so the old binding is back once the new
    // name has been computed.
    TextureBindingGuard guard;
    return makeTexture(pixels, width, height, allocWidth, allocHeight, GL_RGBA8, GL_UNSIGNED_BYTE, filter);
}

GLuint createTextureFloat(const float* pixels, int width, int height, GLenum internalFormat, int allocWidth,
                          int allocHeight, GLint filter) {
    TextureBindingGuard guard;
    return makeTexture(pixels, width, height, allocWidth, allocHeight, internalFormat, GL_FLOAT, filter);
}

void deleteTexture(GLuint& texture) {
    if (texture) gl.glDeleteTextures(1, &texture);
    texture = 0;
}

// Replaces whatever fb held. On failure fb is left in its default state, so it can be passed in
// again or deleted without harm.
bool createFramebuffer(Framebuffer& fb, int width, int height, GLenum internalFormat) {
    // The old objects go before any guard reads the bindings; otherwise a guard could put back a
    // name that has just been deleted.
    deleteFramebuffer(fb);
    // Formats other than GL_RGBA8 are filled with floats. The choice also picks the template type
    // below, so that the zero buffer has the size GL expects.
    const GLenum type = internalFormat == GL_RGBA8 ? GL_UNSIGNED_BYTE : GL_FLOAT;
    {
        TextureBindingGuard guard;
        if (type == GL_FLOAT)
            fb.texture = makeTexture<float>(nullptr, width, height, 0, 0, internalFormat, type, GL_NEAREST);
        else
            fb.texture = makeTexture<uint8_t>(nullptr, width, height, 0, 0, internalFormat, type, GL_NEAREST);
    }
    // A width or height of zero or less ends here, as makeTexture() then returns 0.
    if (!fb.texture) return false;
    FramebufferBindingGuard guard;
    gl.glGenFramebuffers(1, &fb.fbo);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, fb.fbo);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, fb.texture, 0);
    // The driver may refuse to render to the format; completeness is the test for that.
    if (gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        deleteFramebuffer(fb);
        return false;
    }
    // Size and format are recorded only after the framebuffer has proved complete.
    fb.width = width;
    fb.height = height;
    fb.format = internalFormat;
    return true;
}

// Works on a partly built fb as well: names that are 0 are skipped, and the reset at the end makes
// a second call do nothing.
void deleteFramebuffer(Framebuffer& fb) {
    if (fb.fbo) gl.glDeleteFramebuffers(1, &fb.fbo);
    deleteTexture(fb.texture);
    fb = Framebuffer{};
}

std::vector<float> readPixelsFloat(GLuint fbo, int x, int y, int width, int height) {
    return readPixels<float>(fbo, x, y, width, height, GL_FLOAT);
}

std::vector<uint8_t> readPixelsBytes(GLuint fbo, int x, int y, int width, int height) {
    return readPixels<uint8_t>(fbo, x, y, width, height, GL_UNSIGNED_BYTE);
}

// Reads and thereby clears the pending errors, returned as names with spaces between them; an
// empty string means there were none. Calling it before the code under test keeps old errors out
// of the result.
std::string glErrors() {
    std::string out;
    // Bounded: without a current context some drivers keep answering an error.
    for (int i = 0; i < 32; ++i) {
        const GLenum e = gl.glGetError();
        if (e == GL_NO_ERROR) break;
        const char* name = e == GL_INVALID_ENUM                    ? "GL_INVALID_ENUM"
                           : e == GL_INVALID_VALUE                 ? "GL_INVALID_VALUE"
                           : e == GL_INVALID_OPERATION             ? "GL_INVALID_OPERATION"
                           : e == GL_INVALID_FRAMEBUFFER_OPERATION ? "GL_INVALID_FRAMEBUFFER_OPERATION"
                           : e == GL_OUT_OF_MEMORY                 ? "GL_OUT_OF_MEMORY"
                                                                   : nullptr;
        if (!out.empty()) out += ' ';
        // Codes without a name here are printed in hex by enumText().
        out += name ? name : enumText(static_cast<GLint>(e));
    }
    return out;
}

// Records the bindings, blend state and viewport that diff() compares, for the first `units`
// texture units. Leaves the state as it found it.
GlStateSnapshot capture(int units) {
    GlStateSnapshot s;
    s.program = getInt(GL_CURRENT_PROGRAM);
    s.vertexArray = getInt(GL_VERTEX_ARRAY_BINDING);
    s.arrayBuffer = getInt(GL_ARRAY_BUFFER_BINDING);
    // Read before the loop below, which switches units.
    s.activeTexture = getInt(GL_ACTIVE_TEXTURE);
    // Clamped to what the driver has: asking for 1000 where it offers 80 captures 80, and a
    // negative number captures none.
    units = std::max(0, std::min(units, getInt(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS)));
    for (int u = 0; u < units; ++u) {
        // The texture binding queries answer for the active unit only, so each unit is made active
        // in turn and the original one is put back after the loop.
        gl.glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + u));
        s.texture2D.push_back(getInt(GL_TEXTURE_BINDING_2D));
        s.texture2DArray.push_back(getInt(GL_TEXTURE_BINDING_2D_ARRAY));
    }
    gl.glActiveTexture(static_cast<GLenum>(s.activeTexture));
    s.blend = gl.glIsEnabled(GL_BLEND) ? 1 : 0;
    s.blendEquationRgb = getInt(GL_BLEND_EQUATION_RGB);
    s.blendEquationAlpha = getInt(GL_BLEND_EQUATION_ALPHA);
    s.blendSrcRgb = getInt(GL_BLEND_SRC_RGB);
    s.blendDstRgb = getInt(GL_BLEND_DST_RGB);
    s.blendSrcAlpha = getInt(GL_BLEND_SRC_ALPHA);
    s.blendDstAlpha = getInt(GL_BLEND_DST_ALPHA);
    s.drawFramebuffer = getInt(GL_DRAW_FRAMEBUFFER_BINDING);
    s.readFramebuffer = getInt(GL_READ_FRAMEBUFFER_BINDING);
    s.unpackAlignment = getInt(GL_UNPACK_ALIGNMENT);
    gl.glGetIntegerv(GL_VIEWPORT, s.viewport);
    return s;
}

// One line for each value that differs, such as "program: 3 -> 0", and an empty string when the
// snapshots agree.
std::string diff(const GlStateSnapshot& a, const GlStateSnapshot& b) {
    std::string out;
    auto line = [&out](const std::string& name, const std::string& before, const std::string& after) {
        if (before != after) out += name + ": " + before + " -> " + after + "\n";
    };
    auto num = [](GLint v) { return std::to_string(v); };
    line("program", num(a.program), num(b.program));
    line("vertex array", num(a.vertexArray), num(b.vertexArray));
    line("array buffer", num(a.arrayBuffer), num(b.arrayBuffer));
    line("active texture", unitText(a.activeTexture), unitText(b.activeTexture));
    // Snapshots with 4 and 8 units are compared over the first 4, and the line below reports the
    // differing counts. Both lists of a snapshot from capture() have the same length, so one
    // minimum serves for both.
    const size_t units = std::min(a.texture2D.size(), b.texture2D.size());
    line("texture units captured", std::to_string(a.texture2D.size()), std::to_string(b.texture2D.size()));
    for (size_t u = 0; u < units; ++u) {
        const std::string unit = "unit " + std::to_string(u);
        line(unit + " texture 2D", num(a.texture2D[u]), num(b.texture2D[u]));
        line(unit + " texture 2D array", num(a.texture2DArray[u]), num(b.texture2DArray[u]));
    }
    line("blend", a.blend ? "enabled" : "disabled", b.blend ? "enabled" : "disabled");
    line("blend equation rgb", enumText(a.blendEquationRgb), enumText(b.blendEquationRgb));
    line("blend equation alpha", enumText(a.blendEquationAlpha), enumText(b.blendEquationAlpha));
    line("blend src rgb", enumText(a.blendSrcRgb), enumText(b.blendSrcRgb));
    line("blend dst rgb", enumText(a.blendDstRgb), enumText(b.blendDstRgb));
    line("blend src alpha", enumText(a.blendSrcAlpha), enumText(b.blendSrcAlpha));
    line("blend dst alpha", enumText(a.blendDstAlpha), enumText(b.blendDstAlpha));
    line("draw framebuffer", num(a.drawFramebuffer), num(b.drawFramebuffer));
    line("read framebuffer", num(a.readFramebuffer), num(b.readFramebuffer));
    line("unpack alignment", num(a.unpackAlignment), num(b.unpackAlignment));
    // GL gives the viewport as x, y, width, height, printed like "0,0 640x480".
    auto rect = [&num](const GLint* v) { return num(v[0]) + "," + num(v[1]) + " " + num(v[2]) + "x" + num(v[3]); };
    line("viewport", rect(a.viewport), rect(b.viewport));
    return out;
}

}  // namespace hostkit
