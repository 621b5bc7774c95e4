#include "fx/RenderTarget.h"

namespace fx {

namespace {

// The allocation call needs a pixel format and type that match the internal
// format even when no pixels are given.
void derivePixelFormat(GLenum internalFormat, GLenum& format, GLenum& type) {
    switch (internalFormat) {
    case GL_R8: format = GL_RED; type = GL_UNSIGNED_BYTE; break;
    case GL_RG8: format = GL_RG; type = GL_UNSIGNED_BYTE; break;
    case GL_R16F:
    case GL_R32F: format = GL_RED; type = GL_FLOAT; break;
    case GL_RG16F:
    case GL_RG32F: format = GL_RG; type = GL_FLOAT; break;
    case GL_RGBA16F:
    case GL_RGBA32F: format = GL_RGBA; type = GL_FLOAT; break;
    default: format = GL_RGBA; type = GL_UNSIGNED_BYTE; break;
    }
}

GLint currentInt(GLenum pname, GLint preset = 0) {
    GLint v = preset;
    gl.glGetIntegerv(pname, &v);
    return v;
}

void clearErrors() {
    // A bounded drain: a lost context can report errors forever.
    for (int i = 0; i < 16 && gl.glGetError() != GL_NO_ERROR; ++i) {
    }
}

// Driver workaround (llvmpipe, Mesa 22.3): glTexImage2D with a width or
// height of 2^25 or more smashes the driver's stack instead of raising
// GL_INVALID_VALUE, so sizes beyond the driver's limit never reach it. Such
// sizes come only from absurd host viewports; every OpenGL 4.1 driver takes
// 16384, so smaller sizes need no query.
bool beyondTextureLimit(int32_t w, int32_t h) {
    constexpr int32_t kGuaranteedSize = 16384;
    if (w <= kGuaranteedSize && h <= kGuaranteedSize) return false;
    const GLint limit = currentInt(GL_MAX_TEXTURE_SIZE, kGuaranteedSize);
    return w > limit || h > limit;
}

}  // namespace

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
    const GLint savedUnit = currentInt(GL_ACTIVE_TEXTURE, GL_TEXTURE0);
    gl.glActiveTexture(GL_TEXTURE0);
    const GLint savedBinding = currentInt(GL_TEXTURE_BINDING_2D);

    gl.glGenTextures(1, &id);
    gl.glBindTexture(GL_TEXTURE_2D, id);
    if (!pixels) derivePixelFormat(format, pixelFormat, pixelType);
    const GLint savedAlignment = currentInt(GL_UNPACK_ALIGNMENT, 4);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), w, h, 0, pixelFormat, pixelType, pixels);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, savedAlignment);
    if (mipmaps) {
        gl.glGenerateMipmap(GL_TEXTURE_2D);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    } else {
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(filter));
    }
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(filter));
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLint>(wrap));
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(wrap));

    gl.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(savedBinding));
    gl.glActiveTexture(static_cast<GLenum>(savedUnit));
    width = w;
    height = h;
    internalFormat = format;
    return gl.glGetError() == GL_NO_ERROR;
}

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

bool RenderTarget::create(int32_t w, int32_t h, GLenum format, GLenum filter, GLenum wrap) {
    destroy();
    if (w <= 0 || h <= 0) return false;
    if (!color.create(w, h, format, filter, wrap, nullptr, 0, 0, false)) {
        color.destroy();
        return false;
    }
    const GLint saved = currentInt(GL_FRAMEBUFFER_BINDING);
    gl.glGenFramebuffers(1, &framebuffer);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color.id, 0);
    if (gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        gl.glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(saved));
        destroy();
        return false;
    }
    const GLfloat zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    gl.glClearBufferfv(GL_COLOR, 0, zero);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(saved));
    return true;
}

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

bool DualRenderTarget::ensure(int32_t w, int32_t h, GLenum format0, GLenum format1, GLenum filter, GLenum wrap) {
    if (framebuffer != 0 && color0.width == w && color0.height == h && color0.internalFormat == format0 &&
        color1.internalFormat == format1)
        return false;
    destroy();
    if (w <= 0 || h <= 0) return true;
    if (!color0.create(w, h, format0, filter, wrap, nullptr, 0, 0, false) ||
        !color1.create(w, h, format1, filter, wrap, nullptr, 0, 0, false)) {
        destroy();
        return true;
    }
    const GLint saved = currentInt(GL_FRAMEBUFFER_BINDING);
    gl.glGenFramebuffers(1, &framebuffer);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color0.id, 0);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, color1.id, 0);
    const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    gl.glDrawBuffers(2, buffers);
    const bool complete = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (complete) {
        const GLfloat zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        gl.glClearBufferfv(GL_COLOR, 0, zero);
        gl.glClearBufferfv(GL_COLOR, 1, zero);
    }
    gl.glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(saved));
    if (!complete) destroy();
    return true;
}

void DualRenderTarget::destroy() {
    if (framebuffer != 0) gl.glDeleteFramebuffers(1, &framebuffer);
    framebuffer = 0;
    color0.destroy();
    color1.destroy();
}

