// Shared fixtures of the test suites: one headless GL context per process,
// the built plug-in loaded through its two exports, and an effect session
// that renders small pictures through plugMain and reads them back.
#pragma once

#include "tools/hostkit/EglContext.h"
#include "tools/hostkit/GlUtil.h"
#include "tools/hostkit/PluginLibrary.h"

#include <string>
#include <vector>

namespace testsupport {

// RGBA floats, rows bottom-up (GL order).
struct Image {
    int width = 0;
    int height = 0;
    std::vector<float> rgba;

    Image() = default;
    Image(int w, int h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, 0.0f) {}
    float* at(int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
    const float* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

Image uniformImage(int w, int h, float r, float g, float b, float a = 1.0f);
// Premultiplies colour by alpha, as a host's textures are.
Image premultiplied(const Image& straight);

// The process's GL context (created on first use; aborts the test on failure).
hostkit::EglContext& glContext();
// The plug-in under test, loaded once per process.
hostkit::PluginLibrary& plugin();
std::string pluginPath();

// One instance of the effect with an input texture and a host framebuffer.
class EffectSession {
public:
    // outW/outH 0: the input's size. allocW/allocH: the input texture's
    // allocated size when larger than the picture (0: same).
    explicit EffectSession(const Image& input, int outW = 0, int outH = 0, int allocW = 0, int allocH = 0,
                           GLenum outputFormat = GL_RGBA32F);
    ~EffectSession();
    EffectSession(const EffectSession&) = delete;
    EffectSession& operator=(const EffectSession&) = delete;

    bool ok() const { return instance != nullptr; }
    void* handle() const { return instance; }

    // By host name; returns false when the name is unknown or the set fails.
    bool set(const std::string& name, float value);
    bool setOption(const std::string& name, const std::string& label);
    bool setColor(const std::string& name, float r, float g, float b);

    uint32_t frame();               // one processed frame; the plug-in's answer
    Image render(int frames = 1);    // frames, then the host framebuffer read back
    Image read() const;
    void replaceInput(const Image& input, int allocW = 0, int allocH = 0);

    const hostkit::Framebuffer& output() const { return fb; }
    GLuint inputTexture() const { return input; }

private:
    void* instance = nullptr;
    GLuint input = 0;
    int inW = 0, inH = 0, inAllocW = 0, inAllocH = 0;
    hostkit::Framebuffer fb;
};

// Image files for golden pictures and failure reports (PNG, 8-bit RGBA).
bool writePng(const std::string& path, const Image& image);
bool readPng(const std::string& path, Image& image);
// Where tests put pictures of failures: the build folder's test-output/.
std::string outputDir();

}  // namespace testsupport
