#include "fx/GlApi.h"

#include <cstdint>
#include <mutex>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__EMSCRIPTEN__)
#include <cstring>
#include <emscripten/html5_webgl.h>
#else
#include <dlfcn.h>
#endif

extern "C" {
#define FX_GL_DECLARE(ret, name, args) ret FX_APIENTRY name args;
FX_GL_LINKED_FUNCTIONS(FX_GL_DECLARE)
#undef FX_GL_DECLARE
#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
void (*glXGetProcAddressARB(const GLubyte* name))();
#endif
}

namespace fx {

namespace {

#if defined(_WIN32)
void* FX_APIENTRY platformCurrentContext() { return reinterpret_cast<void*>(wglGetCurrentContext()); }
#elif defined(__EMSCRIPTEN__)
// A WebGL context is a handle number; a canvas's context shares nothing.
void* platformCurrentContext() {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(emscripten_webgl_get_current_context()));
}

// Workaround "webgl-compiler-threads": WebGL's KHR_parallel_shader_compile has
// no MAX_SHADER_COMPILER_THREADS_KHR (the browser picks its threads), so asking
// for it is an error; where the extension is offered it answers one thread.
void webglGetIntegerv(GLenum pname, GLint* data) {
    if (pname == glc::MAX_SHADER_COMPILER_THREADS_KHR && data) {
        const auto context = emscripten_webgl_get_current_context();
        *data = context && emscripten_webgl_enable_extension(context, "KHR_parallel_shader_compile") ? 1 : 0;
        return;
    }
    ::glGetIntegerv(pname, data);
}

// Workaround "webgl-no-buffer-mapping": WebGL2 maps no buffers, asks no
// texture its format, and GLSL ES gives a lone fragment output location 0
// without being asked. The effect never maps a buffer, and a format it cannot
// learn (0) keeps "Mix" at 0 on its copy pass; these keep the table complete.
void* webglMapBufferRange(GLenum, GLintptr, GLsizeiptr, GLbitfield) { return nullptr; }
GLboolean webglUnmapBuffer(GLenum) { return 0; }
void webglBindFragDataLocation(GLuint, GLuint, const GLchar*) {}
void webglGetTexLevelParameteriv(GLenum, GLint, GLenum, GLint* params) {
    if (params) *params = 0;
}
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
#ifdef __EMSCRIPTEN__
    table.glGetIntegerv = &webglGetIntegerv;
#endif
    return table;
}

void* platformResolver(const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(wglGetProcAddress(name));
#elif defined(__EMSCRIPTEN__)
    return emscripten_webgl_get_proc_address(name);
#else
    return reinterpret_cast<void*>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
#endif
}

// wglGetProcAddress answers 0, 1, 2, 3 or -1 for names it does not know on
// some drivers; none of them is an entry point.
bool isEntryPoint(void* p) {
#ifdef __EMSCRIPTEN__
    // A wasm function pointer is a table index; small ones are real.
    return p != nullptr;
#else
    const auto v = reinterpret_cast<std::uintptr_t>(p);
    return v > 3 && v != ~std::uintptr_t(0);
#endif
}

#ifdef __EMSCRIPTEN__
// No system library on the web: what the browser's lookup lacks comes from
// the stand-ins above.
void* libraryExport(const char* name) {
    struct StandIn {
        const char* name;
        void* entry;
    };
    static const StandIn standIns[] = {
        {"glMapBufferRange", reinterpret_cast<void*>(&webglMapBufferRange)},
        {"glUnmapBuffer", reinterpret_cast<void*>(&webglUnmapBuffer)},
        {"glBindFragDataLocation", reinterpret_cast<void*>(&webglBindFragDataLocation)},
        {"glGetTexLevelParameteriv", reinterpret_cast<void*>(&webglGetTexLevelParameteriv)},
    };
    for (const StandIn& s : standIns)
        if (std::strcmp(s.name, name) == 0) return s.entry;
    return nullptr;
}
#else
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
#endif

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
