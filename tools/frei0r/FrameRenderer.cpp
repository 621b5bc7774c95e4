#include "tools/frei0r/FrameRenderer.h"

#include "fx/GlApi.h"
#include "tools/frei0r/Effect.h"

#ifdef _WIN32
#include <windows.h>
#endif
#include <GL/gl.h>  // glTexSubImage2D and glReadPixels, linked from the system GL library (1.1)

#include <cstring>

namespace frei0r {

namespace glc = fx::glc;
using fx::gl;

namespace {

// Pixel transfer names of OpenGL 2.1 and 3.0 that the effect itself never uses.
constexpr GLenum kPackAlignment = 0x0D05;
constexpr GLenum kStreamDraw = 0x88E0;
constexpr GLenum kStreamRead = 0x88E1;
constexpr GLenum kPixelPackBuffer = 0x88EB;
constexpr GLenum kPixelUnpackBuffer = 0x88EC;
constexpr GLenum kReadFramebuffer = 0x8CA8;
constexpr GLbitfield kMapRead = 0x0001;
constexpr GLbitfield kMapWrite = 0x0002;
constexpr GLbitfield kMapInvalidateBuffer = 0x0008;

bool opaqueRow(const uint8_t* p, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x)
        if (p[4 * x + 3] != 255) return false;
    return true;
}

// Rows in reverse order, each pixel through `convert` (colour of one pixel
// with its alpha); opaque rows, the common case, copied as they are.
template <class Convert>
void flipRows(const uint8_t* in, uint8_t* out, uint32_t width, uint32_t height, Convert convert) {
    const size_t rowBytes = size_t{width} * 4;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* s = in + size_t{y} * rowBytes;
        uint8_t* d = out + size_t{height - 1 - y} * rowBytes;
        if (opaqueRow(s, width)) {
            std::memcpy(d, s, rowBytes);
            continue;
        }
        for (uint32_t x = 0; x < width; ++x, s += 4, d += 4) {
            const unsigned a = s[3];
            for (int c = 0; c < 3; ++c) d[c] = convert(s[c], a);
            d[3] = static_cast<uint8_t>(a);
        }
    }
}

}  // namespace

void toEffectRows(const uint8_t* in, uint8_t* out, uint32_t width, uint32_t height) {
    flipRows(in, out, width, height,
             [](unsigned c, unsigned a) { return static_cast<uint8_t>((c * a + 127) / 255); });
}

void fromEffectRows(const uint8_t* in, uint8_t* out, uint32_t width, uint32_t height) {
    flipRows(in, out, width, height, [](unsigned c, unsigned a) {
        const unsigned v = a == 0 ? 0 : (c * 255 + a / 2) / a;
        return static_cast<uint8_t>(v > 255 ? 255 : v);
    });
}

FrameRenderer::FrameRenderer(uint32_t width, uint32_t height)
    : width_(width), height_(height), instance_(Effect::get().plugin()) {}

FrameRenderer::~FrameRenderer() { release(); }

bool FrameRenderer::start(std::string& error) {
    if (!context_.create(error)) return false;
    contextMade_ = true;
    GLint maxSize = 0;
    gl.glGetIntegerv(glc::MAX_TEXTURE_SIZE, &maxSize);
    if (width_ > static_cast<uint32_t>(maxSize) || height_ > static_cast<uint32_t>(maxSize)) {
        error = "a frame of " + std::to_string(width_) + "x" + std::to_string(height_) +
                " is more than this OpenGL draws (at most " + std::to_string(maxSize) + " on a side)";
        return false;
    }
    {
        const auto turn = Effect::get().lock();
        if (!instance_.create(width_, height_)) {
            error = instance_.error();
            return false;
        }
        // The host's frame times drive the effect (see Exports.cpp).
        if (instance_.plugin().followHostTime(instance_.handle(), true) != ffgl::kSuccess) {
            error = "the effect cannot follow the host's time";
            return false;
        }
    }
    sent_ = Effect::get().parameters().defaults();  // what a new instance of the effect starts with
    const auto w = static_cast<int32_t>(width_);
    const auto h = static_cast<int32_t>(height_);
    if (!input_.create(w, h, glc::RGBA8, glc::LINEAR, glc::CLAMP_TO_EDGE, nullptr, glc::RGBA, glc::UNSIGNED_BYTE,
                       false) ||
        !output_.create(w, h, glc::RGBA8, glc::NEAREST, glc::CLAMP_TO_EDGE)) {
        error = "cannot make the " + std::to_string(width_) + "x" + std::to_string(height_) + " frame textures";
        return false;
    }
    const auto bytes = static_cast<GLsizeiptr>(size_t{width_} * height_ * 4);
    gl.glGenBuffers(1, &unpackBuffer_);
    gl.glGenBuffers(1, &packBuffer_);
    gl.glBindBuffer(kPixelUnpackBuffer, unpackBuffer_);
    gl.glBufferData(kPixelUnpackBuffer, bytes, nullptr, kStreamDraw);
    gl.glBindBuffer(kPixelUnpackBuffer, 0);
    gl.glBindBuffer(kPixelPackBuffer, packBuffer_);
    gl.glBufferData(kPixelPackBuffer, bytes, nullptr, kStreamRead);
    gl.glBindBuffer(kPixelPackBuffer, 0);
    if (gl.glGetError() != glc::NO_GL_ERROR) {
        error = "cannot make the pixel buffers of a " + std::to_string(width_) + "x" + std::to_string(height_) +
                " frame";
        return false;
    }
    return true;
}