bool LayeredRenderTarget::ensure(int32_t w, int32_t h, int32_t layerCount, GLenum format) {
    if (texture != 0 && width == w && height == h && layers == layerCount && internalFormat == format) return false;
    destroy();
    if (w <= 0 || h <= 0 || layerCount <= 0) return true;

    const GLint savedUnit = currentInt(GL_ACTIVE_TEXTURE, GL_TEXTURE0);
    gl.glActiveTexture(GL_TEXTURE0);
    const GLint savedArray = currentInt(GL_TEXTURE_BINDING_2D_ARRAY);
    const GLint savedFbo = currentInt(GL_FRAMEBUFFER_BINDING);

    const GLenum pixelFormat = format == GL_RG8 ? GL_RG : (format == GL_R8 ? GL_RED : GL_RGBA);
    const GLenum pixelType = format == GL_RGBA16F ? GL_FLOAT : GL_UNSIGNED_BYTE;
    gl.glGenTextures(1, &texture);
    gl.glBindTexture(GL_TEXTURE_2D_ARRAY, texture);
    gl.glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, static_cast<GLint>(format), w, h, layerCount, 0, pixelFormat, pixelType,
                    nullptr);
    gl.glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.glBindTexture(GL_TEXTURE_2D_ARRAY, static_cast<GLuint>(savedArray));
    gl.glActiveTexture(static_cast<GLenum>(savedUnit));

    framebuffers.assign(static_cast<std::size_t>(layerCount), 0);
    gl.glGenFramebuffers(layerCount, framebuffers.data());
    const GLfloat zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int32_t layer = 0; layer < layerCount; ++layer) {
        gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[static_cast<std::size_t>(layer)]);
        gl.glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0, layer);
        if (gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            gl.glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(savedFbo));
            destroy();
            return true;
        }
        gl.glClearBufferfv(GL_COLOR, 0, zero);
    }
    gl.glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(savedFbo));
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

void LayeredRenderTarget::bindLayer(int32_t layer) const {
    if (layer < 0 || static_cast<std::size_t>(layer) >= framebuffers.size()) return;
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[static_cast<std::size_t>(layer)]);
    gl.glViewport(0, 0, width, height);
}

bool RenderState::createVertexArray() {
    if (vertexArray == 0) gl.glGenVertexArrays(1, &vertexArray);
    return vertexArray != 0;
}

void RenderState::destroyVertexArray() {
    if (vertexArray != 0) gl.glDeleteVertexArrays(1, &vertexArray);
    vertexArray = 0;
}

void RenderState::beginFrame(GLuint hostFbo) {
    hostFramebuffer = hostFbo;
    highestUnit = -1;
    blending = false;
}

void RenderState::bindTarget(const RenderTarget& target) const {
    gl.glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    gl.glViewport(0, 0, target.color.width, target.color.height);
}

void RenderState::bindTarget(const DualRenderTarget& target) const {
    gl.glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    gl.glViewport(0, 0, target.color0.width, target.color0.height);
}

void RenderState::bindTexture(int32_t unit, GLuint name, GLenum target) {
    gl.glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    gl.glBindTexture(target, name);
    if (target == GL_TEXTURE_2D_ARRAY && unit >= 0 && unit < 32) arrayUnits |= 1u << unit;
    if (unit > highestUnit) highestUnit = unit;
}

void RenderState::drawFullscreen() const {
    gl.glBindVertexArray(vertexArray);
    gl.glDrawArrays(GL_TRIANGLES, 0, 3);
}

void RenderState::drawTriangles(GLuint vertexArrayName, GLsizei count) const {
    gl.glBindVertexArray(vertexArrayName);
    gl.glDrawArrays(GL_TRIANGLES, 0, count);
}

void RenderState::bindOutput(int32_t width, int32_t height) const {
    gl.glBindFramebuffer(GL_FRAMEBUFFER, hostFramebuffer);
    gl.glViewport(0, 0, width, height);
}

void RenderState::endFrame() {
    gl.glDisable(GL_BLEND);
    gl.glBlendEquation(GL_FUNC_ADD);
    gl.glBlendFunc(GL_ONE, GL_ZERO);
    blending = false;
    for (int32_t unit = highestUnit; unit >= 0; --unit) {
        gl.glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        gl.glBindTexture(GL_TEXTURE_2D, 0);
        if (unit < 32 && (arrayUnits & (1u << unit))) gl.glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    }
    arrayUnits = 0;
    gl.glActiveTexture(GL_TEXTURE0);
    highestUnit = -1;
    gl.glUseProgram(0);
    gl.glBindVertexArray(0);
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, hostFramebuffer);
}

namespace {
void enableBlend(GLenum srcRgb, GLenum dstRgb, GLenum srcAlpha, GLenum dstAlpha) {
    gl.glEnable(GL_BLEND);
    gl.glBlendEquation(GL_FUNC_ADD);
    gl.glBlendFuncSeparate(srcRgb, dstRgb, srcAlpha, dstAlpha);
}
}  // namespace

void RenderState::blendPremultiplied() {
    enableBlend(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    blending = true;
}

void RenderState::blendAdditive() {
    enableBlend(GL_ONE, GL_ONE, GL_ZERO, GL_ONE);
    blending = true;
}

void RenderState::blendScreen() {
    enableBlend(GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    blending = true;
}

void RenderState::blendOff() {
    if (blending) gl.glDisable(GL_BLEND);
    blending = false;
}

}  // namespace fx
