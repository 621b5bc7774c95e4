#include "tools/frei0r/HeadlessContext.h"

#ifdef _WIN32
#include <windows.h>

#include <GL/gl.h>
#include <GL/wglext.h>

#include <cstdio>
#endif

namespace frei0r {

#ifdef _WIN32

namespace {

constexpr char kWindowClass[] = "TarvixRezodiFrei0r";

std::string windowsError(const char* what) {
    char code[32];
    std::snprintf(code, sizeof code, " failed (Windows error %lu)", static_cast<unsigned long>(GetLastError()));
    return std::string(what) + code;
}

// The module of this filter, whose window class the hidden windows use.
HINSTANCE thisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&thisModule), &module);
    return module;
}

}  // namespace

bool HeadlessContext::create(std::string& error) {
    destroy();
    HINSTANCE module = thisModule();
    WNDCLASSA wc = {};
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = module;
    wc.lpszClassName = kWindowClass;
    // Every instance's worker registers; the first one to do so wins.
    if (!RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        error = windowsError("RegisterClassA");
        return false;
    }
    // Never shown: the filter draws into framebuffers of its own.
    HWND window = CreateWindowExA(0, kWindowClass, "tarvix_rezodi", WS_OVERLAPPEDWINDOW, 0, 0, 16, 16, nullptr,
                                  nullptr, module, nullptr);
    if (!window) {
        error = windowsError("CreateWindowExA");
        return false;
    }
    window_ = window;
    HDC dc = GetDC(window);
    dc_ = dc;
    auto fail = [&](const char* what) {
        error = windowsError(what);
        destroy();
        return false;
    };
    if (!dc) return fail("GetDC");

    PIXELFORMATDESCRIPTOR pfd = {};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 32;
    pfd.cAlphaBits = 8;
    pfd.iLayerType = PFD_MAIN_PLANE;
    const int format = ChoosePixelFormat(dc, &pfd);
    if (format == 0) return fail("ChoosePixelFormat");
    if (!SetPixelFormat(dc, format, &pfd)) return fail("SetPixelFormat");

    // wglCreateContextAttribsARB exists only while some context is current,
    // so a legacy context comes first and goes afterwards.
    HGLRC legacy = wglCreateContext(dc);
    if (!legacy) return fail("wglCreateContext");
    if (!wglMakeCurrent(dc, legacy)) {
        wglDeleteContext(legacy);
        return fail("wglMakeCurrent (legacy context)");
    }
    auto createContextAttribs = reinterpret_cast<PFNWGLCREATECONTEXTATTRIBSARBPROC>(
        reinterpret_cast<void*>(wglGetProcAddress("wglCreateContextAttribsARB")));
    HGLRC context = nullptr;
    if (createContextAttribs) {
        const int attribs[] = {WGL_CONTEXT_MAJOR_VERSION_ARB, 4, WGL_CONTEXT_MINOR_VERSION_ARB, 1,
                               WGL_CONTEXT_PROFILE_MASK_ARB, WGL_CONTEXT_CORE_PROFILE_BIT_ARB, 0};
        context = createContextAttribs(dc, nullptr, attribs);
    }
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(legacy);
    if (!createContextAttribs) return fail("wglGetProcAddress(wglCreateContextAttribsARB)");
    if (!context) return fail("wglCreateContextAttribsARB (OpenGL 4.1 core)");
    context_ = context;
    if (!wglMakeCurrent(dc, context)) return fail("wglMakeCurrent (OpenGL 4.1 core)");
    return true;
}

void HeadlessContext::destroy() {
    if (context_) {
        wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(static_cast<HGLRC>(context_));
        context_ = nullptr;
    }
    if (dc_) ReleaseDC(static_cast<HWND>(window_), static_cast<HDC>(dc_));
    dc_ = nullptr;
    if (window_) DestroyWindow(static_cast<HWND>(window_));
    window_ = nullptr;
}

#else

bool HeadlessContext::create(std::string& error) {
    if (egl_.create()) return true;
    error = egl_.error();
    return false;
}

void HeadlessContext::destroy() { egl_.destroy(); }

#endif

}  // namespace frei0r
