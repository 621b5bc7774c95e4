/*
 * Drives one plug-in instance by parameter names and option labels, turning each into the index
 * that the Plugin calls take. create() obtains the handle that the setters and frame() pass on,
 * and destroy() gives it back. Names are looked up again on each call, and an unknown one gets
 * kFail without a set request being sent.
 */
#include "tools/hostkit/Instance.h"

#include "fx/Clock.h"
#include "host/NumberText.h"

#include <cstdio>
#include <cstdlib>

namespace hostkit {

using namespace ffgl;

bool Instance::create(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    // The old instance goes first, so a failed create() leaves none at all, not the previous one.
    destroy();
    handle_ = plugin_.instantiate(x, y, width, height);
    if (!handle_) {
        error_ = "the plug-in failed to instantiate (" + std::to_string(width) + "x" + std::to_string(height) + ")";
        return false;
    }
    error_.clear();
    return true;
}

uint32_t Instance::destroy() {
    const uint32_t answer = handle_ ? plugin_.deinstantiate(handle_) : kSuccess;
    // Dropped whatever the answer was, so a second destroy(), such as the destructor's, sends no
    // request.
    handle_ = nullptr;
    return answer;
}

uint32_t Instance::set(const std::string& name, float value) {
    const int index = plugin_.findParameter(name);
    return index < 0 ? kFail : plugin_.setFloat(handle_, static_cast<uint32_t>(index), value);
}

uint32_t Instance::setText(const std::string& name, const char* text) {
    const int index = plugin_.findParameter(name);
    return index < 0 ? kFail : plugin_.setText(handle_, static_cast<uint32_t>(index), text);
}

uint32_t Instance::setOption(const std::string& name, const std::string& label) {
    const int index = plugin_.findParameter(name);
    if (index < 0) return kFail;
    const int option = plugin_.findOption(static_cast<uint32_t>(index), label, handle_);
    // The request carries the option's index as a float: index 2 goes out as 2.0.
    return option < 0 ? kFail : plugin_.setFloat(handle_, static_cast<uint32_t>(index), static_cast<float>(option));
}

uint32_t Instance::setColor(const std::string& name, float red, float green, float blue) {
    const float rgb[3] = {red, green, blue};
    for (int k = 0; k < 3; ++k) {
        const uint32_t answer = set(name + kColorComponentSuffix[k], rgb[k]);
        if (answer != kSuccess) return answer;
    }
    return kSuccess;
}

bool Instance::apply(const Settings& settings) {
    const uint32_t count = plugin_.parameterCount();
    // parameterCount() answers kFail when nothing is loaded; without the check that code would be
    // taken as a count.
    for (uint32_t i = 0; i < count && count != kFail; ++i) {
        const uint32_t type = plugin_.parameterType(i);
        if (type == kTypeText || type == kTypeFile || type == kTypeEvent) continue;
        // The default goes back as the raw FFMixed the plug-in gave, not converted through float.
        SetParameter request{i, plugin_.parameterDefault(i)};
        if (plugin_.call(kSetParameter, mixedP(&request), handle_).UIntValue != kSuccess) {
            const char* name = plugin_.parameterName(i);
            error_ = "cannot set \"" + std::string(name ? name : std::to_string(i)) + "\" to its default";
            return false;
        }
    }
    for (const auto& [name, value] : settings) {
        if (set(name, value) != kSuccess) {
            error_ = "cannot set \"" + name + "\"";
            return false;
        }
    }
    return true;
}

uint32_t Instance::frame(uint32_t texture, uint32_t width, uint32_t height, uint32_t fbo, uint32_t hwWidth,
                         uint32_t hwHeight) const {
    // Each axis falls back alone: 1920x1080 with hwWidth 2048 and hwHeight 0 gives 2048x1080.
    return plugin_.processFrame(handle_, texture, width, height, hwWidth ? hwWidth : width,
                                hwHeight ? hwHeight : height, fbo);
}

bool setFixedStep(double seconds) {
    // Seventeen significant digits are enough to read a double back exactly.
    const std::string text = numtext::general(seconds, 17);
#ifdef _WIN32
    return _putenv((std::string(fx::kFixedStepVariable) + "=" + text).c_str()) == 0;
#else
    return setenv(fx::kFixedStepVariable, text.c_str(), 1) == 0;
#endif
}

}  // namespace hostkit
