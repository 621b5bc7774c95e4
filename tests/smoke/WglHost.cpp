// The Windows test host: loads TarvixRezodi.dll the way an FFGL host on
// Windows does (LoadLibraryA, GetProcAddress), in a WGL OpenGL 4.1
// core-profile context of a hidden window, and runs the smoke suite.
#include "tests/smoke/SmokeSuite.h"

#include <windows.h>

#include <GL/wglext.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

HMODULE openglLibrary = nullptr;

// Like the plug-in's own loader: WGL first (newer than 1.1), then the
// opengl32 exports (1.1). Some drivers answer 1, 2, 3 or -1 for unknown names.
void* lookupGl(const char* name) {
    void* p = reinterpret_cast<void*>(wglGetProcAddress(name));
    const auto v = reinterpret_cast<std::uintptr_t>(p);
    if (v > 3 && v != ~std::uintptr_t(0)) return p;
    return openglLibrary ? reinterpret_cast<void*>(GetProcAddress(openglLibrary, name)) : nullptr;
}

void printLastError(const char* what) {
    const auto code = static_cast<unsigned long>(GetLastError());
    std::fprintf(stderr, "rezodi-smoke: FAIL %s (Windows error %lu)\n", what, code);
}

// A crash in the plug-in must end the run with a message, not start Wine's
// debugger and its crash dialog, which would wait forever on a headless server.
LONG WINAPI reportCrash(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    HMODULE module = nullptr;
    char moduleName[MAX_PATH] = "?";
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(record->ExceptionAddress), &module))
        GetModuleFileNameA(module, moduleName, sizeof moduleName);
    std::fprintf(stderr, "rezodi-smoke: FAIL exception 0x%08lX at %p in %s\n",
                 static_cast<unsigned long>(record->ExceptionCode), record->ExceptionAddress, moduleName);
    std::fflush(stderr);
    return EXCEPTION_EXECUTE_HANDLER;
}

class WglContext {
public:
    ~WglContext() { destroy(); }

    bool create() {
        HINSTANCE module = GetModuleHandleA(nullptr);
        WNDCLASSA wc = {};
        wc.style = CS_OWNDC;
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = module;
        wc.lpszClassName = "RezodiSmokeHost";
        if (!RegisterClassA(&wc)) return fail("RegisterClassA");
        registered_ = true;
        // Never shown: the suite draws only into its own framebuffers.
        window_ = CreateWindowExA(0, wc.lpszClassName, "rezodi-smoke", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr,
                                  nullptr, module, nullptr);
        if (!window_) return fail("CreateWindowExA");
        dc_ = GetDC(window_);
        if (!dc_) return fail("GetDC");

        PIXELFORMATDESCRIPTOR pfd = {};
        pfd.nSize = sizeof pfd;
        pfd.nVersion = 1;
        pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
        pfd.iPixelType = PFD_TYPE_RGBA;
        pfd.cColorBits = 32;
        pfd.cAlphaBits = 8;
        pfd.cDepthBits = 24;
        pfd.iLayerType = PFD_MAIN_PLANE;
        const int format = ChoosePixelFormat(dc_, &pfd);
        if (format == 0) return fail("ChoosePixelFormat");
        if (!SetPixelFormat(dc_, format, &pfd)) return fail("SetPixelFormat");

        // wglCreateContextAttribsARB exists only while some context is current,
        // so a legacy context comes first and is dropped afterwards.
        HGLRC legacy = wglCreateContext(dc_);
        if (!legacy) return fail("wglCreateContext");
        if (!wglMakeCurrent(dc_, legacy)) {
            wglDeleteContext(legacy);
            return fail("wglMakeCurrent (legacy context)");
        }
        auto createContextAttribs = reinterpret_cast<PFNWGLCREATECONTEXTATTRIBSARBPROC>(
            reinterpret_cast<void*>(wglGetProcAddress("wglCreateContextAttribsARB")));
        if (createContextAttribs) {
            const int attribs[] = {WGL_CONTEXT_MAJOR_VERSION_ARB, 4, WGL_CONTEXT_MINOR_VERSION_ARB, 1,
                                   WGL_CONTEXT_PROFILE_MASK_ARB, WGL_CONTEXT_CORE_PROFILE_BIT_ARB, 0};
            context_ = createContextAttribs(dc_, nullptr, attribs);
        }
        wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(legacy);
        if (!createContextAttribs) return fail("wglGetProcAddress(wglCreateContextAttribsARB)");
        if (!context_) return fail("wglCreateContextAttribsARB (OpenGL 4.1 core)");
        if (!wglMakeCurrent(dc_, context_)) return fail("wglMakeCurrent (4.1 core context)");
        return true;
    }

    void destroy() {
        if (context_) {
            wglMakeCurrent(nullptr, nullptr);
            wglDeleteContext(context_);
            context_ = nullptr;
        }
        if (dc_) ReleaseDC(window_, dc_);
        dc_ = nullptr;
        if (window_) DestroyWindow(window_);
        window_ = nullptr;
        if (registered_) UnregisterClassA("RezodiSmokeHost", GetModuleHandleA(nullptr));
        registered_ = false;
    }

private:
    static bool fail(const char* what) {
        printLastError(what);
        return false;
    }

    HWND window_ = nullptr;
    HDC dc_ = nullptr;
    HGLRC context_ = nullptr;
    bool registered_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    smoke::Options options;
    if (!smoke::parseArguments(argc, argv, options)) return 2;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(&reportCrash);

    WglContext context;
    if (!context.create()) return 1;
    openglLibrary = LoadLibraryA("opengl32.dll");

    // The plug-in comes through LoadLibraryA and GetProcAddress (hostkit::PluginLibrary).
    const int exitCode = smoke::runOnLibrary(&lookupGl, options);
    context.destroy();
    if (openglLibrary) FreeLibrary(openglLibrary);
    return exitCode;
}
