// One filter instance's GL side, living on its GL thread with a context of
// its own: the effect's instance with its input texture and framebuffer
// (hostkit::EffectSurface), and the frame's values as the instance has them.
//
// frei0r frames are straight RGBA, top row first; the effect takes and gives
// premultiplied colour with the bottom row first. The surface streams each
// frame through pixel buffers, turning the rows in that copy and converting
// alpha in a draw when a frame has translucent pixels, so each way costs one
// copy on the CPU besides the driver's own, half of it on the host's thread,
// which waits for the frame anyway; on a renderer on the CPU the frame goes
// straight between the host's memory and GL, in parts moved at once by lanes
// of the instance's own.
#pragma once

#include "tools/frei0r/HeadlessContext.h"
#include "tools/hostkit/EffectSurface.h"
#ifndef _WIN32
#include "tools/hostkit/EglLanes.h"
#endif

#include <cstdint>
#include <memory>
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
    // `defaults` are the values a new instance of the effect starts with;
    // `side` takes CPU work while the frame is transferred (nullptr: none).
    FrameRenderer(const hostkit::Plugin& effect, std::vector<float> defaults, uint32_t width, uint32_t height,
                  hostkit::SideWork* side = nullptr);
    ~FrameRenderer();  // releases everything; the thread that started it calls it
    FrameRenderer(const FrameRenderer&) = delete;
    FrameRenderer& operator=(const FrameRenderer&) = delete;

    // Context, effect instance and GL objects; on failure error says why.
    bool start(std::string& error);
    bool render(const Frame& frame, std::string& error);

private:
    bool sendValues(const float* values, std::string& error);
    void release();

    uint32_t width_;
    uint32_t height_;
    HeadlessContext context_;
    bool contextMade_ = false;
    hostkit::EffectSurface effect_;
    std::vector<float> sent_;  // values the effect instance has
    hostkit::SideWork* side_;
#ifndef _WIN32
    std::unique_ptr<hostkit::EglLanes> lanes_;
#endif
};

}  // namespace frei0r
