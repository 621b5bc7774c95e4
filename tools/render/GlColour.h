// Video colour on the GL side: planar 8-bit YUV from the decoder turned into
// the effect's RGBA input, and the effect's picture turned into planar YUV
// for the encoder, by the video's matrix and range. The pipes then carry
// half the bytes of RGBA (4:2:0) and ffmpeg converts nothing.
//
// Both need the process's context current; they make their GL objects in
// init() and delete them in destroy() (or the destructor), and put back every
// binding and setting they change.
#pragma once

#include "tools/hostkit/GlUtil.h"
#include "tools/render/Video.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace render {

// On a renderer on the CPU a full-frame pass costs more than a vectorised
// conversion, so the GL side converts only on a GPU (colourSide() in
// ToolColour.h decides).
using hostkit::rendererOnCpu;

// The matrices and ranges that the GL side and the tool (ToolColour.h)
// convert: BT.601 and BT.709 (the tags that name them) in limited or full
// range; anything else goes through ffmpeg.
bool planesConvertible(const ColourTags& colour);

// The conversion programs and the one-triangle draw they share.
class GlColourPrograms {
public:
    ~GlColourPrograms() { destroy(); }
    // The program of `fragment` for `layout` (not Rgba), and the luma
    // weights of `colour`'s matrix; false when it is not one converted here.
    bool init(const unsigned char* fragment, PixelLayout layout, const ColourTags& colour, float& kr, float& kb,
              std::string& error);
    void destroy();
    GLuint program() const { return program_; }
    GLint at(const char* name) const { return hostkit::gl.glGetUniformLocation(program_, name); }
    // The triangle over a target of width x height.
    void draw(GLuint framebuffer, int width, int height) const;

private:
    GLuint program_ = 0;
    GLuint vertexArray_ = 0;
};

class YuvToRgb {
public:
    ~YuvToRgb() { destroy(); }
    // For frames of width x height in `layout` (not Rgba) by `colour`.
    bool init(PixelLayout layout, int width, int height, const ColourTags& colour, std::string& error);
    // One frame's planes (frameBytes(layout, width, height) bytes) into
    // `target`, an RGBA8 texture of width x height.
    bool convert(const uint8_t* planes, GLuint target);
    bool ready() const { return program_.program() != 0; }
    void destroy();

private:
    GlColourPrograms program_;
    GLuint planes_[3] = {0, 0, 0};
    GLuint framebuffer_ = 0;
    PixelLayout layout_ = PixelLayout::Rgba;
    int width_ = 0, height_ = 0;
};

class RgbToYuv {
public:
    ~RgbToYuv() { destroy(); }
    // Pictures of width x height to planes of encodedW x encodedH (their top
    // left part: codecs cut odd rows and columns) in `layout` by `colour`.
    bool init(PixelLayout layout, int width, int height, int encodedW, int encodedH, const ColourTags& colour,
              std::string& error);
    // Draws the planes of `source` (an RGBA texture of the picture's size)
    // and queues their copy into a pixel buffer; the bytes are taken by
    // finish(), after other work has been queued.
    bool start(GLuint source);
    // Waits for the copy start() queued and writes the planes to `out`
    // (frameBytes(layout, encodedW, encodedH) bytes).
    bool finish(uint8_t* out);
    bool pending() const { return pending_; }
    bool ready() const { return program_.program() != 0; }
    void destroy();

private:
    GlColourPrograms program_;
    GLuint planes_[3] = {0, 0, 0};
    GLuint framebuffers_[3] = {0, 0, 0};
    GLuint buffer_ = 0;
    int planeW_[3] = {0, 0, 0}, planeH_[3] = {0, 0, 0};
    float weights_[3][3] = {};
    float codes_[3][2] = {};
    int width_ = 0, height_ = 0;
    size_t bytes_ = 0;
    bool pending_ = false;
};

}  // namespace render
