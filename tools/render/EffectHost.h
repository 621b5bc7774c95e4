// The FFGL host proper: the process's headless GL 4.1 context, the plug-in
// library loaded through hostkit, and effect instances that take a picture as
// their input texture and render it into a host framebuffer of the output size.
#pragma once

#include "tools/hostkit/GlUtil.h"
#include "tools/hostkit/Instance.h"
#include "tools/hostkit/PluginLibrary.h"
#include "tools/render/Controls.h"
#include "tools/render/Picture.h"

#include <string>
#include <vector>

namespace render {

class EffectHost {
public:
    EffectHost() = default;
    ~EffectHost();
    EffectHost(const EffectHost&) = delete;
    EffectHost& operator=(const EffectHost&) = delete;

    // fixedStep > 0 sets the plug-in's fixed time step (fx::kFixedStepVariable),
    // which it reads once, so this comes before the library is loaded.
    bool load(const std::string& pluginPath, double fixedStep, std::string& error);
    bool createContext(std::string& error);
    const hostkit::PluginLibrary& plugin() const { return library_; }

private:
    hostkit::PluginLibrary library_;
};

class EffectInstance {
public:
    explicit EffectInstance(const EffectHost& host) : instance_(host.plugin()) {}
    ~EffectInstance() { destroy(); }
    EffectInstance(const EffectInstance&) = delete;
    EffectInstance& operator=(const EffectInstance&) = delete;

    // An instance drawing width x height pixels, with the given changes applied.
    bool create(int width, int height, const std::vector<Assignment>& settings, std::string& error);
    // Uploads `input` (any size: the plug-in scales it to the output), runs
    // `steps` frames and reads the host framebuffer back into `output`.
    bool render(const Picture& input, int steps, Picture& output, std::string& error);
    void destroy();

private:
    hostkit::Instance instance_;
    GLuint texture_ = 0;
    int textureWidth_ = 0;
    int textureHeight_ = 0;
    hostkit::Framebuffer framebuffer_;
};

}  // namespace render