bool FrameRenderer::render(const Frame& frame, std::string& error) {
    if (!sendValues(frame.values, error) || !upload(frame.input, error)) return false;
    {
        const auto turn = Effect::get().lock();
        instance_.setTime(frame.seconds);
        if (instance_.frame(input_.id, width_, height_, output_.framebuffer) != ffgl::kSuccess) {
            error = "the effect failed to draw a frame";
            return false;
        }
    }
    return readBack(frame.output, error);
}

bool FrameRenderer::sendValues(const float* values, std::string& error) {
    const auto turn = Effect::get().lock();
    for (size_t i = 0; i < sent_.size(); ++i) {
        if (values[i] == sent_[i]) continue;
        const uint32_t index = static_cast<uint32_t>(i);
        if (instance_.plugin().setFloat(instance_.handle(), index, values[i]) != ffgl::kSuccess) {
            const char* name = instance_.plugin().parameterName(index);
            error = std::string("the effect refused a value of \"") + (name ? name : "?") + "\"";
            return false;
        }
        sent_[i] = values[i];
    }
    return true;
}

bool FrameRenderer::upload(const uint8_t* input, std::string& error) {
    const auto bytes = static_cast<GLsizeiptr>(size_t{width_} * height_ * 4);
    gl.glBindBuffer(kPixelUnpackBuffer, unpackBuffer_);
    void* mapped = gl.glMapBufferRange(kPixelUnpackBuffer, 0, bytes, kMapWrite | kMapInvalidateBuffer);
    if (!mapped) {
        gl.glBindBuffer(kPixelUnpackBuffer, 0);
        error = "cannot map the upload buffer";
        return false;
    }
    toEffectRows(input, static_cast<uint8_t*>(mapped), width_, height_);
    const bool intact = gl.glUnmapBuffer(kPixelUnpackBuffer) != 0;
    if (intact) {
        gl.glPixelStorei(glc::UNPACK_ALIGNMENT, 4);
        gl.glBindTexture(glc::TEXTURE_2D, input_.id);
        glTexSubImage2D(glc::TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_),
                        glc::RGBA, glc::UNSIGNED_BYTE, nullptr);
        gl.glBindTexture(glc::TEXTURE_2D, 0);
    }
    gl.glBindBuffer(kPixelUnpackBuffer, 0);
    if (!intact) error = "the upload buffer was lost while mapped";
    return intact;
}

bool FrameRenderer::readBack(uint8_t* output, std::string& error) {
    const auto bytes = static_cast<GLsizeiptr>(size_t{width_} * height_ * 4);
    gl.glBindFramebuffer(kReadFramebuffer, output_.framebuffer);
    gl.glBindBuffer(kPixelPackBuffer, packBuffer_);
    gl.glPixelStorei(kPackAlignment, 4);
    glReadPixels(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_), glc::RGBA, glc::UNSIGNED_BYTE,
                 nullptr);
    const void* mapped = gl.glMapBufferRange(kPixelPackBuffer, 0, bytes, kMapRead);
    bool intact = mapped != nullptr;
    if (mapped) {
        fromEffectRows(static_cast<const uint8_t*>(mapped), output, width_, height_);
        intact = gl.glUnmapBuffer(kPixelPackBuffer) != 0;
    }
    gl.glBindBuffer(kPixelPackBuffer, 0);
    gl.glBindFramebuffer(kReadFramebuffer, 0);
    if (!intact) error = "cannot read the frame back";
    return intact;
}

void FrameRenderer::release() {
    if (!contextMade_) return;
    {
        const auto turn = Effect::get().lock();
        instance_.destroy();
    }
    input_.destroy();
    output_.destroy();
    if (unpackBuffer_) gl.glDeleteBuffers(1, &unpackBuffer_);
    if (packBuffer_) gl.glDeleteBuffers(1, &packBuffer_);
    unpackBuffer_ = packBuffer_ = 0;
    context_.destroy();
    contextMade_ = false;
}

}  // namespace frei0r
