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
#include "tools/hostkit/SideWork.h"
#include "tools/hostkit/TransferLanes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace hostkit {

// How a host's RGBA8 pictures differ from what the plug-in takes and gives
// (premultiplied colour, bottom row first): frei0r's are straight, top row
// first. The streamed transfers turn the rows in the copy each frame needs
// anyway, and convert alpha, where a frame has translucent pixels, in a draw
// on the GL side, with the roundings of the CPU conversion: c * a / 255 to
// the nearest, and back c * 255 / a to the nearest, at most 255 (0 where a
// is 0).
struct PixelLayout {
    bool topRowFirst = false;
    bool straightAlpha = false;
    bool native() const { return !topRowFirst && !straightAlpha; }
};

// How the streamed transfers move a frame. Through pixel buffers, the host's
// copy in and out of mapped memory is the only one on the CPU and the driver
// moves the rest; on a renderer on the CPU (llvmpipe), where the driver's
// move is a second copy, the frame goes straight between the host's memory
// and the texture or framebuffer instead. `automatic` picks by the renderer;
// tests take each path on any driver.
enum class Transfers { automatic, direct, pixelBuffers };

// What a read-back does with the alpha of the bytes it gives: nothing, a
// test for translucent pixels, or their colour straightened too.
enum class AlphaWork { none, test, straighten };
// What a frame streamed straight in looks for in its alpha: nothing, a
// translucent pixel to note, or one to stop at (the frame then goes again,
// to the alpha pass).
enum class AlphaCheck { none, note, stopAtTranslucent };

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
    // The input, width x height RGBA8 in `layout`, streamed: copied into the
    // next of two pixel buffers (the driver may still be reading the other),
    // then into the input texture on the GL side, or straight into the
    // texture (see Transfers); through the alpha pass when it has translucent
    // pixels to premultiply. False when GL cannot make or map a buffer.
    bool streamRGBA8(const uint8_t* pixels, int width, int height, PixelLayout layout = {});
    void setTransfers(Transfers transfers) { transfers_ = transfers; }
    // A thread that waits while this one transfers copies half of each frame
    // in and out of the pixel buffers (see SideWork.h); nullptr: this thread
    // does it all.
    void setSideWork(SideWork* side) { side_ = side; }
    // Threads of the host's with contexts of their own that move parts of a
    // frame of `fromBytes` or more at the same time as this one, where the
    // frame goes straight (see TransferLanes.h); below a megabyte the
    // hand-over costs more than it saves. nullptr: this thread moves it all.
    // They must outlive destroy().
    void setLanes(TransferLanes* lanes, std::size_t fromBytes = std::size_t{1} << 20) {
        lanes_ = lanes;
        partedBytes_ = fromBytes;
    }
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
    // The framebuffer's bytes in `layout` through the same pixel buffer; the
    // two halves at once, for a host that needs the frame before it returns.
    bool readRGBA8(uint8_t* out, PixelLayout layout = {});

    GLuint input() const { return input_; }
    int inputWidth() const { return inW_; }
    int inputHeight() const { return inH_; }
    const Framebuffer& output() const { return output_; }
    GLuint fbo() const { return output_.fbo; }
    int width() const { return output_.width; }
    int height() const { return output_.height; }

private:
    bool upload(const void* pixels, bool bytes, int width, int height, int allocWidth, int allocHeight);
    bool startReadFrom(GLuint fbo, int width, int height);
    bool finishRead(uint8_t* out, bool flip);
    bool direct();
    bool streamDirect(const uint8_t* pixels, int width, int height, PixelLayout layout);
    bool makeStaging(int width, int height);
    // How many parts a frame straight in or out of `texture` moves in (1: on
    // this thread), its lane handle in `handle` made at first need.
    int partsFor(GLuint texture, int& handle, int width, int height);
    // The frame's rows straight into `texture` (its lane handle in
    // `handle`), as sendRows() does; true when all were opaque.
    bool sendFrame(GLuint texture, int& handle, const uint8_t* pixels, int width, int height, bool flip,
                   AlphaCheck check);
    // The framebuffer `fbo`'s bytes (its colour `texture`, with its lane
    // handle) into `out`, bottom row first or turned, and `work` done on
    // their alpha; `opaque` says what it found.
    bool readFrom(GLuint fbo, GLuint texture, int& handle, uint8_t* out, bool flip, AlphaWork work, bool& opaque);
    void unshare(int& handle);
    // Draws `source` (width x height) into `target`, premultiplied or back.
    bool alphaPass(GLuint source, GLuint target, int width, int height, bool premultiply);

    GLuint input_ = 0;
    bool inputBytes_ = true;
    int inW_ = 0, inH_ = 0, inAllocW_ = 0, inAllocH_ = 0;
    Framebuffer output_;
    GLuint readBuffer_ = 0;
    std::size_t readBufferSize_ = 0;
    int readWidth_ = 0, readHeight_ = 0;
    bool readPending_ = false;
    // The streamed transfers': pixel buffers, the texture a translucent
    // upload lands in, a framebuffer on the input, the straightened
    // read-back and the alpha programs (premultiply, back), made at first use.
    GLuint uploadBuffers_[2] = {0, 0};
    std::size_t uploadBufferSize_ = 0;
    int nextUpload_ = 0;
    GLuint staging_ = 0;
    GLuint inputFbo_ = 0;
    Framebuffer converted_;
    GLuint alphaPrograms_[2] = {0, 0};
    GLuint vertexArray_ = 0;
    bool translucentOutput_ = false;  // the last frame read had translucent pixels
    bool translucentInput_ = false;   // the last frame streamed straight in had them
    std::vector<uint8_t> bounce_;     // a band of rows on its way straight in
    SideWork* side_ = nullptr;
    TransferLanes* lanes_ = nullptr;
    std::size_t partedBytes_ = 0;
    bool lanesBroken_ = false;           // a lane could not reach a texture once
    std::vector<std::vector<uint8_t>> laneBounces_;  // each part's band on its way straight in
    // The lanes' handles of the input, staging, output and straightened textures.
    int laneInput_ = 0, laneStaging_ = 0, laneOutput_ = 0, laneConverted_ = 0;
    Transfers transfers_ = Transfers::automatic;
    int direct_ = -1;                 // the renderer's choice, once asked (-1: not yet)
    bool packInvert_ = false;         // GL_MESA_pack_invert turns rows as they are read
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
    bool streamRGBA8(const uint8_t* pixels, int width, int height, PixelLayout layout = {}) {
        return surface_.streamRGBA8(pixels, width, height, layout);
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
