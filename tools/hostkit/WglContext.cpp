/*
 * Builds the OpenGL context in stages, each needing the one before: window class, window, device
 * context, pixel format, a legacy context, then the 4.1 core one. create() stores the window,
 * device context and core context in the members as it gets them, and destroy() undoes whatever
 * those members hold, so it serves failed, repeated and finished use alike. glProcAddress() looks
 * up entry points afterwards, while the context is current.
 */
#include "tools/hostkit/WglContext.h"

#include <windows.h>

#include <GL/gl.h>
#include <GL/wglext.h>

#include <cstdint>
#include <cstdio>

namespace hostkit {

namespace {

constexpr char kWindowClass[] = "TarvixRezodiGl";

std::string windowsError(const char* what) {
    // Room for the longest text: 23 characters, a ten-digit code, the bracket and the final zero
    // take 35 of the 48 bytes.
    char code[48];
    std::snprintf(code, sizeof code, " failed (Windows error %lu)", static_cast<unsigned long>(GetLastError()));
    return std::string("WglContext: ") + what + code;
}

// The program or DLL this code is linked into, whose window class the
// hidden windows use.
HINSTANCE thisModule() {
    HMODULE module = nullptr;
    // Finds the module by an address inside it, which gives the DLL when this code is linked into
    // one; a null module name would give the program instead. The reference count is left as it
    // was, so nothing has to be freed.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&thisModule), &module);
    return module;
}

}  // namespace

void* WglContext::glProcAddress(const char* name) {
    // Some drivers answer 1, 2, 3 or -1 for names they do not know.
    void* p = reinterpret_cast<void*>(wglGetProcAddress(name));
    const auto v = reinterpret_cast<std::uintptr_t>(p);
    // Null fails this test too, and so reaches the fallback below, which OpenGL 1.1 functions
    // need: WGL returns null for them.
    if (v > 3 && v != ~std::uintptr_t(0)) return p;
    HMODULE opengl = GetModuleHandleA("opengl32.dll");
    return opengl ? reinterpret_cast<void*>(GetProcAddress(opengl, name)) : nullptr;
}

bool WglContext::create(std::string& error) {
    destroy();
    HINSTANCE module = thisModule();
    WNDCLASSA wc = {};
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = module;
    wc.lpszClassName = kWindowClass;
    // Every context registers; the first one to do so wins.
    if (!RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        error = windowsError("RegisterClassA");
        return false;
    }
    // The message is built before destroy(), whose own Windows calls could replace the last error
    // code.
    auto fail = [&](const char* what) {
        error = windowsError(what);
        destroy();
        return false;
    };
    // Never shown: its owner draws only into framebuffers of its own.
    HWND window = CreateWindowExA(0, kWindowClass, "Tarvix Rezodi", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr,
                                  nullptr, module, nullptr);
    window_ = window;
    if (!window) return fail("CreateWindowExA");
    HDC dc = GetDC(window);
    dc_ = dc;
    if (!dc) return fail("GetDC");

    PIXELFORMATDESCRIPTOR pfd = {};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 32;
    pfd.cAlphaBits = 8;
    pfd.cDepthBits = 24;
    pfd.iLayerType = PFD_MAIN_PLANE;
    const int format = ChoosePixelFormat(dc, &pfd);
    if (format == 0) return fail("ChoosePixelFormat");
    // Windows lets a window's pixel format be set only once; that holds here because each create()
    // makes a new window.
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
    // The legacy context goes before the two checks below, so neither of their failure returns
    // leaks it.
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(legacy);
    if (!createContextAttribs) return fail("wglGetProcAddress(wglCreateContextAttribsARB)");
    if (!context) return fail("wglCreateContextAttribsARB (OpenGL 4.1 core)");
    // Stored before it is made current, so that destroy() deletes it if that step fails.
    context_ = context;
    if (!wglMakeCurrent(dc, context)) return fail("wglMakeCurrent (OpenGL 4.1 core)");
    return true;
}

// Undoes create() backwards, since the device context belongs to the window. Cleared members make
// a second call do nothing. It belongs on the thread that ran create(): Windows lets only that
// thread destroy the window.
void WglContext::destroy() {
    if (context_) {
        if (wglGetCurrentContext() == static_cast<HGLRC>(context_)) wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(static_cast<HGLRC>(context_));
        context_ = nullptr;
    }
    if (dc_) ReleaseDC(static_cast<HWND>(window_), static_cast<HDC>(dc_));
    dc_ = nullptr;
    if (window_) DestroyWindow(static_cast<HWND>(window_));
    window_ = nullptr;
}

}  // namespace hostkit
