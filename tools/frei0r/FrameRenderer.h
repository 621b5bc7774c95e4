// One filter instance's GL side, living on its GL thread with a context of
// its own: the effect's instance, the input texture the frame is uploaded to,
// the framebuffer the effect draws into, and a pixel buffer each way.
//
// frei0r frames are straight RGBA, top row first; the effect takes and gives
// premultiplied colour with the bottom row first. The conversion is done in
// the copy into and out of the mapped pixel buffers, so each way costs one
// copy on the CPU besides the driver's own.
#pragma once

#include "fx/RenderTarget.h"
#include "tools/frei0r/HeadlessContext.h"
#include "tools/hostkit/Instance.h"

#include <cstdint>
#include <string>
#include <vector>

namespace frei0r {

struct Frame {
    double seconds = 0.0;            // effect time
    const float* values = nullptr;   // the effect's parameter values, all of them
    const uint8_t* input = nullptr;  // width x height straight RGBA, top row first
    uint8_t* output = nullptr;
};

class FrameRenderer {
public:
    FrameRenderer(uint32_t width, uint32_t height);
    ~FrameRenderer();  // releases everything; the thread that started it calls it
    FrameRenderer(const FrameRenderer&) = delete;
    FrameRenderer& operator=(const FrameRenderer&) = delete;

    // Context, effect instance and GL objects; on failure error says why.
    bool start(std::string& error);
    bool render(const Frame& frame, std::string& error);

private:
    bool sendValues(const float* values, std::string& error);
    bool upload(const uint8_t* input, std::string& error);
    bool readBack(uint8_t* output, std::string& error);
    void release();

    uint32_t width_;
    uint32_t height_;
    HeadlessContext context_;
    bool contextMade_ = false;
    hostkit::Instance instance_;
    std::vector<float> sent_;  // values the effect instance has
    fx::Texture input_;
    fx::RenderTarget output_;
    uint32_t unpackBuffer_ = 0;
    uint32_t packBuffer_ = 0;
};

// Straight, top row first -> premultiplied, bottom row first, and back; rows
// of `width` pixels. The roundings are those of our other hosts.
void toEffectRows(const uint8_t* in, uint8_t* out, uint32_t width, uint32_t height);
void fromEffectRows(const uint8_t* in, uint8_t* out, uint32_t width, uint32_t height);

}  // namespace frei0r
