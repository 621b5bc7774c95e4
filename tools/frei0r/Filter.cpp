/*
 * Draws each frame on a thread the filter owns, where the renderer is also made and destroyed. The
 * host's calls only exchange parameter values under a mutex, and update takes a snapshot of them
 * for that thread. A frame that cannot be drawn is copied from input to output.
 */
#include "tools/frei0r/Filter.h"

#include <cstdio>
#include <cstring>

namespace frei0r {

Filter::Filter(Effect& effect, uint32_t width, uint32_t height)
    : plugin_(effect.plugin()),
      parameters_(effect.parameters()),
      width_(width),
      height_(height),
      values_(parameters_.defaults()) {}

Filter::~Filter() {
    // The renderer must go before stop, while its own thread can still run the reset.
    if (thread_.started()) thread_.run([this] { renderer_.reset(); });
    thread_.stop();
}

void Filter::setParam(int index, const void* value) {
    const Parameter* p = parameters_.find(index);
    if (!p || !value) return;
    float converted[3];
    if (!toEffect(*p, value, converted)) return;
    const std::lock_guard<std::mutex> lock(valuesMutex_);
    // With effectIndex 5 and effectCount 3, converted[0..2] land in values_[5..7]; the lock keeps
    // update from copying a half-written group.
    for (uint32_t i = 0; i < p->effectCount(); ++i) values_[p->effectIndex + i] = converted[i];
}

void Filter::getParam(int index, void* value) const {
    const Parameter* p = parameters_.find(index);
    if (!p || !value) return;
    const std::lock_guard<std::mutex> lock(valuesMutex_);
    toFrei0r(*p, &values_[p->effectIndex], value);
}

void Filter::runFrame(const Frame& frame, bool& drawn) {
    std::string error;
    // After a failed start broken_ stays set, so later frames skip the attempt.
    if (!renderer_ && !broken_) {
        renderer_ =
            std::make_unique<FrameRenderer>(plugin_, parameters_.defaults(), width_, height_, &thread_.sideWork());
        if (!renderer_->start(error)) {
            renderer_.reset();
            broken_ = true;
        }
    }
    if (renderer_) drawn = renderer_->render(frame, error);
    if (!drawn && !reported_.exchange(true)) {
        std::fprintf(stderr, "tarvix_rezodi: %s; frames pass through unchanged\n",
                     error.empty() ? "cannot draw" : error.c_str());
    }
}

void Filter::update(double hostTime, double secondsPerUnit, const uint32_t* input, uint32_t* output) {
    std::vector<float> values;
    Frame frame;
    {
        const std::lock_guard<std::mutex> lock(valuesMutex_);
        // Drawing from a copy leaves the mutex free for setParam meanwhile.
        values = values_;
        frame.seconds = timeline_.frameTime(hostTime, secondsPerUnit);
    }
    frame.values = values.data();
    frame.input = reinterpret_cast<const uint8_t*>(input);
    frame.output = reinterpret_cast<uint8_t*>(output);
    bool drawn = false;
    const bool ran = thread_.run([&] {
        try {
            runFrame(frame, drawn);
        } catch (...) {
            drawn = false;
        }
    });
    if (!ran && !reported_.exchange(true)) {
        std::fprintf(stderr, "tarvix_rezodi: cannot start a thread; frames pass through unchanged\n");
    }
    // Widening first avoids 32-bit overflow: 40000 x 40000 x 4 is 6.4 billion bytes.
    if (!drawn && input != output) std::memcpy(output, input, size_t{width_} * height_ * 4);
}

}  // namespace frei0r
