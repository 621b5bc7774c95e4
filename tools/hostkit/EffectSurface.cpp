/*
 * Gives a host the OpenGL objects around an effect: an input texture, an output framebuffer and a
 * buffer for reading pixels back. HostSurface owns them; a frame goes through an upload, draw(),
 * startRead() and finishRead(), in that order. EffectSurface pairs one surface with one plug-in
 * instance and keeps their sizes in step. The calls that touch OpenGL need the owning context to
 * be current, and destroy() has to run before the destructor. Uploads into an existing texture and
 * reads put back the bindings they change.
 */
#include "tools/hostkit/EffectSurface.h"

#include <cassert>
#include <cstring>

namespace hostkit {

HostSurface::~HostSurface() {
    // Deleting here could hit another context, or none: destroy() belongs to the host.
    assert(!input_ && !output_.fbo && !readBuffer_ && "HostSurface: destroy() was not called");
}

bool HostSurface::createOutput(int width, int height, GLenum internalFormat) {
    // A read started on the old output no longer counts, so finishRead() refuses until startRead()
    // runs again.
    readPending_ = false;
    return createFramebuffer(output_, width, height, internalFormat);
}

bool HostSurface::uploadRGBA8(const uint8_t* pixels, int width, int height, int allocWidth, int allocHeight) {
    return upload(pixels, true, width, height, allocWidth, allocHeight);
}

bool HostSurface::uploadFloat(const float* pixels, int width, int height, int allocWidth, int allocHeight) {
    return upload(pixels, false, width, height, allocWidth, allocHeight);
}

bool HostSurface::upload(const void* pixels, bool bytes, int width, int height, int allocWidth, int allocHeight) {
    if (width <= 0 || height <= 0) return false;
    // The texture is never smaller than the image: for a width of 100, an allocated width of 0
    // becomes 100, while 128 stays and leaves 28 columns beyond the image.
    allocWidth = allocWidth > width ? allocWidth : width;
    allocHeight = allocHeight > height ? allocHeight : height;
    // With the same pixel type and sizes, the existing texture is refilled, which spares a new
    // allocation for every frame. Any difference leads to a new texture.
    if (input_ && bytes == inputBytes_ && width == inW_ && height == inH_ && allocWidth == inAllocW_ &&
        allocHeight == inAllocH_) {
        const GLint previous = getInt(GL_TEXTURE_BINDING_2D);
        glBindTexture(GL_TEXTURE_2D, input_);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, bytes ? GL_UNSIGNED_BYTE : GL_FLOAT, pixels);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
        return true;
    }
    deleteTexture(input_);
    input_ = bytes ? createTextureRGBA8(static_cast<const uint8_t*>(pixels), width, height, allocWidth, allocHeight)
                   : createTextureFloat(static_cast<const float*>(pixels), width, height, GL_RGBA32F, allocWidth,
                                        allocHeight);
    // A failed creation leaves input_ at 0, so the next upload cannot take the refill path, even
    // though the old sizes are still stored.
    if (!input_) return false;
    inputBytes_ = bytes;
    inW_ = width;
    inH_ = height;
    inAllocW_ = allocWidth;
    inAllocH_ = allocHeight;
    return true;
}

void HostSurface::destroyInput() {
    deleteTexture(input_);
    inW_ = inH_ = inAllocW_ = inAllocH_ = 0;
}

void HostSurface::destroy() {
    destroyInput();
    deleteFramebuffer(output_);
    if (readBuffer_) glDeleteBuffers(1, &readBuffer_);
    readBuffer_ = 0;
    // A size of 0 makes the next startRead() allocate storage for its new buffer, even if the
    // output has the same size as before.
    readBufferSize_ = 0;
    readPending_ = false;
}

// Image size and allocated size are passed separately, since the image may fill only part of the
// texture.
uint32_t HostSurface::draw(const Instance& instance) const {
    return instance.frame(input_, static_cast<uint32_t>(inW_), static_cast<uint32_t>(inH_), output_.fbo,
                          static_cast<uint32_t>(inAllocW_), static_cast<uint32_t>(inAllocH_));
}

