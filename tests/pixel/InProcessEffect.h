// One instance of the effect made through the plug-in's own dispatch, for
// tests linked with the plug-in's objects (rezodi_core): they can replace
// operator new or wrap slots of the GL table fx::gl, which a loaded library
// would hide from them. A float input of any picture and a host framebuffer.
#pragma once

#include "tools/hostkit/GlUtil.h"

#include <cstdint>
#include <vector>

namespace pixeltest {

class InProcessEffect {
public:
    // `pixels`: width x height straight RGBA floats, bottom row first.
    // `outputFormat`: the host framebuffer's format.
    InProcessEffect(const std::vector<float>& pixels, int width, int height, GLenum outputFormat = GL_RGBA8);
    ~InProcessEffect();
    InProcessEffect(const InProcessEffect&) = delete;
    InProcessEffect& operator=(const InProcessEffect&) = delete;

    // Instantiation also loads fx::gl on the process's first instance, so a
    // test wraps its slots after the first instantiate().
    bool instantiate();
    void deinstantiate();
    bool live() const { return instance != nullptr; }

    // By host name; false when the name is unknown or the plug-in refuses.
    bool set(const char* name, float value);
    // One processed frame; the plug-in's answer. No test assertion in here, so
    // it may run inside a measured window.
    uint32_t frame();
    std::vector<float> read() const { return hostkit::readPixelsFloat(fb); }

private:
    int width, height;
    void* instance = nullptr;
    GLuint input = 0;
    hostkit::Framebuffer fb;
};

}  // namespace pixeltest
