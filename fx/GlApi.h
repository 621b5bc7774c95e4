// The OpenGL 4.1 core types, constants and entry points this plug-in uses,
// declared here so that the same code builds against opengl32 on Windows and
// the system GL library on Linux without any vendor header.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define FX_APIENTRY __stdcall
#else
#define FX_APIENTRY
#endif

using GLenum = unsigned int;
using GLboolean = unsigned char;
using GLbitfield = unsigned int;
using GLint = int;
using GLuint = unsigned int;
using GLsizei = int;
using GLfloat = float;
using GLchar = char;
using GLubyte = unsigned char;
using GLuint64 = uint64_t;
using GLsizeiptr = std::ptrdiff_t;
using GLintptr = std::ptrdiff_t;
using GLsync = struct __GLsync*;

// The constants, named as in OpenGL without the "GL_" prefix, in a namespace
// of their own: the system GL header defines the GL_ names as macros, so a
// file may include it before or after this one. GL_NO_ERROR is NO_GL_ERROR
// here, since the Windows headers define NO_ERROR as a macro. The types
// above are the system header's own, so both may declare them.
namespace fx::glc {

constexpr GLenum NO_GL_ERROR = 0;
constexpr GLenum ZERO = 0;
constexpr GLenum ONE = 1;
constexpr GLenum TRIANGLES = 0x0004;
constexpr GLenum ONE_MINUS_SRC_COLOR = 0x0301;
constexpr GLenum ONE_MINUS_SRC_ALPHA = 0x0303;
constexpr GLenum BLEND = 0x0BE2;
constexpr GLenum VIEWPORT = 0x0BA2;
constexpr GLenum UNPACK_ALIGNMENT = 0x0CF5;
constexpr GLenum MAX_TEXTURE_SIZE = 0x0D33;
constexpr GLenum TEXTURE_2D = 0x0DE1;
constexpr GLenum UNSIGNED_BYTE = 0x1401;
constexpr GLenum FLOAT = 0x1406;
constexpr GLenum COLOR = 0x1800;
constexpr GLenum RED = 0x1903;
constexpr GLenum NONE = 0;
constexpr GLenum TEXTURE_INTERNAL_FORMAT = 0x1003;
constexpr GLenum INT = 0x1404;
constexpr GLenum UNSIGNED_INT = 0x1405;
constexpr GLenum RGBA = 0x1908;
constexpr GLenum EXTENSIONS = 0x1F03;
constexpr GLenum NEAREST = 0x2600;
constexpr GLbitfield COLOR_BUFFER_BIT = 0x4000;
constexpr GLenum LINEAR = 0x2601;
constexpr GLenum LINEAR_MIPMAP_LINEAR = 0x2703;
constexpr GLenum TEXTURE_MAG_FILTER = 0x2800;
constexpr GLenum TEXTURE_MIN_FILTER = 0x2801;
constexpr GLenum TEXTURE_WRAP_S = 0x2802;
constexpr GLenum TEXTURE_WRAP_T = 0x2803;
constexpr GLenum FUNC_ADD = 0x8006;
constexpr GLenum RGBA8 = 0x8058;
constexpr GLenum SAMPLE_BUFFERS = 0x80A8;
constexpr GLenum TEXTURE_BINDING_2D = 0x8069;
constexpr GLenum CLAMP_TO_EDGE = 0x812F;
constexpr GLenum NUM_EXTENSIONS = 0x821D;
constexpr GLenum FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING = 0x8210;
constexpr GLenum FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE = 0x8211;
constexpr GLenum RG = 0x8227;
constexpr GLenum R8 = 0x8229;
constexpr GLenum RG8 = 0x822B;
constexpr GLenum R16F = 0x822D;
constexpr GLenum R32F = 0x822E;
constexpr GLenum RG16F = 0x822F;
constexpr GLenum RG32F = 0x8230;
constexpr GLenum TEXTURE0 = 0x84C0;
constexpr GLenum ACTIVE_TEXTURE = 0x84E0;
constexpr GLenum DRAW_BUFFER0 = 0x8825;
constexpr GLenum RGBA32F = 0x8814;
constexpr GLenum RGBA16F = 0x881A;
constexpr GLenum ARRAY_BUFFER = 0x8892;
constexpr GLenum FRAGMENT_SHADER = 0x8B30;
constexpr GLenum VERTEX_SHADER = 0x8B31;
constexpr GLenum COMPILE_STATUS = 0x8B81;
constexpr GLenum LINK_STATUS = 0x8B82;
constexpr GLenum TEXTURE_2D_ARRAY = 0x8C1A;
constexpr GLenum TEXTURE_BINDING_2D_ARRAY = 0x8C1D;
constexpr GLenum FRAMEBUFFER_BINDING = 0x8CA6;
constexpr GLenum READ_FRAMEBUFFER = 0x8CA8;
constexpr GLenum DRAW_FRAMEBUFFER = 0x8CA9;
constexpr GLenum FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE = 0x8CD0;
constexpr GLenum FRAMEBUFFER_COMPLETE = 0x8CD5;
constexpr GLenum COLOR_ATTACHMENT0 = 0x8CE0;
constexpr GLenum COLOR_ATTACHMENT1 = 0x8CE1;
constexpr GLenum FRAMEBUFFER = 0x8D40;
// GL_KHR_parallel_shader_compile (the ARB form uses the same values).
constexpr GLenum MAX_SHADER_COMPILER_THREADS_KHR = 0x91B0;
constexpr GLenum COMPLETION_STATUS_KHR = 0x91B1;

}  // namespace fx::glc

