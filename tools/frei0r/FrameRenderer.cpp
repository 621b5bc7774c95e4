/*
 * Takes one frame through GL: brings the effect's parameters up to date, uploads the host's
 * pixels, draws at the frame's time and reads the picture back into the host's memory. start() has
 * to succeed before render() is called, and both run on the thread where the context is current.
 * sent_ mirrors what the effect instance holds, so a value that did not change costs no call.
 */
#include "tools/frei0r/FrameRenderer.h"

#include <utility>

namespace frei0r {

namespace {

constexpr hostkit::PixelLayout kFrei0rLayout{true, true};  // top row first, straight alpha

}  // namespace

FrameRenderer::FrameRenderer(const hostkit::Plugin& effect, std::vector<float> defaults, uint32_t width,
                             uint32_t height, hostkit::SideWork* side)
    : width_(width), height_(height), effect_(effect), sent_(std::move(defaults)), side_(side) {}

FrameRenderer::~FrameRenderer() { release(); }

bool FrameRenderer::start(std::string& error) {
    if (!context_.create(error)) return false;
    // Set before the effect is made, so that a failure in the steps below still leaves release()
    // with a context to destroy.
    contextMade_ = true;
    if (!effect_.create(static_cast<int>(width_), static_cast<int>(height_))) {
        error = effect_.error();
        return false;
    }
    effect_.surface().setSideWork(side_);
#ifndef _WIN32
    if (hostkit::copiesOnCallingThread()) {
        lanes_ = std::make_unique<hostkit::EglLanes>(hostkit::EglLanes::suggestedCount());
        effect_.surface().setLanes(lanes_.get());  // used once their contexts are made
    }
#endif
    // The host's frame times drive the effect (see Exports.cpp).
    if (effect_.instance().plugin().followHostTime(effect_.handle(), true) != ffgl::kSuccess) {
        error = "the effect cannot follow the host's time";
        return false;
    }
    return true;
}

bool FrameRenderer::render(const Frame& frame, std::string& error) {
    // The values go first, so that this very frame is drawn with them.
    if (!sendValues(frame.values, error)) return false;
    const auto w = static_cast<int>(width_);
    const auto h = static_cast<int>(height_);
    if (!effect_.streamRGBA8(frame.input, w, h, kFrei0rLayout)) {
        error = "cannot upload a " + std::to_string(width_) + "x" + std::to_string(height_) + " frame";
        return false;
    }
    effect_.instance().setTime(frame.seconds);
    if (effect_.frame() != ffgl::kSuccess) {
        error = "the effect failed to draw a frame";
        return false;
    }
    if (!effect_.surface().readRGBA8(frame.output, kFrei0rLayout)) {
        error = "cannot read the frame back";
        return false;
    }
    return true;
}

// `values` must hold at least sent_.size() floats, in the order of the effect's parameters.
bool FrameRenderer::sendValues(const float* values, std::string& error) {
    const hostkit::Plugin& plugin = effect_.instance().plugin();
    for (size_t i = 0; i < sent_.size(); ++i) {
        if (values[i] == sent_[i]) continue;
        const uint32_t index = static_cast<uint32_t>(i);
        if (plugin.setFloat(effect_.handle(), index, values[i]) != ffgl::kSuccess) {
            const char* name = plugin.parameterName(index);
            error = std::string("the effect refused a value of \"") + (name ? name : "?") + "\"";
            return false;
        }
        // Noted only once the effect has accepted it: a refused value still differs at the next
        // frame and is tried again, while those sent before it are not repeated.
        sent_[i] = values[i];
    }
    return true;
}

void FrameRenderer::release() {
    if (!contextMade_) return;
    // The effect's GL objects need the context to be deleted, so the context goes last.
    effect_.destroy();
#ifndef _WIN32
    lanes_.reset();  // after the surface, which hands its textures back to them
#endif
    context_.destroy();
    contextMade_ = false;
}

}  // namespace frei0r
