// An OpenGL 4.1 core-profile context for our programs on Windows, made on a
// hidden window of its own (WGL needs a window's device context) and left
// current on the calling thread: the smoke host's context, and each frei0r
// filter instance's on its GL thread.
#pragma once

#include <string>

namespace hostkit {

class WglContext {
public:
    WglContext() = default;
    ~WglContext() { destroy(); }
    WglContext(const WglContext&) = delete;
    WglContext& operator=(const WglContext&) = delete;

    // On failure nothing is left and error says which call failed, with the
    // Windows error code.
    bool create(std::string& error);
    void destroy();

    // An OpenGL entry point of the current context: WGL's first (newer than
    // 1.1), then opengl32's exports (1.1); null when neither has it.
    static void* glProcAddress(const char* name);

private:
    void* window_ = nullptr;  // HWND, HDC and HGLRC, kept opaque so includers need no Windows headers
    void* dc_ = nullptr;
    void* context_ = nullptr;
};

}  // namespace hostkit
