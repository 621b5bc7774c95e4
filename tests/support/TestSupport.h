// Shared fixtures of the test suites: one headless GL context per process,
// the built plug-in loaded through its two exports, and an effect session
// that renders small pictures through a hostkit::Instance (of the loaded
// library, or of the plug-in's own code linked into the test) and reads them
// back. Pictures, PNG files and comparisons come from the host kit (Image.h,
// TestPictures.h).
#pragma once

#include "tests/support/Installed.h"
#include "tools/hostkit/EffectSurface.h"
#include "tools/hostkit/EglContext.h"
#include "tools/hostkit/GlUtil.h"
#include "tools/hostkit/Image.h"
#include "tools/hostkit/LoadedPlugin.h"
#include "tools/hostkit/TestPictures.h"

#include <gtest/gtest.h>

#include <string>

// Defined in a build with AddressSanitizer, whose quarantine and leak check
// some tests must allow for.
#if defined(__SANITIZE_ADDRESS__)
#define REZODI_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define REZODI_TEST_ASAN 1
#endif
#endif

namespace testsupport {

using hostkit::Image;
namespace pictures = hostkit::pictures;

// The process's GL context (created on first use; aborts the test on failure).
hostkit::EglContext& glContext();
// The plug-in under test (hostkit::findPlugin), loaded once per process and
// left to the tests to initialise.
hostkit::PluginLibrary& plugin();
std::string pluginPath();

// One instance of the effect with an input texture and a host framebuffer:
// a hostkit::EffectSurface in the process's context, made on construction
// and destroyed with the object.
class EffectSession : public hostkit::EffectSurface {
public:
    // An instance of the loaded library, instantiated at the output size.
    // outW/outH 0: the input's size. allocW/allocH: the input texture's
    // allocated size when larger than the picture (0: same).
    explicit EffectSession(const Image& input, int outW = 0, int outH = 0, int allocW = 0, int allocH = 0,
                           GLenum outputFormat = GL_RGBA32F);
    // An instance of any entry point, such as the plug-in's own dispatch in a
    // test linked with its objects, at the input's size; not instantiated
    // until instantiate().
    EffectSession(const hostkit::Plugin& plugin, const Image& input, GLenum outputFormat);
    ~EffectSession() { destroy(); }

    bool ok() const { return live(); }

    // By host name; false when the name is unknown or the plug-in refuses.
    bool set(const std::string& name, float value) { return instance().set(name, value) == ffgl::kSuccess; }
    bool setOption(const std::string& name, const std::string& label) {
        return instance().setOption(name, label) == ffgl::kSuccess;
    }
    bool setColor(const std::string& name, float r, float g, float b) {
        return instance().setColor(name, r, g, b) == ffgl::kSuccess;
    }

    Image render(int frames = 1);  // frames, then the host framebuffer read back
    Image read() const;
    void replaceInput(const Image& input, int allocW = 0, int allocH = 0);

    const hostkit::Framebuffer& output() const { return surface().output(); }
    GLuint inputTexture() const { return surface().input(); }
};

// Why growth of resident memory cannot be bounded in this build on the
// driver named `renderer` (its GL_RENDERER), for a test that draws and
// deletes programs or one that does not; "" when it can. A test then skips
// that bound with the reason, after its other checks.
std::string residentBoundUnavailable(const std::string& renderer, bool drawsPrograms);

// Where tests put pictures of failures: the build folder's test-output/.
std::string outputDir();
// Writes the picture to outputDir() as <name>.png (for looking at a
// failure); the file's path.
std::string savePicture(const std::string& name, const Image& image);
// hostkit::compareImages as a test assertion: on failure the message says
// by how much the pictures differ and where the three pictures went
// (`folder`, outputDir() when empty).
::testing::AssertionResult picturesMatch(const Image& actual, const Image& expected,
                                         const hostkit::Tolerance& tolerance, const std::string& name,
                                         const std::string& folder = "");

// Locales whose numbers are written with a decimal comma, as hosts that set
// their users' locale (every GTK program, many Qt ones) run in.
inline constexpr const char* kCommaLocales[] = {"de_DE.UTF-8", "fr_FR.UTF-8"};

// Whether the machine has the locale (make deps generates these two).
bool localeInstalled(const char* name);

// The locale as a test name: "de_DE_UTF_8"; "C" for nullptr.
std::string localeTestName(const char* name);

// Sets the process's locale for the scope of a test, back to "C" after.
// ok() is false when the locale is not installed.
class ScopedLocale {
public:
    explicit ScopedLocale(const char* name);
    ~ScopedLocale();
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

// Every request made of an instance, sent with `id` (null, destroyed or never
// handed out): each must be refused with its failure answer (null for text).
// Failures are reported as test failures.
void expectInstanceRequestsRefused(const hostkit::Plugin& plugin, void* id);

// Frames a plug-in must refuse, made from one good input record and the
// host's framebuffer: no input, a null texture array or entry, a texture of
// width or height 0 or with no name. The frames point into this object.
class MalformedFrames {
public:
    struct Case {
        const char* what;
        ffgl::ProcessOpenGL frame;
    };

    MalformedFrames(const ffgl::TextureRecord& good, uint32_t fbo);
    MalformedFrames(const MalformedFrames&) = delete;
    MalformedFrames& operator=(const MalformedFrames&) = delete;

    const std::vector<Case>& cases() const { return cases_; }

private:
    ffgl::TextureRecord good_, zeroWidth_, zeroHeight_, noName_;
    ffgl::TextureRecord* goodList_[1] = {&good_};
    ffgl::TextureRecord* zeroWidthList_[1] = {&zeroWidth_};
    ffgl::TextureRecord* zeroHeightList_[1] = {&zeroHeight_};
    ffgl::TextureRecord* noNameList_[1] = {&noName_};
    ffgl::TextureRecord* nullEntry_[1] = {nullptr};
    std::vector<Case> cases_;
};

}  // namespace testsupport
