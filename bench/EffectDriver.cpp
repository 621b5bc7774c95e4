/*
 * Hosts one plug-in instance by sending numbered requests to its plugMain. instantiate() comes
 * first, then apply() for the parameters and frame() to draw, all with the same instance pointer;
 * names, types, defaults and labels are asked for without one. Request structures live on the
 * stack and are passed by pointer, so they are valid just for the length of the call.
 */
#include "bench/EffectDriver.h"

namespace bench {

EffectDriver::~EffectDriver() { deinstantiate(); }

bool EffectDriver::instantiate(int width, int height, std::string& error) {
    // An earlier instance is released first, so the same driver can be reused at a new size, and a
    // failure below leaves live() false.
    deinstantiate();
    ffgl::Viewport viewport{0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    const ffgl::FFMixed answer = call(ffgl::kInstantiateGL, ffgl::mixedP(&viewport));
    if (answer.UIntValue == ffgl::kFail) {
        error = "EffectDriver: the plug-in failed to instantiate at " + std::to_string(width) + "x" +
                std::to_string(height);
        return false;
    }
    instance_ = answer.PointerValue;
    return true;
}

void EffectDriver::deinstantiate() {
    if (instance_) call(ffgl::kDeinstantiateGL, ffgl::mixedU(0), instance_);
    instance_ = nullptr;
}

// A linear search that asks the plug-in afresh on each call. The first match wins, a null name is
// passed over and -1 means not found.
int EffectDriver::parameterIndex(const std::string& name) const {
    const uint32_t count = call(ffgl::kGetNumParameters, ffgl::mixedU(0)).UIntValue;
    for (uint32_t i = 0; i < count; ++i) {
        const auto* text = static_cast<const char*>(call(ffgl::kGetParameterName, ffgl::mixedU(i)).PointerValue);
        if (text && name == text) return static_cast<int>(i);
    }
    return -1;
}

bool EffectDriver::apply(const Settings& settings, std::string& error) {
    const uint32_t count = call(ffgl::kGetNumParameters, ffgl::mixedU(0)).UIntValue;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t type = call(ffgl::kGetParameterType, ffgl::mixedU(i)).UIntValue;
        // These three kinds are passed over by the reset and keep the value they have.
        if (type == ffgl::kTypeText || type == ffgl::kTypeFile || type == ffgl::kTypeEvent) continue;
        // The default goes back as the same FFMixed it came in, so its type need not be known
        // here.
        ffgl::SetParameter request{i, call(ffgl::kGetParameterDefault, ffgl::mixedU(i))};
        call(ffgl::kSetParameter, ffgl::mixedP(&request), instance_);
    }
    for (const auto& [name, value] : settings) {
        const int index = parameterIndex(name);
        // An index of -1 becomes 4294967295 here, but index < 0 is tested first, so that request
        // is not sent. Settings before the failing one stay applied.
        ffgl::SetParameter request{static_cast<uint32_t>(index), ffgl::mixedF(value)};
        if (index < 0 || call(ffgl::kSetParameter, ffgl::mixedP(&request), instance_).UIntValue != ffgl::kSuccess) {
            error = "EffectDriver: cannot set \"" + name + "\"";
            return false;
        }
    }
    return true;
}

uint32_t EffectDriver::frame(uint32_t texture, int width, int height, int hwWidth, int hwHeight, uint32_t fbo) const {
    ffgl::TextureRecord record{static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                               static_cast<uint32_t>(hwWidth), static_cast<uint32_t>(hwHeight), texture};
    ffgl::TextureRecord* inputs[1] = {&record};
    ffgl::ProcessOpenGL request{1, inputs, fbo};
    return call(ffgl::kProcessOpenGL, ffgl::mixedP(&request), instance_).UIntValue;
}

std::vector<std::string> EffectDriver::optionLabels(const std::string& name) const {
    std::vector<std::string> labels;
    const int index = parameterIndex(name);
    if (index < 0) return labels;
    const auto param = static_cast<uint32_t>(index);
    // A failure arrives in the same field as the count, so the loop rules out kFail, which would
    // otherwise be taken for a number of labels.
    const uint32_t count = call(ffgl::kGetNumParameterElements, ffgl::mixedU(param)).UIntValue;
    for (uint32_t n = 0; n < count && count != ffgl::kFail; ++n) {
        ffgl::ElementRef ref{param, n};
        const auto* text =
            static_cast<const char*>(call(ffgl::kGetParameterElementName, ffgl::mixedP(&ref)).PointerValue);
        // A null label still takes its place, so that a label's position stays equal to its
        // element number.
        labels.emplace_back(text ? text : "");
    }
    return labels;
}

}  // namespace bench
