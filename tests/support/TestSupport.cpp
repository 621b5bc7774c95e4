#include "tests/support/TestSupport.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

using hostkit::gl;

bool localeInstalled(const char* name) {
    const locale_t l = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
    if (l == static_cast<locale_t>(0)) return false;
    freelocale(l);
    return true;
}

std::string localeTestName(const char* name) {
    std::string text = name ? name : "C";
    for (char& ch : text)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return text;
}

ScopedLocale::ScopedLocale(const char* name) : ok_(std::setlocale(LC_ALL, name) != nullptr) {}

ScopedLocale::~ScopedLocale() { std::setlocale(LC_ALL, "C"); }

// The context and the library live until the process ends and are never torn
// down (see hostkit::processContext).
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
        if (context_.makeCurrent()) gl.glFinish();
    }

private:
    const hostkit::EglContext& context_;
};


std::vector<std::string> loadedLibraries() {
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            if (info->dlpi_name && info->dlpi_name[0])
                static_cast<std::vector<std::string>*>(out)->push_back(info->dlpi_name);
            return 0;
        },
        &names);
    return names;
}

// Workaround "driver-resident", for LeakSanitizer: at exit the EGL library's
// own teardown unloads the GL driver before the leak report, and blocks the
// driver allocated then show up with no module name tests/lsan.supp could
// match. Every library the context loaded therefore stays loaded until the
// process ends, which keeps those blocks reachable from the driver's globals.
void keepLoadedSince(const std::vector<std::string>& before) {
    for (const std::string& name : loadedLibraries())
        if (std::find(before.begin(), before.end(), name) == before.end())
            dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

hostkit::EglContext& glContext() {
    static hostkit::EglContext& context = [] {
        const std::vector<std::string> before = loadedLibraries();
        hostkit::EglContext& made = hostkit::processContext();
        if (made.valid()) {
            keepLoadedSince(before);
            ::testing::AddGlobalTestEnvironment(new FinishGlWork(made));
        }
        return std::ref(made);
    }();
    if (!context.valid()) {
        ADD_FAILURE() << "glContext: " << context.error();
        std::abort();
    }
    return context;
}

std::string pluginPath() { return hostkit::findPlugin(); }

bool onCi() {
    const char* ci = std::getenv("CI");
    if (!ci) return false;
    const std::string value = ci;
    return !value.empty() && value != "0" && value != "false";
}

std::string residentBoundUnavailable(const std::string& renderer, bool drawsPrograms) {
#ifdef REZODI_TEST_ASAN
    (void)renderer;
    (void)drawsPrograms;
    return "the sanitizer's quarantine keeps freed blocks resident (LeakSanitizer checks for leaks in this build)";
#else
    // Workaround "zink-program-leak": zink on lavapipe (Mesa 22.3) keeps about
    // 0.6 MiB for every program that was drawn and deleted, even once its work
    // has completed (`gl-churn programs --finish`, tests/driver).
    if (drawsPrograms && renderer.find("zink") != std::string::npos)
        return "zink keeps memory for every program drawn and deleted (workaround zink-program-leak)";
    return "";
#endif
}

hostkit::PluginLibrary& plugin() {
    static auto* library = new hostkit::PluginLibrary;
    if (!library->loaded() && !library->load(pluginPath())) {
        ADD_FAILURE() << "plugin: " << library->error();
        std::abort();
    }
    return *library;
}

EffectSession::EffectSession(const Image& in, int outW, int outH, int allocW, int allocH, GLenum outputFormat)
    : EffectSurface(plugin()) {
    glContext();
    replaceInput(in, allocW, allocH);
    create(outW > 0 ? outW : in.width, outH > 0 ? outH : in.height, outputFormat);
}

EffectSession::EffectSession(const hostkit::Plugin& plugin, const Image& in, GLenum outputFormat)
    : EffectSurface(plugin) {
    glContext();
    replaceInput(in);
    create(in.width, in.height, outputFormat, false);
}

void EffectSession::replaceInput(const Image& in, int allocW, int allocH) {
    uploadFloat(in.rgba.data(), in.width, in.height, allocW, allocH);
}

Image EffectSession::render(int frames) {
    for (int i = 0; i < frames; ++i) EXPECT_EQ(frame(), ffgl::kSuccess);
    return read();
}

Image EffectSession::read() const {
    Image out;
    out.width = surface().width();
    out.height = surface().height();
    out.rgba = surface().readFloats();
    return out;
}

std::string outputDir() {
    const std::string dir = REZODI_TEST_OUTPUT_DIR;
    std::filesystem::create_directories(dir);
    return dir;
}

std::string savePicture(const std::string& name, const Image& image) {
    const std::string path = outputDir() + "/" + name + ".png";
    hostkit::writePng(path, image);
    return path;
}

::testing::AssertionResult picturesMatch(const Image& actual, const Image& expected,
                                         const hostkit::Tolerance& tolerance, const std::string& name,
                                         const std::string& folder) {
    const hostkit::Comparison c =
        hostkit::compareImages(actual, expected, tolerance, folder.empty() ? outputDir() : folder, name);
    if (c.passed) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "picturesMatch: " << name << ": " << c.describe();
}

void expectInstanceRequestsRefused(const hostkit::Plugin& plugin, void* id) {
    using ffgl::kFail;
    ffgl::SetParameter set{0, ffgl::mixedF(0.5f)};
    ffgl::TextureRecord texture{8, 8, 8, 8, 1};
    ffgl::TextureRecord* list[1] = {&texture};
    ffgl::ProcessOpenGL frame{1, list, 0};
    double seconds = 1.0;
    ffgl::Viewport viewport{0, 0, 8, 8};
    ffgl::SetElementValue element{0, 0, ffgl::mixedF(1.0f)};
    ffgl::BeatInfo beat{120.0f, 0.5f};
    ffgl::HostInfo host{"host", "1"};
    ffgl::ParameterEvents events{3, nullptr};
    char buffer[8] = {};
    ffgl::TextBuffer name{0, buffer, sizeof buffer};

    const auto callU = [&](uint32_t code, uint32_t in) { return plugin.call(code, ffgl::mixedU(in), id).UIntValue; };
    const auto callP = [&](uint32_t code, const void* in) { return plugin.call(code, ffgl::mixedP(in), id).UIntValue; };

    EXPECT_EQ(plugin.call(ffgl::kGetParameterDisplay, ffgl::mixedU(0), id).PointerValue, nullptr);
    EXPECT_EQ(callP(ffgl::kSetParameter, &set), kFail);
    EXPECT_EQ(callU(ffgl::kGetParameter, 0), kFail);
    EXPECT_EQ(callU(ffgl::kGetInputStatus, 0), kFail);
    EXPECT_EQ(callP(ffgl::kProcessOpenGL, &frame), kFail);
    EXPECT_EQ(callU(ffgl::kDeinstantiateGL, 0), kFail);
    EXPECT_EQ(callP(ffgl::kSetTime, &seconds), kFail);
    EXPECT_EQ(callU(ffgl::kConnect, 0), kFail);
    EXPECT_EQ(callU(ffgl::kDisconnect, 0), kFail);
    EXPECT_EQ(callP(ffgl::kResize, &viewport), kFail);
    EXPECT_EQ(callP(ffgl::kSetParameterElementValue, &element), kFail);
    EXPECT_EQ(callP(ffgl::kSetBeatInfo, &beat), kFail);
    EXPECT_EQ(callP(ffgl::kSetHostInfo, &host), kFail);
    EXPECT_EQ(callU(ffgl::kSetSampleRate, 48000), kFail);
    EXPECT_EQ(callP(ffgl::kGetParameterEvents, &events), kFail);
    EXPECT_EQ(callU(ffgl::kEnablePluginCap, ffgl::kCapTopLeftTextureOrientation), kFail);
    EXPECT_EQ(callP(ffgl::kGetParameterDisplayName, &name), kFail);
    EXPECT_EQ(events.count, 3u) << "a refused request cleared the host's event count";
}

MalformedFrames::MalformedFrames(const ffgl::TextureRecord& good, uint32_t fbo)
    : good_(good), zeroWidth_(good), zeroHeight_(good), noName_(good) {
    zeroWidth_.width = 0;
    zeroHeight_.height = 0;
    noName_.handle = 0;
    cases_ = {
        {"no input texture", {0, goodList_, fbo}},
        {"null texture array", {1, nullptr, fbo}},
        {"null first entry", {1, nullEntry_, fbo}},
        {"texture width 0", {1, zeroWidthList_, fbo}},
        {"texture height 0", {1, zeroHeightList_, fbo}},
        {"texture name 0", {1, noNameList_, fbo}},
    };
}

}  // namespace testsupport
