// The GL entry points of hostkit's GL helpers and of our hosts' own GL calls,
// in one table. A Linux host links the system GL library and the table
// starts out filled from it; a host with nothing beyond OpenGL 1.1 to link
// (Windows: opengl32) fills it through its platform's lookup, with its
// context current, before the first GL helper.
#pragma once

// Linux hosts and tests also call GL directly, linked against the system library.
#if !defined(_WIN32) && !defined(GL_GLEXT_PROTOTYPES)
#define GL_GLEXT_PROTOTYPES
#endif
#include <GL/glcorearb.h>

#define HOSTKIT_GL_FUNCTIONS(X)                              \
    X(PFNGLGETSTRINGPROC, glGetString)                       \
    X(PFNGLGETINTEGERVPROC, glGetIntegerv)                   \
    X(PFNGLISENABLEDPROC, glIsEnabled)                       \
    X(PFNGLGETERRORPROC, glGetError)                         \
    X(PFNGLVIEWPORTPROC, glViewport)                         \
    X(PFNGLGENTEXTURESPROC, glGenTextures)                   \
    X(PFNGLDELETETEXTURESPROC, glDeleteTextures)             \
    X(PFNGLBINDTEXTUREPROC, glBindTexture)                   \
    X(PFNGLTEXIMAGE2DPROC, glTexImage2D)                     \
    X(PFNGLTEXSUBIMAGE2DPROC, glTexSubImage2D)               \
    X(PFNGLTEXPARAMETERIPROC, glTexParameteri)               \
    X(PFNGLREADPIXELSPROC, glReadPixels)                     \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)               \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)           \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)     \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)           \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D) \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus) \
    X(PFNGLPIXELSTOREIPROC, glPixelStorei)                   \
    X(PFNGLGENBUFFERSPROC, glGenBuffers)                     \
    X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)               \
    X(PFNGLBINDBUFFERPROC, glBindBuffer)                     \
    X(PFNGLBUFFERDATAPROC, glBufferData)                     \
    X(PFNGLMAPBUFFERRANGEPROC, glMapBufferRange)             \
    X(PFNGLUNMAPBUFFERPROC, glUnmapBuffer)                   \
    X(PFNGLCREATESHADERPROC, glCreateShader)                 \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                 \
    X(PFNGLCOMPILESHADERPROC, glCompileShader)               \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv)                   \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)         \
    X(PFNGLDELETESHADERPROC, glDeleteShader)                 \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram)               \
    X(PFNGLATTACHSHADERPROC, glAttachShader)                 \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram)                   \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                 \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)       \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)               \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                     \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)     \
    X(PFNGLUNIFORM1IPROC, glUniform1i)                       \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)           \
    X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)     \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)           \
    X(PFNGLDRAWARRAYSPROC, glDrawArrays)                     \
    X(PFNGLDISABLEPROC, glDisable)

namespace hostkit {

struct GlEntryPoints {
#define HOSTKIT_GL_SLOT(type, name) type name = nullptr;
    HOSTKIT_GL_FUNCTIONS(HOSTKIT_GL_SLOT)
#undef HOSTKIT_GL_SLOT
};

// The table every GL helper calls through.
extern GlEntryPoints gl;

using GlLookup = void* (*)(const char* name);

// Fills the table through `lookup`. When an entry point cannot be found the
// table stays as it was and `missing` names the first one.
bool loadGl(GlLookup lookup, const char*& missing);

}  // namespace hostkit
