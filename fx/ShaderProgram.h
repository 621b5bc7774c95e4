// One linked vertex + fragment program with a cache of uniform locations and
// by-name setters that skip uniforms the program does not have.
#pragma once

#include "fx/GlApi.h"

#include <cassert>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace fx {

class ShaderProgram {
public:
    ShaderProgram() = default;
    ShaderProgram(const ShaderProgram&) = delete;
    ShaderProgram& operator=(const ShaderProgram&) = delete;
    ~ShaderProgram() { assert(id == 0 && "ShaderProgram released without destroy()"); }

    // `name` labels failure messages only (null allowed); a null vertex
    // source selects the full-screen vertex stage.
    bool build(const char* fragmentSource, const char* name, const char* vertexSource = nullptr);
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

    static std::string expandIncludes(const char* source);
    static GLuint compileShader(GLenum stage, const char* source, std::string& log);

private:
    std::unordered_map<std::string, GLint> uniformCache;
};

}  // namespace fx
