/*
 * Turns GLSL texts into a linked GL program, either in one blocking call or issued first and
 * collected later, and sets its uniforms by name. Both routes start in begin(), which releases the
 * previous program and prepares the two stage texts, and both end a failure in failed(), which
 * prints, releases and keeps the log. pendingShaders holds shaders only from start() until
 * finish() or destroy(), and that alone marks a build as unfinished. The setters write to the
 * program in use, so use() must come before them.
 */
#include "fx/ShaderProgram.h"

#include <cstdio>
#include <cstring>

// fx/shaders/fullscreen.vert, embedded at build time.
extern const unsigned char kFullscreenVert[];

namespace fx {

namespace {
// An array, not a pointer, so that sizeof minus 1 gives the text length without the terminating
// zero.
constexpr const char kIncludeMarker[] = "//#include common";
constexpr std::size_t kInfoLogSize = 4096;
constexpr const char kDesktopVersionLine[] = "#version 410 core\n";
// highp everywhere: the effect's hashes and cell arithmetic need 32 bits, as on desktop.
constexpr const char kEsVersionLines[] =
    "#version 300 es\nprecision highp float;\nprecision highp int;\nprecision highp sampler2D;\n";
}  // namespace

const char* fullscreenVertex() { return reinterpret_cast<const char*>(kFullscreenVert); }

std::string inDialect(std::string source, GlslDialect dialect) {
    // The match includes the newline and must start at offset 0: a text that opens with a blank or
    // a comment is returned unchanged.
    if (dialect == GlslDialect::Es && source.compare(0, sizeof kDesktopVersionLine - 1, kDesktopVersionLine) == 0)
        source.replace(0, sizeof kDesktopVersionLine - 1, kEsVersionLines);
    return source;
}

std::string ShaderProgram::expandIncludes(const char* source, const char* library) {
    std::string text = source ? source : "";
    // The pasted library is not searched again, so a marker inside it stays a plain GLSL comment.
    const std::size_t at = library ? text.find(kIncludeMarker) : std::string::npos;
    if (at != std::string::npos) text.replace(at, sizeof kIncludeMarker - 1, library);
    return text;
}

GLuint ShaderProgram::compileShader(GLenum stage, const char* source, std::string& log) {
    const GLuint shader = gl.glCreateShader(stage);
    gl.glShaderSource(shader, 1, &source, nullptr);
    gl.glCompileShader(shader);
    // Stays 0 if no shader could be created and the query writes nothing, so that case also ends
    // as a failure.
    GLint status = 0;
    gl.glGetShaderiv(shader, glc::COMPILE_STATUS, &status);
    if (status != 0) return shader;
    char buffer[kInfoLogSize] = {};
    // The size passed counts the terminating zero, so at most 4094 characters of the log are kept.
    gl.glGetShaderInfoLog(shader, kInfoLogSize - 1, nullptr, buffer);
    log += buffer;
    gl.glDeleteShader(shader);
    return 0;
}

ShaderProgram::Sources ShaderProgram::begin(const char* fragmentSource, const char* name, const char* vertexSource) {
    // Runs before anything is compiled: a failed rebuild therefore leaves no program, not the
    // earlier one.
    destroy();
    log.clear();
    label = name ? name : "?";
    return {inDialect(expandIncludes(vertexSource ? vertexSource : fullscreenVertex(), library), kDriverDialect),
            inDialect(expandIncludes(fragmentSource, library), kDriverDialect)};
}

bool ShaderProgram::build(const char* fragmentSource, const char* name, const char* vertexSource) {
    const Sources sources = begin(fragmentSource, name, vertexSource);
    const std::string& vertex = sources.vertex;
    const std::string& fragment = sources.fragment;

    const GLuint vs = compileShader(glc::VERTEX_SHADER, vertex.c_str(), log);
    if (vs == 0) return failed(false);
    const GLuint fs = compileShader(glc::FRAGMENT_SHADER, fragment.c_str(), log);
    if (fs == 0) {
        // The vertex shader is held only in a local here, so the destroy() inside failed() would
        // not release it.
        gl.glDeleteShader(vs);
        return failed(false);
    }
    id = gl.glCreateProgram();
    gl.glAttachShader(id, vs);
    gl.glAttachShader(id, fs);
    // Takes effect only at the next link, so it has to precede glLinkProgram.
    gl.glBindFragDataLocation(id, 0, "fragColor");
    gl.glLinkProgram(id);
    gl.glDetachShader(id, vs);
    gl.glDetachShader(id, fs);
    gl.glDeleteShader(vs);
    gl.glDeleteShader(fs);

    GLint status = 0;
    gl.glGetProgramiv(id, glc::LINK_STATUS, &status);
    if (status != 0) return true;
    // Must come before failed(), which deletes the program the log is read from.
    appendProgramLog();
    return failed(true);
}

bool ShaderProgram::start(const char* fragmentSource, const char* name, const char* vertexSource) {
    const Sources sources = begin(fragmentSource, name, vertexSource);
    const std::string& vertex = sources.vertex;
    const std::string& fragment = sources.fragment;
    const char* texts[2] = {vertex.c_str(), fragment.c_str()};
    const GLenum stages[2] = {glc::VERTEX_SHADER, glc::FRAGMENT_SHADER};
    id = gl.glCreateProgram();
    for (int i = 0; i < 2 && id != 0; ++i) {
        const GLuint shader = gl.glCreateShader(stages[i]);
        if (shader == 0) break;
        pendingShaders[i] = shader;
        // GL copies the text, so the local strings may go when start() returns, even if compiling
        // is still under way.
        gl.glShaderSource(shader, 1, &texts[i], nullptr);
        gl.glCompileShader(shader);
        gl.glAttachShader(id, shader);
    }
    // The fragment slot is filled last, so nonzero here means that the program and both shaders
    // exist. With {5, 0} the vertex shader was made but the fragment one was not, and failed()
    // releases shader 5 and the program.
    if (pendingShaders[1] == 0) {
        // Nothing was issued that could be waited for: fail at once.
        log = "no shader or program object";
        return failed(false);
    }
    gl.glBindFragDataLocation(id, 0, "fragColor");
    // Linked without asking for the compile status, since that query could wait for the compiler;
    // finish() sorts out which step failed.
    gl.glLinkProgram(id);
    return true;
}

bool ShaderProgram::complete() const {
    if (!pending()) return true;
    // Starts at 1 so that a query the driver rejects reads as done, and a polling caller moves on
    // to finish().
    GLint done = 1;
    gl.glGetProgramiv(id, glc::COMPLETION_STATUS_KHR, &done);
    return done != 0;
}

bool ShaderProgram::finish() {
    // With nothing pending, a repeated call just tells whether a program exists.
    if (!pending()) return id != 0;
    GLint status = 0;
    // This query waits for the link if it is still running.
    gl.glGetProgramiv(id, glc::LINK_STATUS, &status);
    if (status != 0) {
        for (GLuint& shader : pendingShaders) {
            gl.glDetachShader(id, shader);
            gl.glDeleteShader(shader);
            // Zeroing the slots is what ends pending() and keeps destroy() from deleting these
            // shaders again.
            shader = 0;
        }
        return true;
    }
    // A stage that did not compile is named as build() names it; otherwise
    // the link failed.
    for (const GLuint shader : pendingShaders) {
        // Vertex first: if both stages failed, only the vertex log is reported.
        gl.glGetShaderiv(shader, glc::COMPILE_STATUS, &status);
        if (status != 0) continue;
        char buffer[kInfoLogSize] = {};
        gl.glGetShaderInfoLog(shader, kInfoLogSize - 1, nullptr, buffer);
        log += buffer;
        return failed(false);
    }
    appendProgramLog();
    return failed(true);
}

void ShaderProgram::appendProgramLog() {
    char buffer[kInfoLogSize] = {};
    gl.glGetProgramInfoLog(id, kInfoLogSize - 1, nullptr, buffer);
    log += buffer;
}

bool ShaderProgram::failed(bool linking) {
    if (linking)
        std::fprintf(stderr, "[Tarvix] link %s failed:\n%s\n", label.c_str(), log.c_str());
    else
        std::fprintf(stderr, "[Tarvix] shader %s failed:\n%s\n", label.c_str(), log.c_str());
    destroy();  // the log stays
    return false;
}

// May be called repeatedly, as released names are zeroed. Shaders still attached are only flagged
// for deletion and go with the program. The cache is emptied because locations belong to one
// linked program.
void ShaderProgram::destroy() {
    for (GLuint& shader : pendingShaders) {
        if (shader != 0) gl.glDeleteShader(shader);
        shader = 0;
    }
    if (id != 0) gl.glDeleteProgram(id);
    id = 0;
    uniformCache.clear();
}

void ShaderProgram::use() const { gl.glUseProgram(id); }

GLint ShaderProgram::uniformLocation(const char* name) {
    // Uniform names are short enough for the small-string buffer, so a
    // cache hit makes neither a GL call nor a heap allocation.
    auto found = uniformCache.find(name);
    if (found != uniformCache.end()) return found->second;
    const GLint location = id != 0 ? gl.glGetUniformLocation(id, name) : -1;
    // A missing uniform is cached as -1 too, so it is looked up once. A lookup made while id is 0
    // also stores -1, which lasts until begin() or destroy() clears the cache.
    uniformCache.emplace(name, location);
    return location;
}

void ShaderProgram::setInt(const char* name, int value) {
    const GLint loc = uniformLocation(name);
    if (loc >= 0) gl.glUniform1i(loc, value);
}

void ShaderProgram::setFloat(const char* name, float value) {
    const GLint loc = uniformLocation(name);
    if (loc >= 0) gl.glUniform1f(loc, value);
}

void ShaderProgram::setVec2(const char* name, float x, float y) {
    const GLint loc = uniformLocation(name);
    if (loc >= 0) gl.glUniform2f(loc, x, y);
}

void ShaderProgram::setFloatArray(const char* name, int count, const float* values) {
    const GLint loc = uniformLocation(name);
    if (loc >= 0) gl.glUniform1fv(loc, count, values);
}

// count is in vectors, not floats: a count of 4 reads 12 values.
void ShaderProgram::setVec3Array(const char* name, int count, const float* values) {
    const GLint loc = uniformLocation(name);
    if (loc >= 0) gl.glUniform3fv(loc, count, values);
}

}  // namespace fx