// Entry points newer than OpenGL 1.1, resolved at run time in this order.
#define FX_GL_LOADED_FUNCTIONS(X)                                                                        \
    X(void, glActiveTexture, (GLenum texture))                                                           \
    X(void, glBlendEquation, (GLenum mode))                                                              \
    X(void, glBlendEquationSeparate, (GLenum modeRGB, GLenum modeAlpha))                                 \
    X(void, glBlendFuncSeparate, (GLenum srcRGB, GLenum dstRGB, GLenum srcAlpha, GLenum dstAlpha))       \
    X(void, glBlendColor, (GLfloat r, GLfloat g, GLfloat b, GLfloat a))                                  \
    X(void, glTexImage3D,                                                                                \
      (GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height, GLsizei depth,  \
       GLint border, GLenum format, GLenum type, const void* pixels))                                    \
    X(void, glTexSubImage3D,                                                                             \
      (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint zoffset, GLsizei width,          \
       GLsizei height, GLsizei depth, GLenum format, GLenum type, const void* pixels))                   \
    X(void, glGenBuffers, (GLsizei n, GLuint * buffers))                                                 \
    X(void, glDeleteBuffers, (GLsizei n, const GLuint* buffers))                                         \
    X(void, glBindBuffer, (GLenum target, GLuint buffer))                                                \
    X(void, glBufferData, (GLenum target, GLsizeiptr size, const void* data, GLenum usage))              \
    X(void, glBufferSubData, (GLenum target, GLintptr offset, GLsizeiptr size, const void* data))        \
    X(void*, glMapBufferRange, (GLenum target, GLintptr offset, GLsizeiptr length, GLbitfield access))   \
    X(GLboolean, glUnmapBuffer, (GLenum target))                                                         \
    X(GLuint, glCreateShader, (GLenum type))                                                             \
    X(void, glShaderSource, (GLuint shader, GLsizei count, const GLchar* const* string, const GLint* length)) \
    X(void, glCompileShader, (GLuint shader))                                                            \
    X(void, glGetShaderiv, (GLuint shader, GLenum pname, GLint * params))                                \
    X(void, glGetShaderInfoLog, (GLuint shader, GLsizei bufSize, GLsizei * length, GLchar * infoLog))    \
    X(void, glDeleteShader, (GLuint shader))                                                             \
    X(GLuint, glCreateProgram, ())                                                                       \
    X(void, glAttachShader, (GLuint program, GLuint shader))                                             \
    X(void, glDetachShader, (GLuint program, GLuint shader))                                             \
    X(void, glLinkProgram, (GLuint program))                                                             \
    X(void, glGetProgramiv, (GLuint program, GLenum pname, GLint * params))                              \
    X(void, glGetProgramInfoLog, (GLuint program, GLsizei bufSize, GLsizei * length, GLchar * infoLog))  \
    X(void, glDeleteProgram, (GLuint program))                                                           \
    X(void, glUseProgram, (GLuint program))                                                              \
    X(GLint, glGetUniformLocation, (GLuint program, const GLchar* name))                                 \
    X(GLint, glGetAttribLocation, (GLuint program, const GLchar* name))                                  \
    X(void, glBindAttribLocation, (GLuint program, GLuint index, const GLchar* name))                    \
    X(void, glBindFragDataLocation, (GLuint program, GLuint color, const GLchar* name))                  \
    X(void, glUniform1f, (GLint location, GLfloat v0))                                                   \
    X(void, glUniform2f, (GLint location, GLfloat v0, GLfloat v1))                                       \
    X(void, glUniform3f, (GLint location, GLfloat v0, GLfloat v1, GLfloat v2))                           \
    X(void, glUniform4f, (GLint location, GLfloat v0, GLfloat v1, GLfloat v2, GLfloat v3))               \
    X(void, glUniform1i, (GLint location, GLint v0))                                                     \
    X(void, glUniform2i, (GLint location, GLint v0, GLint v1))                                           \
    X(void, glUniform1fv, (GLint location, GLsizei count, const GLfloat* value))                         \
    X(void, glUniform2fv, (GLint location, GLsizei count, const GLfloat* value))                         \
    X(void, glUniform3fv, (GLint location, GLsizei count, const GLfloat* value))                         \
    X(void, glUniform4fv, (GLint location, GLsizei count, const GLfloat* value))                         \
    X(void, glUniform1iv, (GLint location, GLsizei count, const GLint* value))                           \
    X(void, glUniformMatrix3fv, (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value)) \
    X(void, glUniformMatrix4fv, (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value)) \
    X(void, glGenVertexArrays, (GLsizei n, GLuint * arrays))                                             \
    X(void, glDeleteVertexArrays, (GLsizei n, const GLuint* arrays))                                     \
    X(void, glBindVertexArray, (GLuint array))                                                           \
    X(void, glEnableVertexAttribArray, (GLuint index))                                                   \
    X(void, glDisableVertexAttribArray, (GLuint index))                                                  \
    X(void, glVertexAttribPointer,                                                                       \
      (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride, const void* pointer)) \
    X(void, glVertexAttribDivisor, (GLuint index, GLuint divisor))                                       \
    X(void, glDrawArraysInstanced, (GLenum mode, GLint first, GLsizei count, GLsizei instancecount))     \
    X(void, glDrawElementsInstanced,                                                                     \
      (GLenum mode, GLsizei count, GLenum type, const void* indices, GLsizei instancecount))             \
    X(void, glGenFramebuffers, (GLsizei n, GLuint * framebuffers))                                       \
    X(void, glDeleteFramebuffers, (GLsizei n, const GLuint* framebuffers))                               \
    X(void, glBindFramebuffer, (GLenum target, GLuint framebuffer))                                      \
    X(void, glFramebufferTexture2D,                                                                      \
      (GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level))                 \
    X(void, glFramebufferTextureLayer,                                                                   \
      (GLenum target, GLenum attachment, GLuint texture, GLint level, GLint layer))                      \
    X(GLenum, glCheckFramebufferStatus, (GLenum target))                                                 \
    X(void, glGetFramebufferAttachmentParameteriv, (GLenum target, GLenum attachment, GLenum pname, GLint * params)) \
    X(void, glGetTexLevelParameteriv, (GLenum target, GLint level, GLenum pname, GLint * params))        \
    X(void, glBlitFramebuffer,                                                                           \
      (GLint srcX0, GLint srcY0, GLint srcX1, GLint srcY1, GLint dstX0, GLint dstY0, GLint dstX1,       \
       GLint dstY1, GLbitfield mask, GLenum filter))                                                     \
    X(void, glDrawBuffers, (GLsizei n, const GLenum* bufs))                                              \
    X(void, glGenerateMipmap, (GLenum target))                                                           \
    X(void, glClearBufferfv, (GLenum buffer, GLint drawbuffer, const GLfloat* value))                    \
    X(GLsync, glFenceSync, (GLenum condition, GLbitfield flags))                                         \
    X(GLenum, glClientWaitSync, (GLsync sync, GLbitfield flags, GLuint64 timeout))                       \
    X(void, glDeleteSync, (GLsync sync))                                                                 \
    X(const GLubyte*, glGetStringi, (GLenum name, GLuint index))

