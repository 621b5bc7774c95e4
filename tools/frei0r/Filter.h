// One frei0r instance. Construction only records the size and the effect's
// defaults; the GL thread, its context and the effect's instance are made at
// the first update, and every GL call happens on that thread.
#pragma once

#include "tools/frei0r/Effect.h"
#include "tools/frei0r/FrameRenderer.h"
#include "tools/frei0r/GlThread.h"
#include "tools/frei0r/HostTime.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace frei0r {

class Filter {
public:
    // `effect` outlives the filter, its parameter table made.
    Filter(Effect& effect, uint32_t width, uint32_t height);
    ~Filter();  // releases the GL side on its thread, then joins the thread
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }

    // Unknown indices and null values are ignored.
    void setParam(int index, const void* value);
    void getParam(int index, void* value) const;

    // Draws `input` into `output` at the effect time of the host's time
    // (in units of secondsPerUnit seconds; see HostTime.h). When the effect
    // cannot draw, the frame passes through unchanged and the reason is
    // printed once.
    void update(double hostTime, double secondsPerUnit, const uint32_t* input, uint32_t* output);

    // Whether the GL thread runs (for tests: construction must not start it).
    bool threadStarted() const { return thread_.started(); }

private:
    void runFrame(const Frame& frame, bool& drawn);

    const hostkit::Plugin& plugin_;
    const ParameterTable& parameters_;
    const uint32_t width_;
    const uint32_t height_;
    mutable std::mutex valuesMutex_;
    std::vector<float> values_;  // the effect's values, one per FFGL parameter
    Timeline timeline_;          // under valuesMutex_ too
    GlThread thread_;
    // Touched only on the GL thread.
    std::unique_ptr<FrameRenderer> renderer_;
    bool broken_ = false;  // the GL side could not be made: every frame passes through
    std::atomic<bool> reported_{false};  // a failure was printed (once per instance)
};

}  // namespace frei0r
