/*
 * Opens a desktop OpenGL 4.1 core context that needs no window or surface and leaves it current on
 * the calling thread. create() tries Mesa's surfaceless platform, then the default display,
 * through createOn(), which stores the context only once every step has worked. The attempts share
 * a count of users per display: createOn() adds one after eglInitialize, and a later failure or
 * destroy() gives it back.
 */
#include "tools/hostkit/EglContext.h"
#include "tools/hostkit/GlEntryPoints.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace hostkit {

namespace {

// eglTerminate ends every context on a display, and EGL hands the same display
// to every caller, so contexts living side by side count their display's users.
std::mutex displayMutex;
std::map<EGLDisplay, int> displayUsers;

// Matches whole words in a space-separated list, since one extension's name can begin another's:
// "EGL_EXT_platform_base" is not found in "EGL_EXT_platform_base_x", and the search goes on behind
// it. A null list, which eglQueryString gives on failure, holds nothing.
bool hasExtension(const char* list, const char* name) {
    if (!list) return false;
    const size_t len = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += len) {
        const bool startOk = p == list || p[-1] == ' ';
        const bool endOk = p[len] == ' ' || p[len] == '\0';
        if (startOk && endOk) return true;
    }
    return false;
}

// eglGetError() reports on the latest EGL call and resets the code, so this has to run before any
// other EGL call, clean-up included.
std::string eglErrorText(const char* what) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(eglGetError()));
    return std::string("EglContext: ") + what + " failed (EGL error " + code + ")";
}

// With two contexts on a display the first release takes the count from 2 to 1 and returns; the
// second reaches 0, drops the entry and terminates the display.
void releaseDisplay(EGLDisplay display) {
    std::lock_guard<std::mutex> lock(displayMutex);
    auto it = displayUsers.find(display);
    if (it != displayUsers.end() && --it->second > 0) return;
    if (it != displayUsers.end()) displayUsers.erase(it);
    eglTerminate(display);
}

}  // namespace

EglContext::~EglContext() { destroy(); }

bool EglContext::create() {
    destroy();
    std::string firstError;
    const char* clientExts = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (hasExtension(clientExts, "EGL_EXT_platform_base") &&
        hasExtension(clientExts, "EGL_MESA_platform_surfaceless")) {
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        EGLDisplay display =
            getPlatformDisplay ? getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)
                               : EGL_NO_DISPLAY;
        platform_ = "surfaceless";
        if (display != EGL_NO_DISPLAY && createOn(display)) return true;
        // Kept aside because the second createOn() overwrites error_; if both attempts fail, the
        // caller gets both reasons joined by "; ".
        firstError = display == EGL_NO_DISPLAY ? "EglContext: no surfaceless display" : error_;
    }
    EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    platform_ = "default";
    if (display != EGL_NO_DISPLAY && createOn(display)) return true;
    if (display == EGL_NO_DISPLAY) error_ = "EglContext: no default display";
    if (!firstError.empty()) error_ = firstError + "; " + error_;
    platform_ = "";
    return false;
}

bool EglContext::createOn(void* displayHandle) {
    EGLDisplay display = displayHandle;
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) {
        error_ = eglErrorText("eglInitialize");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(displayMutex);
        ++displayUsers[display];
    }
    // From here on a failure has to leave through this, or the count just taken would keep the
    // display from being terminated.
    auto fail = [&](std::string message) {
        error_ = std::move(message);
        releaseDisplay(display);
        return false;
    };

    const char* exts = eglQueryString(display, EGL_EXTENSIONS);
    if (!hasExtension(exts, "EGL_KHR_surfaceless_context"))
        return fail("EglContext: display lacks EGL_KHR_surfaceless_context");
    // The bound API is per thread and starts as OpenGL ES; eglCreateContext below makes its
    // context for whichever is bound.
    if (!eglBindAPI(EGL_OPENGL_API)) return fail(eglErrorText("eglBindAPI(EGL_OPENGL_API)"));

    // Any config that renders desktop GL will do: nothing is ever drawn to a surface.
    const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, 0,
                                    EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                    EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configCount = 0;
    // The surface type of 0 in the list matters: left out, it defaults to EGL_WINDOW_BIT and would
    // rule out configs that cannot draw to windows.
    if (!eglChooseConfig(display, configAttribs, &config, 1, &configCount) || configCount < 1) {
        if (!hasExtension(exts, "EGL_KHR_no_config_context"))
            return fail("EglContext: no OpenGL config and no EGL_KHR_no_config_context");
        config = EGL_NO_CONFIG_KHR;
    }

    const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 1,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                     EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
    if (context == EGL_NO_CONTEXT) return fail(eglErrorText("eglCreateContext(OpenGL 4.1 core)"));
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        // The text is taken before eglDestroyContext replaces the error code. The context is not
        // in context_ yet, so destroy() would not reach it.
        std::string message = eglErrorText("eglMakeCurrent");
        eglDestroyContext(display, context);
        return fail(message);
    }
    display_ = display;
    context_ = context;
    error_.clear();
    return true;
}

void EglContext::destroy() {
    if (!context_) return;
    // EGL puts off destroying a context while it is current, so it is unbound first; a different
    // context current on this thread stays bound.
    if (eglGetCurrentContext() == context_) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, context_);
    releaseDisplay(display_);
    context_ = nullptr;
    display_ = nullptr;
    platform_ = "";
}

bool EglContext::makeCurrent() const {
    return context_ && eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
}

static std::string glText(const EglContext& ctx, const void* context, GLenum name) {
    // glGetString answers for whichever context is current, so without this test the text could
    // describe another one.
    if (!ctx.valid() || eglGetCurrentContext() != context) return "";
    const GLubyte* s = gl.glGetString(name);
    return s ? reinterpret_cast<const char*>(s) : "";
}

std::string EglContext::renderer() const { return glText(*this, context_, GL_RENDERER); }
std::string EglContext::version() const { return glText(*this, context_, GL_VERSION); }

EglContext& processContext() {
    // Never deleted, so no destructor makes EGL calls at process exit. While the context is not
    // valid, each call tries create() again; a valid one is returned without being made current.
    static auto* context = new EglContext;
    if (!context->valid()) context->create();
    return *context;
}

}  // namespace hostkit
