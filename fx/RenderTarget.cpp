/*
 * Creates, resizes and frees the textures and framebuffers that passes draw into, putting back the
 * GL bindings it changes while it builds them. The ensure methods compare size and format with
 * what is held, return false when it still fits, and otherwise free it, build anew and clear the
 * result to zero. Their true means the old contents are gone, not that the build worked: after a
 * failure the GL names are 0, so the next call tries again. Creation and destruction need a
 * current GL context, since they go straight through the function table.
 */
#include "fx/RenderTarget.h"

namespace fx {

namespace {

// The allocation call needs a pixel format and type that match the internal
// format even when no pixels are given.
void derivePixelFormat(GLenum internalFormat, GLenum& format, GLenum& type) {
    switch (internalFormat) {
    case glc::R8: format = glc::RED; type = glc::UNSIGNED_BYTE; break;
    case glc::RG8: format = glc::RG; type = glc::UNSIGNED_BYTE; break;
    case glc::R16F:
    case glc::R32F: format = glc::RED; type = glc::FLOAT; break;
    case glc::RG16F:
    case glc::RG32F: format = glc::RG; type = glc::FLOAT; break;
    case glc::RGBA16F:
    case glc::RGBA32F: format = glc::RGBA; type = glc::FLOAT; break;
    // RGBA8 lands here, as does any format without a case above.
    default: format = glc::RGBA; type = glc::UNSIGNED_BYTE; break;
    }
}

// The preset is what the caller gets if the query fails, since a failing glGetIntegerv writes
// nothing.
GLint currentInt(GLenum pname, GLint preset = 0) {
    GLint v = preset;
    gl.glGetIntegerv(pname, &v);
    return v;
}

void clearErrors() {
    // A bounded drain: a lost context can report errors forever.
    for (int i = 0; i < 16 && gl.glGetError() != glc::NO_GL_ERROR; ++i) {
    }
}

// Workaround `llvmpipe-huge-texture` (Mesa 22.3): glTexImage2D with a width
// or height of 2^25 or more smashes the driver's stack instead of raising
// GL_INVALID_VALUE, so sizes beyond the driver's limit never reach it. Such
// sizes come only from absurd host viewports; every OpenGL 4.1 driver takes
// 16384, so smaller sizes need no query.
bool beyondTextureLimit(int32_t w, int32_t h) {
    // For example, 1920 x 1080 returns false without touching GL, while 20000 x 100 asks the
    // driver and is refused if its limit is 16384. If that query fails, the guaranteed size serves
    // as the limit.
    constexpr int32_t kGuaranteedSize = 16384;
    if (w <= kGuaranteedSize && h <= kGuaranteedSize) return false;
    const GLint limit = currentInt(glc::MAX_TEXTURE_SIZE, kGuaranteedSize);
    return w > limit || h > limit;
}

}  // namespace

// Overwrites id without deleting it, so the object must hold no texture on entry; recreate() and
// the targets call destroy() first. A false result can still leave a texture name in id, when GL
// raised an error after glGenTextures, so the caller has to destroy() it even then.
bool Texture::create(int32_t w, int32_t h, GLenum format, GLenum filter, GLenum wrap, const void* pixels,
                     GLenum pixelFormat, GLenum pixelType, bool mipmaps) {
    if (beyondTextureLimit(w, h)) {
        id = 0;
        width = 0;
        height = 0;
        internalFormat = 0;
        return false;
    }
    // Errors a host left pending are not ours to report.
    clearErrors();
    // The active unit is read before switching and the binding after it, because the binding query
    // answers for the active unit. The restore below runs in reverse for the same reason.
    const GLint savedUnit = currentInt(glc::ACTIVE_TEXTURE, glc::TEXTURE0);
    gl.glActiveTexture(glc::TEXTURE0);
    const GLint savedBinding = currentInt(glc::TEXTURE_BINDING_2D);

    gl.glGenTextures(1, &id);
    gl.glBindTexture(glc::TEXTURE_2D, id);
    // With pixels given, the caller's format and type describe them and are used as they are.
    if (!pixels) derivePixelFormat(format, pixelFormat, pixelType);
    const GLint savedAlignment = currentInt(glc::UNPACK_ALIGNMENT, 4);
    // Rows are tightly packed. A 5-pixel RGB row takes 15 bytes, but at an alignment of 4 GL would
    // step 16 and skew each following row.
    gl.glPixelStorei(glc::UNPACK_ALIGNMENT, 1);
    gl.glTexImage2D(glc::TEXTURE_2D, 0, static_cast<GLint>(format), w, h, 0, pixelFormat, pixelType, pixels);
    gl.glPixelStorei(glc::UNPACK_ALIGNMENT, savedAlignment);
    if (mipmaps) {
        gl.glGenerateMipmap(glc::TEXTURE_2D);
        gl.glTexParameteri(glc::TEXTURE_2D, glc::TEXTURE_MIN_FILTER, glc::LINEAR_MIPMAP_LINEAR);
    } else {
        // GL's default minifying filter expects mipmaps; a texture with level 0 alone would be
        // incomplete and sample as black if this were not set.
        gl.glTexParameteri(glc::TEXTURE_2D, glc::TEXTURE_MIN_FILTER, static_cast<GLint>(filter));
    }
    gl.glTexParameteri(glc::TEXTURE_2D, glc::TEXTURE_MAG_FILTER, static_cast<GLint>(filter));
    gl.glTexParameteri(glc::TEXTURE_2D, glc::TEXTURE_WRAP_S, static_cast<GLint>(wrap));
    gl.glTexParameteri(glc::TEXTURE_2D, glc::TEXTURE_WRAP_T, static_cast<GLint>(wrap));

    gl.glBindTexture(glc::TEXTURE_2D, static_cast<GLuint>(savedBinding));
    gl.glActiveTexture(static_cast<GLenum>(savedUnit));
    width = w;
    height = h;
    internalFormat = format;
    // Pending errors were drained above, so one found here comes from this creation, such as
    // running out of memory.
    return gl.glGetError() == glc::NO_GL_ERROR;
}

// The old texture is gone even when the new size is refused or creation fails.
bool Texture::recreate(int32_t w, int32_t h, GLenum format, GLenum filter, GLenum wrap, const void* pixels,
                       GLenum pixelFormat, GLenum pixelType, bool mipmaps) {
    destroy();
    if (w <= 0 || h <= 0) return false;
    return create(w, h, format, filter, wrap, pixels, pixelFormat, pixelType, mipmaps);
}

void Texture::destroy() {
    if (id != 0) gl.glDeleteTextures(1, &id);
    id = 0;
    width = 0;
    height = 0;
    internalFormat = 0;
}

// Builds the texture first, then a framebuffer around it. Each failure path ends with both names
// at 0, which ensure() reads as nothing built.
bool RenderTarget::create(int32_t w, int32_t h, GLenum format, GLenum filter, GLenum wrap) {
    destroy();
    if (w <= 0 || h <= 0) return false;
    // The zero format and type are placeholders: with null pixels, Texture::create() derives them
    // from the internal format.
    if (!color.create(w, h, format, filter, wrap, nullptr, 0, 0, false)) {
        color.destroy();
        return false;
    }
    const GLint saved = currentInt(glc::FRAMEBUFFER_BINDING);
    gl.glGenFramebuffers(1, &framebuffer);
    gl.glBindFramebuffer(glc::FRAMEBUFFER, framebuffer);
    gl.glFramebufferTexture2D(glc::FRAMEBUFFER, glc::COLOR_ATTACHMENT0, glc::TEXTURE_2D, color.id, 0);
    if (gl.glCheckFramebufferStatus(glc::FRAMEBUFFER) != glc::FRAMEBUFFER_COMPLETE) {
        gl.glBindFramebuffer(glc::FRAMEBUFFER, static_cast<GLuint>(saved));
        destroy();
        return false;
    }
    // Fresh texture storage has undefined contents, so a pass that reads this target before
    // anything was drawn to it would see garbage.
    const GLfloat zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    gl.glClearBufferfv(glc::COLOR, 0, zero);
    gl.glBindFramebuffer(glc::FRAMEBUFFER, static_cast<GLuint>(saved));
    return true;
}

// Filter and wrap are not compared: a call that changes only those keeps the existing texture with
// its old settings.
bool RenderTarget::ensure(int32_t w, int32_t h, GLenum format, GLenum filter, GLenum wrap) {
    if (framebuffer != 0 && color.width == w && color.height == h && color.internalFormat == format) return false;
    create(w, h, format, filter, wrap);
    return true;
}

void RenderTarget::destroy() {
    if (framebuffer != 0) gl.glDeleteFramebuffers(1, &framebuffer);
    framebuffer = 0;
    color.destroy();
}

// Comparing the size of color0 is enough, since both textures are created with the same width and
// height.
bool DualRenderTarget::ensure(int32_t w, int32_t h, GLenum format0, GLenum format1, GLenum filter, GLenum wrap) {
    if (framebuffer != 0 && color0.width == w && color0.height == h && color0.internalFormat == format0 &&
        color1.internalFormat == format1)
        return false;
    destroy();
    if (w <= 0 || h <= 0) return true;
    if (!color0.create(w, h, format0, filter, wrap, nullptr, 0, 0, false) ||
        !color1.create(w, h, format1, filter, wrap, nullptr, 0, 0, false)) {
        // Also frees color0 when it was color1 that failed.
        destroy();
        return true;
    }
    const GLint saved = currentInt(glc::FRAMEBUFFER_BINDING);
    gl.glGenFramebuffers(1, &framebuffer);
    gl.glBindFramebuffer(glc::FRAMEBUFFER, framebuffer);
    gl.glFramebufferTexture2D(glc::FRAMEBUFFER, glc::COLOR_ATTACHMENT0, glc::TEXTURE_2D, color0.id, 0);
    gl.glFramebufferTexture2D(glc::FRAMEBUFFER, glc::COLOR_ATTACHMENT1, glc::TEXTURE_2D, color1.id, 0);
    const GLenum buffers[2] = {glc::COLOR_ATTACHMENT0, glc::COLOR_ATTACHMENT1};
    // A new framebuffer draws to attachment 0 alone. The list is stored in the framebuffer object,
    // so setting it once here lasts for later binds, and it must precede the clear of buffer 1
    // below.
    gl.glDrawBuffers(2, buffers);
    const bool complete = gl.glCheckFramebufferStatus(glc::FRAMEBUFFER) == glc::FRAMEBUFFER_COMPLETE;
    if (complete) {
        const GLfloat zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        gl.glClearBufferfv(glc::COLOR, 0, zero);
        gl.glClearBufferfv(glc::COLOR, 1, zero);
    }
    gl.glBindFramebuffer(glc::FRAMEBUFFER, static_cast<GLuint>(saved));
    if (!complete) destroy();
    return true;
}

void DualRenderTarget::destroy() {
    if (framebuffer != 0) gl.glDeleteFramebuffers(1, &framebuffer);
    framebuffer = 0;
    color0.destroy();
    color1.destroy();
}

// One array texture with one framebuffer per layer, so a pass can draw into a single layer while a
// shader samples the whole array.
bool LayeredRenderTarget::ensure(int32_t w, int32_t h, int32_t layerCount, GLenum format) {
    if (texture != 0 && width == w && height == h && layers == layerCount && internalFormat == format) return false;
    destroy();
    if (w <= 0 || h <= 0 || layerCount <= 0) return true;

    const GLint savedUnit = currentInt(glc::ACTIVE_TEXTURE, glc::TEXTURE0);
    gl.glActiveTexture(glc::TEXTURE0);
    const GLint savedArray = currentInt(glc::TEXTURE_BINDING_2D_ARRAY);
    const GLint savedFbo = currentInt(glc::FRAMEBUFFER_BINDING);

    const GLenum pixelFormat = format == glc::RG8 ? glc::RG : (format == glc::R8 ? glc::RED : glc::RGBA);
    const GLenum pixelType = format == glc::RGBA16F ? glc::FLOAT : glc::UNSIGNED_BYTE;
    gl.glGenTextures(1, &texture);
    gl.glBindTexture(glc::TEXTURE_2D_ARRAY, texture);
    gl.glTexImage3D(glc::TEXTURE_2D_ARRAY, 0, static_cast<GLint>(format), w, h, layerCount, 0, pixelFormat, pixelType,
                    nullptr);
    gl.glTexParameteri(glc::TEXTURE_2D_ARRAY, glc::TEXTURE_MIN_FILTER, glc::LINEAR);
    gl.glTexParameteri(glc::TEXTURE_2D_ARRAY, glc::TEXTURE_MAG_FILTER, glc::LINEAR);
    gl.glTexParameteri(glc::TEXTURE_2D_ARRAY, glc::TEXTURE_WRAP_S, glc::CLAMP_TO_EDGE);
    gl.glTexParameteri(glc::TEXTURE_2D_ARRAY, glc::TEXTURE_WRAP_T, glc::CLAMP_TO_EDGE);
    gl.glBindTexture(glc::TEXTURE_2D_ARRAY, static_cast<GLuint>(savedArray));
    gl.glActiveTexture(static_cast<GLenum>(savedUnit));

    // All names are generated before the loop, so if layer 2 of 4 proves incomplete, destroy()
    // still frees the four framebuffers and the texture.
    framebuffers.assign(static_cast<std::size_t>(layerCount), 0);
    gl.glGenFramebuffers(layerCount, framebuffers.data());
    const GLfloat zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int32_t layer = 0; layer < layerCount; ++layer) {
        gl.glBindFramebuffer(glc::FRAMEBUFFER, framebuffers[static_cast<std::size_t>(layer)]);
        gl.glFramebufferTextureLayer(glc::FRAMEBUFFER, glc::COLOR_ATTACHMENT0, texture, 0, layer);
        if (gl.glCheckFramebufferStatus(glc::FRAMEBUFFER) != glc::FRAMEBUFFER_COMPLETE) {
            gl.glBindFramebuffer(glc::FRAMEBUFFER, static_cast<GLuint>(savedFbo));
            destroy();
            return true;
        }
        gl.glClearBufferfv(glc::COLOR, 0, zero);
    }
    gl.glBindFramebuffer(glc::FRAMEBUFFER, static_cast<GLuint>(savedFbo));
    // Recorded only once every layer is complete; a failed build leaves these at the zeros
    // destroy() set.
    width = w;
    height = h;
    layers = layerCount;
    internalFormat = format;
    return true;
}

void LayeredRenderTarget::destroy() {
    if (!framebuffers.empty())
        gl.glDeleteFramebuffers(static_cast<GLsizei>(framebuffers.size()), framebuffers.data());
    framebuffers.clear();
    if (texture != 0) gl.glDeleteTextures(1, &texture);
    texture = 0;
    width = 0;
    height = 0;
    layers = 0;
    internalFormat = 0;
}

// An index outside the array leaves the previous framebuffer and viewport in place. After
// destroy() the list is empty, so every index is refused. The negative test comes first because
// the cast would turn -1 into a huge value.
void LayeredRenderTarget::bindLayer(int32_t layer) const {
    if (layer < 0 || static_cast<std::size_t>(layer) >= framebuffers.size()) return;
    gl.glBindFramebuffer(glc::FRAMEBUFFER, framebuffers[static_cast<std::size_t>(layer)]);
    gl.glViewport(0, 0, width, height);
}

}  // namespace fx
