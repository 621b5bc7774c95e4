// The few GL entry points the smoke host itself calls, resolved at run time
// through the platform's lookup (WGL plus the opengl32 exports on Windows,
// EGL on Linux), so the same suite runs unchanged on both.
// Not hostkit's GL helpers: the Windows host cannot link GL 4 entry points from opengl32.
#pragma once

#include <GL/glcorearb.h>

#define SMOKE_GL_FUNCTIONS(X)                                          \
    X(PFNGLGETSTRINGPROC, glGetString)                                 \
    X(PFNGLGETINTEGERVPROC, glGetIntegerv)                             \
    X(PFNGLISENABLEDPROC, glIsEnabled)                                 \
    X(PFNGLGETERRORPROC, glGetError)                                   \
    X(PFNGLVIEWPORTPROC, glViewport)                                   \
    X(PFNGLPIXELSTOREIPROC, glPixelStorei)                             \
    X(PFNGLGENTEXTURESPROC, glGenTextures)                             \
    X(PFNGLDELETETEXTURESPROC, glDeleteTextures)                       \
    X(PFNGLBINDTEXTUREPROC, glBindTexture)                             \
    X(PFNGLTEXIMAGE2DPROC, glTexImage2D)                               \
    X(PFNGLTEXPARAMETERIPROC, glTexParameteri)                         \
    X(PFNGLREADPIXELSPROC, glReadPixels)                               \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                         \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                     \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)               \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                     \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)           \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)

namespace smoke {

struct HostGl {
#define SMOKE_GL_SLOT(type, name) type name = nullptr;
    SMOKE_GL_FUNCTIONS(SMOKE_GL_SLOT)
#undef SMOKE_GL_SLOT
};

using GlLookup = void* (*)(const char* name);

// Fills every slot through `lookup`; on failure `missing` names the first
// entry point that could not be found.
inline bool loadHostGl(HostGl& gl, GlLookup lookup, const char*& missing) {
    missing = nullptr;
#define SMOKE_GL_LOAD(type, name)                             \
    gl.name = reinterpret_cast<type>(lookup(#name));          \
    if (!gl.name && !missing) missing = #name;
    SMOKE_GL_FUNCTIONS(SMOKE_GL_LOAD)
#undef SMOKE_GL_LOAD
    return missing == nullptr;
}

}  // namespace smoke
