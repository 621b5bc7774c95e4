// hostkit's program builder, which the hosts' own passes use: a program that
// links, and each way a build fails, with the message it gives and nothing
// of the build left behind (counted through the entry-point table).
#include "tests/support/TestSupport.h"
#include "tools/hostkit/GlProgram.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using hostkit::gl;

// Vertex numbers 0, 1 and 2 give corners (0,0), (2,0) and (0,2), which land at (-1,-1), (3,-1) and
// (-1,3): one triangle over the whole target, with no vertex buffer to set up.
const char* const kVertex = R"(#version 410 core
out vec2 vUV;
void main() {
    vec2 corner = vec2(gl_VertexID == 1 ? 2.0 : 0.0, gl_VertexID == 2 ? 2.0 : 0.0);
    vUV = corner;
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";
const char* const kFragment = R"(#version 410 core
in vec2 vUV;
out vec4 fragColor;
uniform vec2 uRedGreen;
void main() { fragColor = vec4(uRedGreen, 0.0, 1.0); }
)";
const char* const kBrokenVertex = "#version 410 core\nvoid main() { gl_Position = undeclared; }\n";
// An int has no implicit conversion to vec4, so this stage fails when compiled and never reaches
// the link.
const char* const kBrokenFragment = "#version 410 core\nout vec4 fragColor;\nvoid main() { fragColor = 1; }\n";
// Compiles, but has no main(): the link fails.
const char* const kFragmentWithoutMain =
    "#version 410 core\nout vec4 fragColor;\nvoid helper() { fragColor = vec4(1.0); }\n";

// Shader and program objects made and deleted, through the table.
int liveShaders = 0, livePrograms = 0;
// The table as it was before the wrappers went in. They must forward through this copy: a call
// through gl would land in the same wrapper again without end.
hostkit::GlEntryPoints real;
GLuint countedCreateShader(GLenum stage) {
    const GLuint s = real.glCreateShader(stage);
    // GL answers 0 when it cannot create and ignores a delete of 0, so neither moves the count and
    // creations and deletions balance.
    liveShaders += s ? 1 : 0;
    return s;
}
void countedDeleteShader(GLuint s) {
    liveShaders -= s ? 1 : 0;
    real.glDeleteShader(s);
}
GLuint countedCreateProgram() {
    const GLuint p = real.glCreateProgram();
    livePrograms += p ? 1 : 0;
    return p;
}
void countedDeleteProgram(GLuint p) {
    livePrograms -= p ? 1 : 0;
    real.glDeleteProgram(p);
}

class GlProgram : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::glContext();
        // The copy has to be taken before the four slots are replaced, or real would hold the
        // wrappers and they would call themselves.
        real = gl;
        gl.glCreateShader = &countedCreateShader;
        gl.glDeleteShader = &countedDeleteShader;
        gl.glCreateProgram = &countedCreateProgram;
        gl.glDeleteProgram = &countedDeleteProgram;
        liveShaders = livePrograms = 0;
    }
    void TearDown() override { gl = real; }
};

TEST_F(GlProgram, ALinkedProgramDrawsAndKeepsNoStages) {
    std::string error;
    GLuint program = hostkit::buildProgram(kVertex, kFragment, "the test pass", error);
    ASSERT_NE(program, 0u) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(liveShaders, 0) << "the stages are deleted once linked";
    EXPECT_EQ(livePrograms, 1);
    // Starting from -1, a query that writes nothing cannot pass for a count of 0.
    GLint attached = -1;
    gl.glGetProgramiv(program, GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(attached, 0) << "the stages are detached";
    EXPECT_EQ(hostkit::getInt(GL_CURRENT_PROGRAM), 0) << "building binds nothing";

    // It draws: a colour through a uniform into a 4 x 2 target.
    hostkit::Framebuffer fb;
    ASSERT_TRUE(hostkit::createFramebuffer(fb, 4, 2));
    GLuint vertexArray = 0;
    // A core profile does not draw without a vertex array bound, even when the shader reads no
    // attributes, so an empty one is made.
    gl.glGenVertexArrays(1, &vertexArray);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, fb.fbo);
    gl.glViewport(0, 0, 4, 2);
    gl.glUseProgram(program);
    gl.glUniform2f(gl.glGetUniformLocation(program, "uRedGreen"), 1.0f, 0.5f);
    gl.glBindVertexArray(vertexArray);
    gl.glDrawArrays(GL_TRIANGLES, 0, 3);
    gl.glBindVertexArray(0);
    gl.glUseProgram(0);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glDeleteVertexArrays(1, &vertexArray);
    const std::vector<uint8_t> pixels = hostkit::readPixelsBytes(fb);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        EXPECT_EQ(pixels[i], 255) << "texel " << i / 4;
        // 0.5 of 255 is 127.5, which may be stored as 127 or 128; the tolerance of 1 takes both.
        EXPECT_NEAR(pixels[i + 1], 128, 1) << "texel " << i / 4;
        EXPECT_EQ(pixels[i + 2], 0) << "texel " << i / 4;
        EXPECT_EQ(pixels[i + 3], 255) << "texel " << i / 4;
    }
    hostkit::deleteFramebuffer(fb);

    hostkit::deleteProgram(program);
    EXPECT_EQ(program, 0u);
    EXPECT_EQ(livePrograms, 0);
    hostkit::deleteProgram(program);  // 0 is ignored
    EXPECT_EQ(livePrograms, 0);
    EXPECT_EQ(hostkit::glErrors(), "");
}

TEST_F(GlProgram, AFailedBuildSaysWhichStepAndLeavesNothing) {
    struct Case {
        const char* what;
        const char* vertex;
        const char* fragment;
        const char* prefix;
    };
    const Case cases[] = {
        {"vertex stage", kBrokenVertex, kFragment, "cannot compile the test pass: "},
        {"fragment stage", kVertex, kBrokenFragment, "cannot compile the test pass: "},
        {"link", kVertex, kFragmentWithoutMain, "cannot link the test pass: "},
    };
    // The counters are not reset between cases, so each case has to end at zero for the next to
    // start from there.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_EQ(hostkit::buildProgram(c.vertex, c.fragment, "the test pass", error), 0u);
        // rfind with position 0 can match only at the start: 0 means the message begins with the
        // prefix, npos that it does not.
        EXPECT_EQ(error.rfind(c.prefix, 0), 0u) << error;
        EXPECT_GT(error.size(), std::string(c.prefix).size()) << "the driver's log follows: " << error;
        EXPECT_EQ(liveShaders, 0);
        EXPECT_EQ(livePrograms, 0);
        EXPECT_EQ(hostkit::glErrors(), "");
    }
}

}  // namespace
