// The GL entry points of hostkit's GL helpers and of our hosts' own GL calls,
// in one table. A Linux host links the system GL library and the table
// starts out filled from it; a host with nothing beyond OpenGL 1.1 to link
// (Windows: opengl32) fills it through its platform's lookup, with its
// context current, before the first GL helper.
#pragma once

// Types and constants only: host code calls through the table. The system's
// prototypes are declared in GlEntryPoints.cpp alone, which links the table.
#include <GL/glcorearb.h>

#define HOSTKIT_GL_FUNCTIONS(X)                                  \
    /* state and errors */                                       \
    X(PFNGLGETSTRINGPROC, glGetString)                           \
    X(PFNGLGETSTRINGIPROC, glGetStringi)                         \
    X(PFNGLGETINTEGERVPROC, glGetIntegerv)                       \
    X(PFNGLISENABLEDPROC, glIsEnabled)                           \
    X(PFNGLGETERRORPROC, glGetError)                             \
    X(PFNGLENABLEPROC, glEnable)                                 \
    X(PFNGLDISABLEPROC, glDisable)                               \
    X(PFNGLVIEWPORTPROC, glViewport)                             \
    X(PFNGLPIXELSTOREIPROC, glPixelStorei)                       \
    X(PFNGLBLENDEQUATIONPROC, glBlendEquation)                   \
    X(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate)   \
    X(PFNGLBLENDFUNCPROC, glBlendFunc)                           \
    X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate)           \
    X(PFNGLCLEARCOLORPROC, glClearColor)                         \
    X(PFNGLCLEARPROC, glClear)                                   \
    X(PFNGLCLEARBUFFERFVPROC, glClearBufferfv)                   \
    X(PFNGLFLUSHPROC, glFlush)                                   \
    X(PFNGLFINISHPROC, glFinish)                                 \
    /* textures */                                               \
    X(PFNGLGENTEXTURESPROC, glGenTextures)                       \
    X(PFNGLDELETETEXTURESPROC, glDeleteTextures)                 \
    X(PFNGLISTEXTUREPROC, glIsTexture)                           \
    X(PFNGLBINDTEXTUREPROC, glBindTexture)                       \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                   \
    X(PFNGLTEXIMAGE2DPROC, glTexImage2D)                         \
    X(PFNGLTEXIMAGE3DPROC, glTexImage3D)                         \
    X(PFNGLTEXSUBIMAGE2DPROC, glTexSubImage2D)                   \
    X(PFNGLTEXPARAMETERIPROC, glTexParameteri)                   \
    X(PFNGLGENERATEMIPMAPPROC, glGenerateMipmap)                 \
    X(PFNGLGETTEXIMAGEPROC, glGetTexImage)                       \
    X(PFNGLGETTEXPARAMETERIVPROC, glGetTexParameteriv)           \
    X(PFNGLGETTEXLEVELPARAMETERIVPROC, glGetTexLevelParameteriv) \
    /* framebuffers and read-back */                             \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)               \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)         \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)               \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)     \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus) \
    X(PFNGLREADPIXELSPROC, glReadPixels)                         \
    /* buffers */                                                \
    X(PFNGLGENBUFFERSPROC, glGenBuffers)                         \
    X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                   \
    X(PFNGLBINDBUFFERPROC, glBindBuffer)                         \
    X(PFNGLBUFFERDATAPROC, glBufferData)                         \
    X(PFNGLMAPBUFFERRANGEPROC, glMapBufferRange)                 \
    X(PFNGLUNMAPBUFFERPROC, glUnmapBuffer)                       \
    /* fences */                                                 \
    X(PFNGLFENCESYNCPROC, glFenceSync)                           \
    X(PFNGLCLIENTWAITSYNCPROC, glClientWaitSync)                 \
    X(PFNGLDELETESYNCPROC, glDeleteSync)                         \
    /* programs (GlProgram.h) and drawing */                     \
    X(PFNGLCREATESHADERPROC, glCreateShader)                     \
    X(PFNGLDELETESHADERPROC, glDeleteShader)                     \
    X(PFNGLISSHADERPROC, glIsShader)                             \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                     \
    X(PFNGLCOMPILESHADERPROC, glCompileShader)                   \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv)                       \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)             \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                   \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                   \
    X(PFNGLISPROGRAMPROC, glIsProgram)                           \
    X(PFNGLATTACHSHADERPROC, glAttachShader)                     \
    X(PFNGLDETACHSHADERPROC, glDetachShader)                     \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram)                       \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                     \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)           \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                         \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)         \
    X(PFNGLGETFRAGDATALOCATIONPROC, glGetFragDataLocation)       \
    X(PFNGLUNIFORM1IPROC, glUniform1i)                           \
    X(PFNGLUNIFORM1FPROC, glUniform1f)                           \
    X(PFNGLUNIFORM2IPROC, glUniform2i)                           \
    X(PFNGLUNIFORM2FPROC, glUniform2f)                           \
    X(PFNGLUNIFORM2FVPROC, glUniform2fv)                         \
    X(PFNGLUNIFORM3FVPROC, glUniform3fv)                         \
    X(PFNGLUNIFORMMATRIX3FVPROC, glUniformMatrix3fv)             \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)               \
    X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)         \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)               \
    X(PFNGLDRAWARRAYSPROC, glDrawArrays)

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
