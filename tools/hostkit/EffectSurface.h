// What a host hands an effect instance with every frame: an input texture
// and a framebuffer to draw into (HostSurface), and the two together with the
// instance (EffectSurface).
//
// The GL objects are plain values: no constructor or destructor makes a GL
// call. create...(), upload...() and destroy() work in whichever context is
// current on the calling thread, so a host with a context of its own on a
// worker thread makes, uses and destroys them there; the destructor asserts
// that destroy() came first. Helpers put back every binding they change.
#pragma once

#include "tools/hostkit/GlUtil.h"
#include "tools/hostkit/Instance.h"

#include <cstdint>
#include <string>
#include <vector>

namespace hostkit {

class HostSurface {
public:
    HostSurface() = default;
    ~HostSurface();
    HostSurface(const HostSurface&) = delete;
    HostSurface& operator=(const HostSurface&) = delete;

    // The framebuffer: width x height in internalFormat (GL_RGBA8, GL_RGBA16F
    // or GL_RGBA32F), cleared to zero; it replaces the one before. False, with
    // no framebuffer left, when GL cannot make it.
    bool createOutput(int width, int height, GLenum internalFormat = GL_RGBA8);
    // The input: a picture of width x height, tightly packed RGBA rows as the
    // plug-in is to see them (bottom row first unless the host says
    // otherwise), inside a texture of allocWidth x allocHeight texels (0: the
    // picture's size) whose rest is zero. A picture of the size and kind the
    // texture already holds is copied into it; any other makes a new one.
    bool uploadRGBA8(const uint8_t* pixels, int width, int height, int allocWidth = 0, int allocHeight = 0);
    bool uploadFloat(const float* pixels, int width, int height, int allocWidth = 0, int allocHeight = 0);
    // Deletes the input texture alone (the next upload makes a new one).
    void destroyInput();
    // Deletes everything, the read-back buffer too.
    void destroy();

    // One frame of `instance` from the input into the framebuffer; the
    // plug-in's answer.
    uint32_t draw(const Instance& instance) const;

    // The framebuffer's RGBA values, bottom row first: bytes 0..255, floats
    // as stored (an RGBA8 target reads back as n/255).
    std::vector<uint8_t> readBytes() const { return readPixelsBytes(output_); }
    std::vector<float> readFloats() const { return readPixelsFloat(output_); }
    // The same bytes in two halves through a pixel buffer object, so that a
    // host can queue the copy right after a frame and take the bytes later
    // without a stall between: startRead() queues the copy, finishRead()
    // waits for it and copies width x height x 4 bytes into `out`. False when
    // there is no framebuffer, no read was started or GL fails.
    bool startRead();
    bool finishRead(uint8_t* out);

    GLuint input() const { return input_; }
    int inputWidth() const { return inW_; }
    int inputHeight() const { return inH_; }
    const Framebuffer& output() const { return output_; }
    GLuint fbo() const { return output_.fbo; }
    int width() const { return output_.width; }
    int height() const { return output_.height; }

private:
    bool upload(const void* pixels, bool bytes, int width, int height, int allocWidth, int allocHeight);

    GLuint input_ = 0;
    bool inputBytes_ = true;
    int inW_ = 0, inH_ = 0, inAllocW_ = 0, inAllocH_ = 0;
    Framebuffer output_;
    GLuint readBuffer_ = 0;
    std::size_t readBufferSize_ = 0;
    bool readPending_ = false;
};

// One effect slot of a host: an instance of the plug-in with its input and
// framebuffer. The same rules hold: destroy() in the context the objects were
// made in, before the object goes.
class EffectSurface {
public:
    // `plugin` must stay loaded while the instance lives.
    explicit EffectSurface(const Plugin& plugin) : instance_(plugin) {}
    EffectSurface(const EffectSurface&) = delete;
    EffectSurface& operator=(const EffectSurface&) = delete;

    // A framebuffer of width x height (the instance and framebuffer made
    // before go; the input stays) and, when `instantiate`, an instance
    // drawing at that size. False, with error() set, when either fails.
    bool create(int width, int height, GLenum outputFormat = GL_RGBA8, bool instantiate = true);
    // A fresh instance at the framebuffer's size, or with the viewport given
    // (the one before, if any, goes first).
    bool instantiate();
    bool instantiate(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
    uint32_t deinstantiate() { return instance_.destroy(); }
    // The instance, then the GL objects.
    void destroy();

    bool uploadRGBA8(const uint8_t* pixels, int width, int height, int allocWidth = 0, int allocHeight = 0) {
        return surface_.uploadRGBA8(pixels, width, height, allocWidth, allocHeight);
    }
    bool uploadFloat(const float* pixels, int width, int height, int allocWidth = 0, int allocHeight = 0) {
        return surface_.uploadFloat(pixels, width, height, allocWidth, allocHeight);
    }
    // One frame into the framebuffer; the plug-in's answer.
    uint32_t frame() const { return surface_.draw(instance_); }
    // A new framebuffer of width x height and the matching resize request;
    // the plug-in's answer (kFail when the framebuffer cannot be made).
    uint32_t resize(int width, int height);

    bool live() const { return instance_.live(); }
    void* handle() const { return instance_.handle(); }
    Instance& instance() { return instance_; }
    const Instance& instance() const { return instance_; }
    HostSurface& surface() { return surface_; }
    const HostSurface& surface() const { return surface_; }
    const std::string& error() const { return error_; }

private:
    Instance instance_;
    HostSurface surface_;
    std::string error_;
};

// For a host whose one context stays current throughout (our tools and
// tests): the surface destroyed with its owner.
template <class Surface>
class Owned : public Surface {
public:
    using Surface::Surface;
    ~Owned() { this->destroy(); }
};

}  // namespace hostkit