bool HostSurface::startRead() {
    if (!output_.fbo) return false;
    // Four bytes per RGBA pixel, widened before multiplying so the product is not formed in int:
    // 1920 x 1080 gives 8294400.
    const std::size_t size = static_cast<std::size_t>(output_.width) * output_.height * 4;
    const GLint previousBuffer = getInt(GL_PIXEL_PACK_BUFFER_BINDING);
    const GLint previousRead = getInt(GL_READ_FRAMEBUFFER_BINDING);
    const GLint previousAlignment = getInt(GL_PACK_ALIGNMENT);
    if (!readBuffer_) glGenBuffers(1, &readBuffer_);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, readBuffer_);
    if (readBufferSize_ != size) {
        glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(size), nullptr, GL_STREAM_READ);
        readBufferSize_ = size;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, output_.fbo);
    // Rows must follow each other without padding to match `size`. With an alignment of 8, a 3
    // pixel row of 12 bytes would take up 16.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // With a pack buffer bound, the last argument is an offset into it, not an address. The copy
    // is queued, so the call need not wait for the drawing to finish.
    glReadPixels(0, 0, output_.width, output_.height, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glPixelStorei(GL_PACK_ALIGNMENT, previousAlignment);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
    glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(previousBuffer));
    readPending_ = true;
    return true;
}

// `out` must have room for width * height * 4 bytes of the output as it was at startRead(); the
// bottom row comes first. Each started read can be collected once.
bool HostSurface::finishRead(uint8_t* out) {
    if (!readPending_ || !readBuffer_ || !out) return false;
    readPending_ = false;
    const GLint previousBuffer = getInt(GL_PIXEL_PACK_BUFFER_BINDING);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, readBuffer_);
    // Mapping waits until the queued copy is complete.
    const void* mapped =
        glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(readBufferSize_), GL_MAP_READ_BIT);
    if (mapped) std::memcpy(out, mapped, readBufferSize_);
    // glUnmapBuffer returns false if the buffer's contents were lost while mapped; `out` has been
    // written by then but must not be used.
    const bool unmapped = mapped && glUnmapBuffer(GL_PIXEL_PACK_BUFFER) == GL_TRUE;
    glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(previousBuffer));
    return unmapped;
}

bool EffectSurface::create(int width, int height, GLenum outputFormat, bool instantiateNow) {
    // The old instance goes first, so after a failure below there is none left.
    instance_.destroy();
    const GLint maxSize = getInt(GL_MAX_TEXTURE_SIZE);
    if (width > maxSize || height > maxSize) {
        error_ = std::to_string(width) + "x" + std::to_string(height) + " is more than this OpenGL draws (at most " +
                 std::to_string(maxSize) + " on a side)";
        return false;
    }
    if (!surface_.createOutput(width, height, outputFormat)) {
        error_ = "cannot make a " + std::to_string(width) + "x" + std::to_string(height) + " framebuffer";
        return false;
    }
    // Without instantiateNow the caller has to call instantiate() later, for example to choose its
    // own viewport.
    return !instantiateNow || instantiate();
}

bool EffectSurface::instantiate() {
    return instantiate(0, 0, static_cast<uint32_t>(surface_.width()), static_cast<uint32_t>(surface_.height()));
}

bool EffectSurface::instantiate(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    if (instance_.create(x, y, width, height)) return true;
    error_ = instance_.error();
    return false;
}

void EffectSurface::destroy() {
    instance_.destroy();
    surface_.destroy();
}

uint32_t EffectSurface::resize(int width, int height) {
    // Keeps the current pixel format, or takes RGBA8 if no output has been made yet. The instance
    // itself is kept and only told the new size.
    if (!surface_.createOutput(width, height, surface_.output().format ? surface_.output().format : GL_RGBA8))
        return ffgl::kFail;
    return instance_.resize(0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
}

}  // namespace hostkit
