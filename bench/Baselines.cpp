/*
 * Compiles two small fragment shaders and draws either one as a full-screen triangle, giving the
 * effect's frame times something plain to be held against. create() has to succeed, with a GL
 * context current, before draw() is called: it builds both programs, makes the vertex array and
 * sets the uniforms that stay the same from frame to frame. draw() then chooses a program, sets
 * the one uniform that depends on the output size and issues three vertices.
 */
#include "bench/Baselines.h"

#include <cmath>

namespace bench {

using hostkit::gl;

namespace {

const char* const kPassthroughSource = R"(#version 410 core
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uIn;
void main()
{
    fragColor = texture(uIn, vUV);
}
)";

// Written the way a tutorial would: Bayer table and palette indexed directly.
const char* const kTextbookSource = R"(#version 410 core
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uIn;
uniform vec2 uGrid;    // cells: columns, rows
uniform vec3 uPal[4];  // darkest first

const float kBayer4[16] = float[16](0.0, 8.0, 2.0, 10.0, 12.0, 4.0, 14.0, 6.0,
                                    3.0, 11.0, 1.0, 9.0, 15.0, 7.0, 13.0, 5.0);

void main()
{
    vec2 cell = floor(vUV * uGrid);
    vec2 centre = (cell + 0.5) / uGrid;
    vec2 offset = 0.33 / uGrid;
    vec4 sum = vec4(0.0);
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i)
            sum += texture(uIn, centre + vec2(i, j) * offset);
    float L = dot(sum.rgb / 9.0, vec3(0.2126, 0.7152, 0.0722));
    ivec2 b = ivec2(mod(cell, 4.0));
    float thr = (kBayer4[b.y * 4 + b.x] + 0.5) / 16.0;
    int level = int(clamp(floor(L * 3.0 + thr), 0.0, 3.0));
    fragColor = vec4(uPal[level], 1.0);
}
)";

// Rows of the textbook grid: the effect's default "Resolution".
constexpr float kTextbookRows = 150.0f;

// Built through the framework's shader builder on its full-screen vertex
// stage, the one the effect's passes use, so both draw the same triangle.
bool build(fx::ShaderProgram& program, Baseline which, std::string& error) {
    const char* name = which == Baseline::PassthroughCopy ? "passthrough copy" : "textbook dither";
    if (program.build(baselineSource(which), name)) return true;
    error = std::string("BaselinePrograms: the ") + name + " failed: " + program.log;
    return false;
}

}  // namespace

const char* baselineSource(Baseline which) {
    return which == Baseline::PassthroughCopy ? kPassthroughSource : kTextbookSource;
}

bool BaselinePrograms::create(std::string& error) {
    // Releases what an earlier create() left, so calling it again does not leak the programs or
    // the vertex array.
    destroy();
    // ShaderProgram calls through the framework's GL table, which the shipped
    // library (loaded apart) does not fill for this program.
    if (fx::loadGlFunctions() != 0) {
        error = "BaselinePrograms: GL entry points are missing";
        return false;
    }
    if (!build(passthrough_, Baseline::PassthroughCopy, error) || !build(textbook_, Baseline::TextbookDither, error)) {
        // The first program may have been built before the second failed; releasing both leaves no
        // half-made set behind.
        destroy();
        return false;
    }
    gl.glGenVertexArrays(1, &vertexArray_);
    textbookGrid_ = textbook_.uniformLocation("uGrid");
    GLint previous = 0;
    // Setting a uniform needs its program in use, so the caller's current program is remembered
    // here and made current again once both are set up.
    gl.glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    passthrough_.use();
    // Sampler value 0 means texture unit 0, the unit draw() activates before it binds the input.
    passthrough_.setInt("uIn", 0);
    textbook_.use();
    textbook_.setInt("uIn", 0);
    const GLfloat palette[12] = {0.05f, 0.05f, 0.1f, 0.35f, 0.3f, 0.4f, 0.7f, 0.7f, 0.6f, 1.0f, 1.0f, 0.9f};
    textbook_.setVec3Array("uPal", 4, palette);
    gl.glUseProgram(static_cast<GLuint>(previous));
    return true;
}

void BaselinePrograms::destroy() {
    passthrough_.destroy();
    textbook_.destroy();
    // vertexArray_ is 0 until create() has made one, so destroying an object that was never
    // created, or destroying twice, deletes no array.
    if (vertexArray_) gl.glDeleteVertexArrays(1, &vertexArray_);
    vertexArray_ = 0;
}

void BaselinePrograms::draw(Baseline which, GLuint texture, GLuint fbo, int width, int height) const {
    const GLuint program = which == Baseline::PassthroughCopy ? passthrough_.id : textbook_.id;
    gl.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl.glViewport(0, 0, width, height);
    gl.glUseProgram(program);
    if (which == Baseline::TextbookDither) {
        // The column count follows the output's shape, which keeps the cells close to square:
        // 1920x1080 gives 1.778 * 150 = 266.7, rounded to 267 columns by 150 rows. height must be
        // above 0.
        const float aspect = static_cast<float>(width) / static_cast<float>(height);
        gl.glUniform2f(textbookGrid_, std::round(aspect * kTextbookRows), kTextbookRows);
    }
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    gl.glBindVertexArray(vertexArray_);
    gl.glDrawArrays(GL_TRIANGLES, 0, 3);
    gl.glBindVertexArray(0);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    gl.glUseProgram(0);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace bench
