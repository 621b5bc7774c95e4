// One instance of the plug-in as a host holds it: instantiated on create(),
// deinstantiated when destroyed, with its parameters reached by the names and
// option labels a user sees. Knows nothing of GL: textures and framebuffers
// are the host's, passed in by name.
#pragma once

#include "tools/hostkit/Plugin.h"

#include <string>
#include <utility>
#include <vector>

namespace hostkit {

// Parameter values by host name, applied in order.
using Settings = std::vector<std::pair<std::string, float>>;

class Instance {
public:
    // `plugin` is a view of the entry point; the library behind it must stay
    // loaded while the instance lives.
    explicit Instance(const Plugin& plugin) : plugin_(plugin) {}
    ~Instance() { destroy(); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Instantiates with the viewport (x, y, width, height); on failure the
    // object stays empty and error() says why.
    bool create(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
    bool create(uint32_t width, uint32_t height) { return create(0, 0, width, height); }
    // The plug-in's answer to the de-instantiation; kSuccess when there was
    // no instance.
    uint32_t destroy();
    bool live() const { return handle_ != nullptr; }
    void* handle() const { return handle_; }
    const Plugin& plugin() const { return plugin_; }
    const std::string& error() const { return error_; }

    // By host name (and option label); kFail when the name or label is
    // unknown, else the plug-in's answer.
    uint32_t set(const std::string& name, float value);
    uint32_t setText(const std::string& name, const char* text);
    uint32_t setOption(const std::string& name, const std::string& label);
    // A colour parameter is three, named as ffgl::kColorComponentSuffix says.
    uint32_t setColor(const std::string& name, float red, float green, float blue);
    // Every number parameter back to its default, then `settings`; false (and
    // error() set) at the first default or name the plug-in does not take.
    bool apply(const Settings& settings);

    // One frame of `texture` (a picture of width x height in a texture of
    // hwWidth x hwHeight texels, 0: the picture's size) into the host's
    // framebuffer `fbo`; the plug-in's answer.
    uint32_t frame(uint32_t texture, uint32_t width, uint32_t height, uint32_t fbo, uint32_t hwWidth = 0,
                   uint32_t hwHeight = 0) const;
    uint32_t setTime(double seconds) const { return plugin_.setTime(handle_, seconds); }
    uint32_t resize(uint32_t x, uint32_t y, uint32_t width, uint32_t height) const {
        return plugin_.resize(handle_, x, y, width, height);
    }

private:
    Plugin plugin_;
    void* handle_ = nullptr;
    std::string error_;
};

// Sets the plug-in's fixed frame step for this process (seconds > 0), before
// the plug-in's first frame: it reads the setting once.
bool setFixedStep(double seconds);

}  // namespace hostkit
