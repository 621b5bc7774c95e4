/*
 * Plays the host's side of the GL contract: it owns a small set of GL objects, binds them as
 * recognisable state, and compares two snapshots of that state. The usual order is applyHostState,
 * capture, the plug-in's request, capture again, then check with both snapshots. The objects are
 * shared by the whole file and made on first use, so a context must be current then and again when
 * they are released.
 */
#include "tests/glcheck/GlContract.h"

#include <string>

namespace glcontract {

namespace {

HostObjects objects;
bool created = false;

const char* const kVertex = R"(#version 410 core
void main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }
)";
const char* const kFragment = R"(#version 410 core
out vec4 color;
void main() { color = vec4(1.0); }
)";

GLuint compile(GLenum stage, const char* source) {
    const GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

void createObjects() {
    const GLuint vs = compile(GL_VERTEX_SHADER, kVertex);
    const GLuint fs = compile(GL_FRAGMENT_SHADER, kFragment);
    objects.program = glCreateProgram();
    glAttachShader(objects.program, vs);
    glAttachShader(objects.program, fs);
    glLinkProgram(objects.program);
    // The linked program keeps its executable without the shaders. Once detached, they are freed
    // by the deletes below instead of lingering as long as the program.
    glDetachShader(objects.program, vs);
    glDetachShader(objects.program, fs);
    glDeleteShader(vs);
    glDeleteShader(fs);

    // Names become objects on their first bind; bind once so that the state
    // the host later sets is made of real objects.
    GLint savedVao = 0, savedBuffer = 0, savedUnit = 0, savedTexture = 0;
    // The array buffer binding is not part of a vertex array's state, so the two are saved and
    // restored separately.
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &savedVao);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &savedBuffer);
    glGenVertexArrays(1, &objects.vertexArray);
    glBindVertexArray(objects.vertexArray);
    glGenBuffers(1, &objects.arrayBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, objects.arrayBuffer);
    const float data[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    glBufferData(GL_ARRAY_BUFFER, sizeof data, data, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(savedBuffer));
    glBindVertexArray(static_cast<GLuint>(savedVao));

    glGetIntegerv(GL_ACTIVE_TEXTURE, &savedUnit);
    // All textures are created through unit 0, so its 2D binding is the only one that needs
    // saving.
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &savedTexture);
    glGenTextures(kUnits, objects.textures);
    for (int u = 0; u < kUnits; ++u) {
        // The red value tells the units apart: unit 1 gets 40 and unit 6 gets 240, while unit 7
        // wraps from 280 to 24, which is still distinct.
        const uint8_t texel[4] = {static_cast<uint8_t>(40 * u), 0, 0, 255};
        glBindTexture(GL_TEXTURE_2D, objects.textures[u]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    }
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(savedTexture));
    // The active unit goes back last, because glBindTexture acts on the active unit and would
    // otherwise restore the texture on the wrong one.
    glActiveTexture(static_cast<GLenum>(savedUnit));
    created = true;
}

}  // namespace

const HostObjects& hostObjects() {
    if (!created) createObjects();
    return objects;
}

void releaseHostObjects() {
    if (!created) return;
    glDeleteProgram(objects.program);
    glDeleteVertexArrays(1, &objects.vertexArray);
    glDeleteBuffers(1, &objects.arrayBuffer);
    glDeleteTextures(kUnits, objects.textures);
    // Zeroing the names and clearing the flag lets the next hostObjects() build a fresh set, for
    // example in a new context.
    objects = HostObjects{};
    created = false;
}

void applyHostState(GLuint framebuffer, int x, int y, int width, int height, bool blendOn) {
    // Fetched before any state is set, since a first call creates the objects and changes bindings
    // along the way.
    const HostObjects& o = hostObjects();
    glUseProgram(o.program);
    glBindVertexArray(o.vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, o.arrayBuffer);
    for (int u = 0; u < kUnits; ++u) {
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + u));
        glBindTexture(GL_TEXTURE_2D, o.textures[u]);
    }
    // The loop leaves unit 7 active. Unit 5 lies outside the plug-in's 0..3, so a request that
    // switches units without switching back shows up.
    glActiveTexture(GL_TEXTURE5);
    if (blendOn)
        glEnable(GL_BLEND);
    else
        glDisable(GL_BLEND);
    glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_MAX);
    // Each of the four factors differs from the one/zero reset that check() expects after a drawn
    // frame, so a missing reset is visible.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_DST_COLOR, GL_ONE_MINUS_DST_ALPHA);
    // GL_FRAMEBUFFER sets both the draw and the read binding, which check() compares separately.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(x, y, width, height);
}

hostkit::GlStateSnapshot capture() { return hostkit::capture(kUnits); }

std::string check(const hostkit::GlStateSnapshot& before, const hostkit::GlStateSnapshot& after, bool drawn,
                  GLuint hostFramebuffer, int unitsUsed) {
    // Starting from a copy means that any field not overwritten below, such as the viewport, must
    // come back exactly as it was.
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
            // If units 0 and 2 changed, cleared ends as 3, so unit 1 is expected to be unbound too
            // and is reported if it still holds the host's texture. With no change it stays 0.
            for (int u = 0; u < kPluginUnits && u < static_cast<int>(after.texture2D.size()); ++u) {
                const auto unit = static_cast<size_t>(u);
                if (after.texture2D[unit] != before.texture2D[unit]) cleared = u + 1;
            }
        }
        // Units from cleared upwards keep the host's texture as their expected value, so a plug-in
        // that touches one of them is reported.
        for (int u = 0; u < cleared && u < static_cast<int>(expected.texture2D.size()); ++u)
            expected.texture2D[static_cast<size_t>(u)] = 0;
    }
    const std::string faults = hostkit::diff(expected, after);
    return faults.empty() ? faults : "glcontract (expected -> found):\n" + faults;
}

}  // namespace glcontract
