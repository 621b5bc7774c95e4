// One linked vertex + fragment program with a cache of uniform locations and
// by-name setters that skip uniforms the program does not have. A program may
// carry a GLSL library of its effect, pasted into both stages of every build
// at the marker "//#include common".
#pragma once

#include "fx/GlApi.h"

#include <cassert>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace fx {

// The full-screen vertex stage: one triangle over the viewport, drawn without
// vertex buffers, handing on vUV from 0 to 1. The stage of every build given
// no vertex source.
const char* fullscreenVertex();

// The GLSL a driver takes: desktop GLSL 4.10 core, or GLSL ES 3.00 on WebGL2.
// The shader files are written for the first; only their version line differs.
enum class GlslDialect { Desktop, Es };
#ifdef __EMSCRIPTEN__
constexpr GlslDialect kDriverDialect = GlslDialect::Es;
#else
constexpr GlslDialect kDriverDialect = GlslDialect::Desktop;
#endif

// `source` for `dialect`: for GLSL ES its first line, "#version 410 core",
// becomes the ES version line and the default precisions. Desktop text is
// returned as it is.
std::string inDialect(std::string source, GlslDialect dialect);

class ShaderProgram {
public:
    ShaderProgram() = default;
    explicit ShaderProgram(const char* libraryText) : library(libraryText) {}
    ShaderProgram(const ShaderProgram&) = delete;
    ShaderProgram& operator=(const ShaderProgram&) = delete;
    ~ShaderProgram() { assert(id == 0 && "ShaderProgram released without destroy()"); }

    // `name` labels failure messages only (null allowed); a null vertex
    // source selects the full-screen vertex stage.
    bool build(const char* fragmentSource, const char* name, const char* vertexSource = nullptr);

    // The same build in two steps, for drivers that compile in the
    // background: start() issues the compile and link and asks nothing back;
    // finish() reads the outcome (waiting for it if need be) and reports a
    // failure as build() does. Between the two, complete() tells without
    // waiting whether finish() would wait; it needs GL_KHR_parallel_shader_compile
    // or its ARB form.
    bool start(const char* fragmentSource, const char* name, const char* vertexSource = nullptr);
    bool pending() const { return pendingShaders[0] != 0; }
    bool complete() const;
    bool finish();
    void destroy();
    void use() const;

    GLint uniformLocation(const char* name);
    void setInt(const char* name, int value);
    void setFloat(const char* name, float value);
    void setVec2(const char* name, float x, float y);
    void setFloatArray(const char* name, int count, const float* values);
    void setVec3Array(const char* name, int count, const float* values);

    GLuint id = 0;
    std::string log;  // info log of the last failed compile or link
    const char* library = nullptr;  // pasted at the include marker; null pastes nothing

    // `source` with its first include marker replaced by `library`; unchanged
    // when `library` is null.
    static std::string expandIncludes(const char* source, const char* library);
    static GLuint compileShader(GLenum stage, const char* source, std::string& log);

private:
    // Releases what was built and returns both stages' texts, includes pasted.
    struct Sources {
        std::string vertex;
        std::string fragment;
    };
    Sources begin(const char* fragmentSource, const char* name, const char* vertexSource);
    bool failed(bool linking);  // reports, releases, keeps the log
    void appendProgramLog();

    std::unordered_map<std::string, GLint> uniformCache;
    GLuint pendingShaders[2] = {0, 0};  // vertex, fragment: kept until finish()
    std::string label;  // the build's name in failure messages
};

}  // namespace fx
