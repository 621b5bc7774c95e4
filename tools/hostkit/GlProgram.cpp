/*
 * Builds a GL program from two GLSL sources: each stage is compiled, both are linked, and the
 * shader objects are dropped before the link result is read. Failure at any step returns 0, puts
 * the reason in the caller's error string and frees what was made so far. The calls go through the
 * shared function table, which must be filled first.
 */
#include "tools/hostkit/GlProgram.h"

#include <vector>

namespace hostkit {

namespace {

// Shader and program logs are read alike, so the two matching getters are passed in.
template <class GetLength, class GetLog>
std::string infoLog(GLuint object, GetLength getLength, GetLog getLog) {
    GLint length = 0;
    getLength(object, GL_INFO_LOG_LENGTH, &length);
    // The reported length counts the closing NUL, so 1 means an empty log.
    if (length <= 1) return "";
    std::vector<GLchar> text(static_cast<size_t>(length), '\0');
    getLog(object, length, nullptr, text.data());
    return std::string(text.data());
}

GLuint compile(GLenum stage, const char* source, const char* what, std::string& error) {
    const GLuint shader = gl.glCreateShader(stage);
    if (!shader) {
        error = std::string("cannot compile ") + what + ": no shader object";
        return 0;
    }
    gl.glShaderSource(shader, 1, &source, nullptr);
    gl.glCompileShader(shader);
    GLint ok = GL_FALSE;
    gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok) return shader;
    error = std::string("cannot compile ") + what + ": " + infoLog(shader, gl.glGetShaderiv, gl.glGetShaderInfoLog);
    gl.glDeleteShader(shader);
    return 0;
}

}  // namespace

GLuint buildProgram(const char* vertexSource, const char* fragmentSource, const char* what, std::string& error) {
    const GLuint vertex = compile(GL_VERTEX_SHADER, vertexSource, what, error);
    if (!vertex) return 0;
    const GLuint fragment = compile(GL_FRAGMENT_SHADER, fragmentSource, what, error);
    if (!fragment) {
        // The vertex stage already compiled and would otherwise be left behind.
        gl.glDeleteShader(vertex);
        return 0;
    }
    GLuint program = gl.glCreateProgram();
    if (program) {
        gl.glAttachShader(program, vertex);
        gl.glAttachShader(program, fragment);
        gl.glLinkProgram(program);
        // Detached, the stages are freed now rather than with the program.
        gl.glDetachShader(program, vertex);
        gl.glDetachShader(program, fragment);
    }
    // Done before the link check because the log belongs to the program, not to the stages.
    gl.glDeleteShader(vertex);
    gl.glDeleteShader(fragment);
    if (!program) {
        error = std::string("cannot link ") + what + ": no program object";
        return 0;
    }
    GLint ok = GL_FALSE;
    gl.glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok) return program;
    error = std::string("cannot link ") + what + ": " + infoLog(program, gl.glGetProgramiv, gl.glGetProgramInfoLog);
    deleteProgram(program);
    return 0;
}

// Takes the name by reference and zeroes it, so a second call does nothing.
void deleteProgram(GLuint& program) {
    if (program) gl.glDeleteProgram(program);
    program = 0;
}

}  // namespace hostkit
