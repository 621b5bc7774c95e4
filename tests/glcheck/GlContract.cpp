/*
 * Plays the part of a host application around a plug-in's GL drawing and judges the state the
 * plug-in leaves behind. applyHostState sets bindings and blend values that differ from GL's
 * defaults, using a small set of real objects created on first need and shared through file-level
 * state. A caller takes one snapshot with capture before the plug-in runs and one after, then
 * hands both to check, which returns an empty string or a list of differences. Everything here
 * needs a current context, and releaseHostObjects belongs in the same one.
 */
#include "tests/glcheck/GlContract.h"

#include <string>

namespace glcontract {

using hostkit::gl;

namespace {

HostObjects objects;
// Guards creation and release alike, so repeated calls to either do nothing more, and a use after
// release builds a fresh set.
bool created = false;

const char* const kVertex = R"(#version 410 core
void main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }
)";
const char* const kFragment = R"(#version 410 core
out vec4 color;
void main() { color = vec4(1.0); }
)";

GLuint compile(GLenum stage, const char* source) {
    const GLuint shader = gl.glCreateShader(stage);
    gl.glShaderSource(shader, 1, &source, nullptr);
    gl.glCompileShader(shader);
    return shader;
}

void createObjects() {
    const GLuint vs = compile(GL_VERTEX_SHADER, kVertex);
    const GLuint fs = compile(GL_FRAGMENT_SHADER, kFragment);
    objects.program = gl.glCreateProgram();
    gl.glAttachShader(objects.program, vs);
    gl.glAttachShader(objects.program, fs);
    gl.glLinkProgram(objects.program);
    // A deleted shader lives on while it is attached, so detaching first lets the deletes below
    // free both at once; the linked program no longer needs them.
    gl.glDetachShader(objects.program, vs);
    gl.glDetachShader(objects.program, fs);
    gl.glDeleteShader(vs);
    gl.glDeleteShader(fs);

    // Names become objects on their first bind; bind once so that the state
    // the host later sets is made of real objects.
    GLint savedVao = 0, savedBuffer = 0, savedUnit = 0, savedTexture = 0;
    gl.glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &savedVao);
    gl.glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &savedBuffer);
    gl.glGenVertexArrays(1, &objects.vertexArray);
    gl.glBindVertexArray(objects.vertexArray);
    gl.glGenBuffers(1, &objects.arrayBuffer);
    gl.glBindBuffer(GL_ARRAY_BUFFER, objects.arrayBuffer);
    const float data[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    gl.glBufferData(GL_ARRAY_BUFFER, sizeof data, data, GL_STATIC_DRAW);
    gl.glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(savedBuffer));
    gl.glBindVertexArray(static_cast<GLuint>(savedVao));

    // The 2D binding is read per active unit, so the unit is saved before switching to 0.
    // Restoring runs backwards: unit 0 gets its texture back while still active, then the old unit
    // returns.
    gl.glGetIntegerv(GL_ACTIVE_TEXTURE, &savedUnit);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &savedTexture);
    gl.glGenTextures(kUnits, objects.textures);
    for (int u = 0; u < kUnits; ++u) {
        // The red value varies with the unit, for example 80 for unit 2.
        const uint8_t texel[4] = {static_cast<uint8_t>(40 * u), 0, 0, 255};
        gl.glBindTexture(GL_TEXTURE_2D, objects.textures[u]);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    }
    gl.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(savedTexture));
    gl.glActiveTexture(static_cast<GLenum>(savedUnit));
    created = true;
}

}  // namespace

const HostObjects& hostObjects() {
    if (!created) createObjects();
    return objects;
}

void releaseHostObjects() {
    if (!created) return;
    gl.glDeleteProgram(objects.program);
    gl.glDeleteVertexArrays(1, &objects.vertexArray);
    gl.glDeleteBuffers(1, &objects.arrayBuffer);
    gl.glDeleteTextures(kUnits, objects.textures);
    objects = HostObjects{};
    created = false;
}

void applyHostState(GLuint framebuffer, int x, int y, int width, int height, bool blendOn) {
    const HostObjects& o = hostObjects();
    gl.glUseProgram(o.program);
    gl.glBindVertexArray(o.vertexArray);
    gl.glBindBuffer(GL_ARRAY_BUFFER, o.arrayBuffer);
    for (int u = 0; u < kUnits; ++u) {
        gl.glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + u));
        gl.glBindTexture(GL_TEXTURE_2D, o.textures[u]);
    }
    // Leaves a unit other than 0 active, so a missing reset to GL_TEXTURE0 shows up in check.
    gl.glActiveTexture(GL_TEXTURE5);
    if (blendOn)
        gl.glEnable(GL_BLEND);
    else
        gl.glDisable(GL_BLEND);
    // Both equations and all four factors differ from the defaults that check expects after
    // drawing, so each one left unreset is noticed.
    gl.glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_MAX);
    gl.glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_DST_COLOR, GL_ONE_MINUS_DST_ALPHA);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.glViewport(x, y, width, height);
}

hostkit::GlStateSnapshot capture() { return hostkit::capture(kUnits); }

// If nothing was drawn, the state must match the earlier snapshot exactly. After drawing, the
// fields set below must hold the reset values and the rest must still be unchanged. A negative
// unitsUsed means the count is inferred from the textures.
std::string check(const hostkit::GlStateSnapshot& before, const hostkit::GlStateSnapshot& after, bool drawn,
                  GLuint hostFramebuffer, int unitsUsed) {
    hostkit::GlStateSnapshot expected = before;
    if (drawn) {
        expected.program = 0;
        expected.vertexArray = 0;
        expected.arrayBuffer = 0;
        expected.activeTexture = GL_TEXTURE0;
        expected.blend = 0;
        expected.blendEquationRgb = GL_FUNC_ADD;
        expected.blendEquationAlpha = GL_FUNC_ADD;
        expected.blendSrcRgb = GL_ONE;
        expected.blendSrcAlpha = GL_ONE;
        expected.blendDstRgb = GL_ZERO;
        expected.blendDstAlpha = GL_ZERO;
        expected.drawFramebuffer = static_cast<GLint>(hostFramebuffer);
        expected.readFramebuffer = static_cast<GLint>(hostFramebuffer);
        int cleared = unitsUsed;
        if (cleared < 0) {
            // The highest unit among the plug-in's that changed tells how
            // many the frame used; all below it must be unbound as well.
            cleared = 0;
            for (int u = 0; u < kPluginUnits && u < static_cast<int>(after.texture2D.size()); ++u) {
                const auto unit = static_cast<size_t>(u);
                // The last changed unit wins: if units 0 and 2 changed, cleared becomes 3, so unit
                // 1 must be unbound too, even though it did not change.
                if (after.texture2D[unit] != before.texture2D[unit]) cleared = u + 1;
            }
        }
        for (int u = 0; u < cleared && u < static_cast<int>(expected.texture2D.size()); ++u)
            expected.texture2D[static_cast<size_t>(u)] = 0;
    }
    const std::string faults = hostkit::diff(expected, after);
    return faults.empty() ? faults : "glcontract (expected -> found):\n" + faults;
}

}  // namespace glcontract
