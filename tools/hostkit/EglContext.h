// A headless OpenGL 4.1 core-profile context for our own hosts and GL tests:
// no window and no surface, the way a plug-in sees a host's context except that
// the only framebuffers are the ones the host creates.
#pragma once

#include <string>

namespace hostkit {

class EglContext {
public:
    EglContext() = default;
    ~EglContext();
    EglContext(const EglContext&) = delete;
    EglContext& operator=(const EglContext&) = delete;

    // Creates the context and makes it current on the calling thread. Prefers
    // Mesa's surfaceless platform and falls back to the default display.
    bool create();
    void destroy();
    bool makeCurrent() const;
    bool valid() const { return context_ != nullptr; }
    const std::string& error() const { return error_; }

    // GL_RENDERER and GL_VERSION of the current context ("" when none).
    std::string renderer() const;
    std::string version() const;
    // "surfaceless" or "default": which display the context lives on.
    const char* platform() const { return platform_; }

private:
    bool createOn(void* display);

    void* display_ = nullptr;  // EGLDisplay / EGLContext, kept opaque so includers need no EGL headers
    void* context_ = nullptr;
    const char* platform_ = "";
    std::string error_;
};

// The one context of a host process, made current on the calling thread on
// first use (check valid() and error()). It is never destroyed: ending it
// explicitly (eglTerminate) unloads the driver, and leak checkers then report
// the driver's own blocks with no traceable source.
EglContext& processContext();

}  // namespace hostkit