// OpenGL 1.1 functions, linked directly from the system GL library.
#define FX_GL_LINKED_FUNCTIONS(X)                                                                        \
    X(void, glBindTexture, (GLenum target, GLuint texture))                                              \
    X(void, glBlendFunc, (GLenum sfactor, GLenum dfactor))                                               \
    X(void, glDeleteTextures, (GLsizei n, const GLuint* textures))                                       \
    X(void, glDisable, (GLenum cap))                                                                     \
    X(void, glDrawArrays, (GLenum mode, GLint first, GLsizei count))                                     \
    X(void, glEnable, (GLenum cap))                                                                      \
    X(void, glGenTextures, (GLsizei n, GLuint * textures))                                               \
    X(GLenum, glGetError, ())                                                                            \
    X(void, glGetIntegerv, (GLenum pname, GLint * data))                                                 \
    X(void, glPixelStorei, (GLenum pname, GLint param))                                                  \
    X(void, glTexImage2D,                                                                                \
      (GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height, GLint border,   \
       GLenum format, GLenum type, const void* pixels))                                                  \
    X(void, glTexParameteri, (GLenum target, GLenum pname, GLint param))                                 \
    X(void, glViewport, (GLint x, GLint y, GLsizei width, GLsizei height))

namespace fx {

// All GL calls of the plug-in go through this one table, so that a test or
// benchmark build can wrap any slot (to count calls or objects) in one place.
struct GlFunctions {
#define FX_GL_SLOT(ret, name, args) ret(FX_APIENTRY* name) args = nullptr;
    FX_GL_LOADED_FUNCTIONS(FX_GL_SLOT)
    FX_GL_LINKED_FUNCTIONS(FX_GL_SLOT)
#undef FX_GL_SLOT
    // The calling thread's current context (wglGetCurrentContext, or EGL's or
    // GLX's on Linux), null when none is current or the platform lacks it. It
    // names the share group in which programs may be shared.
    void*(FX_APIENTRY* currentContext)() = nullptr;
};

extern GlFunctions gl;

#define FX_GL_COUNT(ret, name, args) +1
constexpr int kLoadedGlFunctionCount = 0 FX_GL_LOADED_FUNCTIONS(FX_GL_COUNT);
#undef FX_GL_COUNT

// Resolves one entry point: the driver's own lookup first, then the exports
// of the system GL library. Null when neither has it.
void* getGlProcAddress(const char* name);

// Fills the loaded slots once per process: 0 when every slot holds an entry
// point, 1 when at least one is missing. A complete load is never repeated.
int loadGlFunctions();

// The driver's lookup (wglGetProcAddress / glXGetProcAddressARB); tests
// replace it to play a driver that answers 1, 2, 3, -1 or nothing.
using GlProcResolver = void* (*)(const char* name);
void setGlProcResolver(GlProcResolver resolver);  // null restores the platform's
// The exports of the system GL library (opengl32.dll / libGL.so.1), asked
// when the driver's lookup has no answer; null restores the real lookup.
void setGlLibraryLookupForTesting(GlProcResolver lookup);
void resetGlFunctionsForTesting();

}  // namespace fx
