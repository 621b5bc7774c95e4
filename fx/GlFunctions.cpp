#include "fx/GlApi.h"

#include <cstdint>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

extern "C" {
#define FX_GL_DECLARE(ret, name, args) ret FX_APIENTRY name args;
FX_GL_LINKED_FUNCTIONS(FX_GL_DECLARE)
#undef FX_GL_DECLARE
#ifndef _WIN32
void (*glXGetProcAddressARB(const GLubyte* name))();
#endif
}

namespace fx {

namespace {

#ifdef _WIN32
void* FX_APIENTRY platformCurrentContext() { return reinterpret_cast<void*>(wglGetCurrentContext()); }
#else
// A host may draw through EGL or GLX; whichever has a context current on this
// thread names it. Both are looked up once among the libraries already loaded.
void* platformCurrentContext() {
    using Current = void* (*)();
    static std::once_flag once;
    static Current egl = nullptr, glx = nullptr;
    std::call_once(once, [] {
        egl = reinterpret_cast<Current>(dlsym(RTLD_DEFAULT, "eglGetCurrentContext"));
        glx = reinterpret_cast<Current>(dlsym(RTLD_DEFAULT, "glXGetCurrentContext"));
    });
    void* context = egl ? egl() : nullptr;
    if (!context && glx) context = glx();
    return context;
}
#endif

GlFunctions makeTable() {
    GlFunctions table;
#define FX_GL_LINK(ret, name, args) table.name = &::name;
    FX_GL_LINKED_FUNCTIONS(FX_GL_LINK)
#undef FX_GL_LINK
    table.currentContext = &platformCurrentContext;
    return table;
}

void* platformResolver(const char* name) {
#ifdef _WIN32
    return reinterpret_cast<void*>(wglGetProcAddress(name));
#else
    return reinterpret_cast<void*>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
#endif
}

// wglGetProcAddress answers 0, 1, 2, 3 or -1 for names it does not know on
// some drivers; none of them is an entry point.
bool isEntryPoint(void* p) {
    const auto v = reinterpret_cast<std::uintptr_t>(p);
    return v > 3 && v != ~std::uintptr_t(0);
}

// The library handle is taken once, on first need, and kept (also when null).
void* systemGlLibrary() {
    static std::once_flag once;
    static void* handle = nullptr;
    std::call_once(once, [] {
#ifdef _WIN32
        handle = reinterpret_cast<void*>(LoadLibraryA("opengl32.dll"));
#else
        handle = dlopen("libGL.so.1", RTLD_NOW | RTLD_LOCAL);
#endif
    });
    return handle;
}

void* libraryExport(const char* name) {
    void* handle = systemGlLibrary();
    if (!handle) return nullptr;
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
    return dlsym(handle, name);
#endif
}

GlProcResolver resolver = &platformResolver;
GlProcResolver fallback = &libraryExport;
int loadState = -1;  // -1 not attempted, 0 complete, 1 incomplete

}  // namespace

GlFunctions gl = makeTable();

void* getGlProcAddress(const char* name) {
    void* p = resolver(name);
    if (isEntryPoint(p)) return p;
    return fallback(name);
}

int loadGlFunctions() {
    if (loadState == 0) return 0;
    int missing = 0;
#define FX_GL_RESOLVE(ret, name, args)                                             \
    gl.name = reinterpret_cast<decltype(gl.name)>(getGlProcAddress(#name));        \
    missing += gl.name == nullptr;
    FX_GL_LOADED_FUNCTIONS(FX_GL_RESOLVE)
#undef FX_GL_RESOLVE
    loadState = missing == 0 ? 0 : 1;
    return loadState;
}

void setGlProcResolver(GlProcResolver r) { resolver = r ? r : &platformResolver; }
void setGlLibraryLookupForTesting(GlProcResolver lookup) { fallback = lookup ? lookup : &libraryExport; }

void resetGlFunctionsForTesting() {
    gl = makeTable();
    loadState = -1;
}

}  // namespace fx
