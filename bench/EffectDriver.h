// Drives one copy of the effect through nothing but its plugMain: the library
// loaded by hostkit for the timings, or the copy linked into the benchmark
// itself for counting GL calls. Parameters are found by their host names.
#pragma once

#include "host/FFGL.h"

#include <string>
#include <utility>
#include <vector>

namespace bench {

using Settings = std::vector<std::pair<std::string, float>>;

class EffectDriver {
public:
    explicit EffectDriver(ffgl::PlugMainFn plugMain) : plugMain_(plugMain) {}
    ~EffectDriver();
    EffectDriver(const EffectDriver&) = delete;
    EffectDriver& operator=(const EffectDriver&) = delete;

    // An instance drawing width x height; false (and `error` set) on failure.
    bool instantiate(int width, int height, std::string& error);
    void deinstantiate();
    bool live() const { return instance_ != nullptr; }
    ffgl::PlugMainFn entry() const { return plugMain_; }

    // Every parameter back to its default, then the given values by host name.
    bool apply(const Settings& settings, std::string& error);
    // One frame of `texture` (a picture of width x height in a texture of
    // hwWidth x hwHeight texels) into the host framebuffer `fbo`.
    uint32_t frame(uint32_t texture, int width, int height, int hwWidth, int hwHeight, uint32_t fbo) const;

    // Labels of an option parameter, in order ("" when the name is unknown).
    std::vector<std::string> optionLabels(const std::string& name) const;

private:
    ffgl::FFMixed call(uint32_t code, ffgl::FFMixed input, void* instance = nullptr) const {
        return plugMain_(code, input, instance);
    }
    int parameterIndex(const std::string& name) const;

    ffgl::PlugMainFn plugMain_;
    void* instance_ = nullptr;
};

}  // namespace bench
