#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace testsupport {

Image uniformImage(int w, int h, float r, float g, float b, float a) {
    Image img(w, h);
    for (size_t i = 0; i < img.rgba.size(); i += 4) {
        img.rgba[i] = r;
        img.rgba[i + 1] = g;
        img.rgba[i + 2] = b;
        img.rgba[i + 3] = a;
    }
    return img;
}

Image premultiplied(const Image& s) {
    Image p = s;
    for (size_t i = 0; i < p.rgba.size(); i += 4)
        for (int c = 0; c < 3; ++c) p.rgba[i + c] *= p.rgba[i + 3];
    return p;
}

// The context and the library live until the process ends and are never torn
// down: eglTerminate at exit would unload Mesa's driver, and LeakSanitizer
// would then report the driver's own state (built while compiling our
// shaders) as leaked with no module name to suppress it by.
//
// Workaround "finish-before-exit": zink on lavapipe runs our draws on a
// queue thread of its own, which compiles their shaders with LLVM; a process
// that exits while that thread still compiles can crash in it as exit()
// tears the libraries down. So once the tests are over, the context's work
// is waited for before the process ends (needless, but harmless, elsewhere).
namespace {
class FinishGlWork : public ::testing::Environment {
public:
    explicit FinishGlWork(const hostkit::EglContext& context) : context_(context) {}
    void TearDown() override {
        if (context_.makeCurrent()) glFinish();
    }

private:
    const hostkit::EglContext& context_;
};
}  // namespace

hostkit::EglContext& glContext() {
    static auto* context = new hostkit::EglContext;
    static bool finishAtEnd = false;
    if (!context->valid() && !context->create()) {
        ADD_FAILURE() << "glContext: " << context->error();
        std::abort();
    }
    if (!finishAtEnd) ::testing::AddGlobalTestEnvironment(new FinishGlWork(*context));
    finishAtEnd = true;
    return *context;
}

std::string pluginPath() {
    const char* override = std::getenv("REZODI_PLUGIN");
    return override ? override : REZODI_PLUGIN_PATH;
}

hostkit::PluginLibrary& plugin() {
    static auto* library = new hostkit::PluginLibrary;
    if (!library->loaded() && !library->load(pluginPath())) {
        ADD_FAILURE() << "plugin: " << library->error();
        std::abort();
    }
    return *library;
}

EffectSession::EffectSession(const Image& in, int outW, int outH, int allocW, int allocH, GLenum outputFormat) {
    glContext();
    replaceInput(in, allocW, allocH);
    const int w = outW > 0 ? outW : in.width;
    const int h = outH > 0 ? outH : in.height;
    hostkit::createFramebuffer(fb, w, h, outputFormat);
    instance = plugin().instantiate(0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
}

EffectSession::~EffectSession() {
    if (instance) plugin().deinstantiate(instance);
    hostkit::deleteTexture(input);
    hostkit::deleteFramebuffer(fb);
}

void EffectSession::replaceInput(const Image& in, int allocW, int allocH) {
    hostkit::deleteTexture(input);
    inW = in.width;
    inH = in.height;
    inAllocW = allocW > 0 ? allocW : in.width;
    inAllocH = allocH > 0 ? allocH : in.height;
    input = hostkit::createTextureFloat(in.rgba.data(), in.width, in.height, GL_RGBA32F, inAllocW, inAllocH);
}

bool EffectSession::set(const std::string& name, float value) {
    const int index = plugin().findParameter(name);
    return index >= 0 && plugin().setFloat(instance, static_cast<uint32_t>(index), value) == ffgl::kSuccess;
}

bool EffectSession::setOption(const std::string& name, const std::string& label) {
    const int index = plugin().findParameter(name);
    if (index < 0) return false;
    const int option = plugin().findOption(static_cast<uint32_t>(index), label);
    return option >= 0 && set(name, static_cast<float>(option));
}

bool EffectSession::setColor(const std::string& name, float r, float g, float b) {
    return set(name, r) && set(name + "_green", g) && set(name + "_blue", b);
}

uint32_t EffectSession::frame() {
    return plugin().processFrame(instance, input, static_cast<uint32_t>(inW), static_cast<uint32_t>(inH),
                                 static_cast<uint32_t>(inAllocW), static_cast<uint32_t>(inAllocH), fb.fbo);
}

Image EffectSession::render(int frames) {
    for (int i = 0; i < frames; ++i) EXPECT_EQ(frame(), ffgl::kSuccess);
    return read();
}

Image EffectSession::read() const {
    Image out;
    out.width = fb.width;
    out.height = fb.height;
    out.rgba = hostkit::readPixelsFloat(fb);
    return out;
}

bool writePng(const std::string& path, const Image& image) {
    std::vector<uint8_t> bytes(image.rgba.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(std::lround(std::clamp(image.rgba[i], 0.0f, 1.0f) * 255.0f));
    stbi_flip_vertically_on_write(1);  // our rows are bottom-up
    return stbi_write_png(path.c_str(), image.width, image.height, 4, bytes.data(), image.width * 4) != 0;
}

bool readPng(const std::string& path, Image& image) {
    int w = 0, h = 0, n = 0;
    stbi_set_flip_vertically_on_load(1);
    unsigned char* data = stbi_load(path.c_str(), &w, &h, &n, 4);
    if (!data) return false;
    image = Image(w, h);
    for (size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = data[i] / 255.0f;
    stbi_image_free(data);
    return true;
}

std::string outputDir() {
    const std::string dir = REZODI_TEST_OUTPUT_DIR;
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace testsupport
