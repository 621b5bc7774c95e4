// ShaderProgram on a real context: building, the program's library and the
// full-screen vertex stage, failure reporting, the uniform location cache and
// the by-name setters. Slots of fx::gl are wrapped to see
// which GL calls the builder makes and which objects it hands out and frees.
#include "tests/gl/GlTest.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using hostkit::gl;
using gltest::getInt;
using gltest::Scoped;

constexpr const char* kSolid = R"(#version 410 core
out vec4 fragColor;
void main() { fragColor = vec4(1.0, 0.5, 0.25, 1.0); }
)";

// The driver's entry points while a test runs with wrapped slots.
fx::GlFunctions real;

// What went through the wrapped slots, in order.
struct Calls {
    int getUniformLocation = 0;
    int uniform1i = 0;
    int uniform1f = 0;
    int uniform2f = 0;
    int uniform1fv = 0;
    int uniform3fv = 0;
    std::vector<std::pair<std::string, GLuint>> objects;  // ("createShader", name), ...

    std::vector<GLuint> names(const char* op) const {
        std::vector<GLuint> out;
        for (const auto& [what, name] : objects)
            if (what == op) out.push_back(name);
        std::sort(out.begin(), out.end());
        return out;
    }
    int uniformSets() const { return uniform1i + uniform1f + uniform2f + uniform1fv + uniform3fv; }
};
Calls calls;

GLint wrapGetUniformLocation(GLuint program, const GLchar* name) {
    ++calls.getUniformLocation;
    return real.glGetUniformLocation(program, name);
}
void wrapUniform1i(GLint location, GLint v) {
    ++calls.uniform1i;
    real.glUniform1i(location, v);
}
void wrapUniform1f(GLint location, GLfloat v) {
    ++calls.uniform1f;
    real.glUniform1f(location, v);
}
void wrapUniform2f(GLint location, GLfloat x, GLfloat y) {
    ++calls.uniform2f;
    real.glUniform2f(location, x, y);
}
void wrapUniform1fv(GLint location, GLsizei count, const GLfloat* v) {
    ++calls.uniform1fv;
    real.glUniform1fv(location, count, v);
}
void wrapUniform3fv(GLint location, GLsizei count, const GLfloat* v) {
    ++calls.uniform3fv;
    real.glUniform3fv(location, count, v);
}
GLuint wrapCreateShader(GLenum stage) {
    const GLuint name = real.glCreateShader(stage);
    calls.objects.emplace_back("createShader", name);
    return name;
}
void wrapDeleteShader(GLuint name) {
    calls.objects.emplace_back("deleteShader", name);
    real.glDeleteShader(name);
}
GLuint wrapCreateProgram() {
    const GLuint name = real.glCreateProgram();
    calls.objects.emplace_back("createProgram", name);
    return name;
}
void wrapDeleteProgram(GLuint name) {
    calls.objects.emplace_back("deleteProgram", name);
    real.glDeleteProgram(name);
}

class ShaderProgramTest : public gltest::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        if (HasFatalFailure()) return;
        real = fx::gl;
        calls = Calls{};
        fx::gl.glGetUniformLocation = &wrapGetUniformLocation;
        fx::gl.glUniform1i = &wrapUniform1i;
        fx::gl.glUniform1f = &wrapUniform1f;
        fx::gl.glUniform2f = &wrapUniform2f;
        fx::gl.glUniform1fv = &wrapUniform1fv;
        fx::gl.glUniform3fv = &wrapUniform3fv;
        fx::gl.glCreateShader = &wrapCreateShader;
        fx::gl.glDeleteShader = &wrapDeleteShader;
        fx::gl.glCreateProgram = &wrapCreateProgram;
        fx::gl.glDeleteProgram = &wrapDeleteProgram;
        wrapped = true;
    }
    void TearDown() override {
        if (wrapped) fx::gl = real;
        GlTest::TearDown();
    }

private:
    bool wrapped = false;
};

TEST_F(ShaderProgramTest, BuildUseAndDestroy) {
    Scoped<fx::ShaderProgram> program;
    ASSERT_TRUE(program.build(kSolid, "solid"));
    const GLuint first = program.id;
    EXPECT_NE(first, 0u);
    EXPECT_TRUE(gl.glIsProgram(first));
    EXPECT_EQ(program.log, "");

    // Both stages are compiled, and freed again once the program is linked.
    const std::vector<GLuint> shaders = calls.names("createShader");
    ASSERT_EQ(shaders.size(), 2u);
    EXPECT_EQ(calls.names("deleteShader"), shaders);
    for (GLuint s : shaders) EXPECT_FALSE(gl.glIsShader(s)) << "shader " << s;

    // fragColor is colour output 0 even when another output is declared first.
    Scoped<fx::ShaderProgram> twoOutputs;
    ASSERT_TRUE(twoOutputs.build(R"(#version 410 core
out vec4 other;
out vec4 fragColor;
void main() { other = vec4(0.0); fragColor = vec4(1.0); }
)",
                                 "two_outputs"));
    EXPECT_EQ(gl.glGetFragDataLocation(twoOutputs.id, "fragColor"), 0);

    program.use();
    EXPECT_EQ(getInt(GL_CURRENT_PROGRAM), static_cast<GLint>(first));

    // A rebuild frees the old program before it compiles anything.
    calls.objects.clear();
    ASSERT_TRUE(program.build(kSolid, "solid"));
    ASSERT_FALSE(calls.objects.empty());
    EXPECT_EQ(calls.objects.front(), std::make_pair(std::string("deleteProgram"), first));

    // use() with no program leaves no program current.
    program.use();
    program.destroy();
    EXPECT_EQ(program.id, 0u);
    program.use();
    EXPECT_EQ(getInt(GL_CURRENT_PROGRAM), 0);
    EXPECT_EQ(calls.names("deleteProgram").size(), 2u);
}

TEST_F(ShaderProgramTest, UniformLocationsAreCachedPerBuild) {
    // Never built: every name is -1, and GL is not asked.
    Scoped<fx::ShaderProgram> program;
    EXPECT_EQ(program.uniformLocation("uA"), -1);
    EXPECT_EQ(calls.getUniformLocation, 0);

    // The -1 cached above goes with the build.
    ASSERT_TRUE(program.build(R"(#version 410 core
uniform float uA;
out vec4 fragColor;
void main() { fragColor = vec4(uA); }
)",
                              "cache_a"));
    const GLint a = program.uniformLocation("uA");
    EXPECT_GE(a, 0);
    EXPECT_EQ(calls.getUniformLocation, 1);
    const std::string sameName = "uA";  // another buffer: names compare by content
    EXPECT_EQ(program.uniformLocation(sameName.c_str()), a);
    EXPECT_EQ(calls.getUniformLocation, 1);

    EXPECT_EQ(program.uniformLocation("uB"), -1);
    EXPECT_EQ(calls.getUniformLocation, 2);
    EXPECT_EQ(program.uniformLocation("uB"), -1);  // a miss is cached too
    EXPECT_EQ(calls.getUniformLocation, 2);

    // A rebuild starts from an empty cache: uB, cached as missing, now exists.
    ASSERT_TRUE(program.build(R"(#version 410 core
uniform float uA;
uniform float uB;
out vec4 fragColor;
void main() { fragColor = vec4(uA, uB, 0.0, 1.0); }
)",
                              "cache_ab"));
    EXPECT_GE(program.uniformLocation("uB"), 0);
    EXPECT_GE(program.uniformLocation("uA"), 0);
    EXPECT_EQ(calls.getUniformLocation, 4);

    // destroy empties it as well; without a program GL is not asked.
    program.destroy();
    EXPECT_EQ(program.uniformLocation("uA"), -1);
    EXPECT_EQ(calls.getUniformLocation, 4);
}

TEST_F(ShaderProgramTest, SettersReachTheirUniformsAndSkipMissingOnes) {
    // One texel per group of uniforms; int(gl_FragCoord.x) picks the texel.
    const char* source = R"(#version 410 core
uniform int uI;
uniform float uF;
uniform vec2 uV;
uniform float uArr[3];
uniform vec3 uV3[2];
out vec4 fragColor;
void main()
{
    int x = int(gl_FragCoord.x);
    if (x == 0) fragColor = vec4(float(uI), uF, uV);
    else if (x == 1) fragColor = vec4(uArr[0], uArr[1], uArr[2], 0.0);
    else if (x == 2) fragColor = vec4(uV3[0], 0.0);
    else fragColor = vec4(uV3[1], 0.0);
}
)";
    const float array[3] = {0.5f, -2.0f, 8.0f};
    const float vectors[6] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
    int setsForMissingNames = -1;
    const std::vector<float> texels = gltest::renderFragment(source, 4, 1, [&](fx::ShaderProgram& program) {
        program.setInt("uMissingI", 1);
        program.setFloat("uMissingF", 1.0f);
        program.setVec2("uMissingV", 1.0f, 1.0f);
        program.setFloatArray("uMissingArr", 3, array);
        program.setVec3Array("uMissingV3", 2, vectors);
        setsForMissingNames = calls.uniformSets();

        program.setInt("uI", 7);
        program.setFloat("uF", 0.25f);
        program.setVec2("uV", -1.5f, 3.0f);
        program.setFloatArray("uArr", 2, array);  // the count is honoured: uArr[2] stays 0
        program.setVec3Array("uV3", 2, vectors);
    });
    EXPECT_EQ(setsForMissingNames, 0);
    EXPECT_EQ(calls.uniform1i, 1);
    EXPECT_EQ(calls.uniform1f, 1);
    EXPECT_EQ(calls.uniform2f, 1);
    EXPECT_EQ(calls.uniform1fv, 1);
    EXPECT_EQ(calls.uniform3fv, 1);

    const std::vector<float> expected = {7.0f, 0.25f, -1.5f, 3.0f,  //
                                         0.5f, -2.0f, 0.0f,  0.0f,  //
                                         1.0f, 2.0f,  3.0f,  0.0f,  //
                                         4.0f, 5.0f,  6.0f,  0.0f};
    EXPECT_EQ(texels, expected);
}

// Builds that fail at each step, with the message and log they must give and
// the objects a one-call build creates on the way.
struct FailureCase {
    const char* what;
    const char* fragment;
    const char* vertex;
    const char* name;
    std::string message;  // expected stderr with "%s" for the log
    const char* logMentions;
    size_t shaders;
    size_t programs;
};

std::vector<FailureCase> failureCases() {
    const char* badFragment = R"(#version 410 core
out vec4 fragColor;
void main() { fragColor = vec4(undeclaredColour); }
)";
    const char* badVertex = R"(#version 410 core
void main() { gl_Position = undeclaredPosition; }
)";
    // Compiles, but the function has no body anywhere: only linking fails.
    const char* unlinkable = R"(#version 410 core
out vec4 fragColor;
vec4 missingColour();
void main() { fragColor = missingColour(); }
)";
    return {
        {"fragment stage", badFragment, nullptr, "bad_fragment", "[Tarvix] shader bad_fragment failed:\n%s\n",
         "undeclaredColour", 2, 0},
        {"vertex stage", kSolid, badVertex, "bad_vertex", "[Tarvix] shader bad_vertex failed:\n%s\n",
         "undeclaredPosition", 1, 0},
        {"link", unlinkable, nullptr, "unlinkable", "[Tarvix] link unlinkable failed:\n%s\n", "missingColour", 2, 1},
        {"null name, compile", badFragment, nullptr, nullptr, "[Tarvix] shader ? failed:\n%s\n", "undeclaredColour", 2,
         0},
        {"null name, link", unlinkable, nullptr, nullptr, "[Tarvix] link ? failed:\n%s\n", "missingColour", 2, 1},
    };
}

// In one call, and in the two steps a background compile uses (start(), then
// finish() once the driver is done): the same messages and logs, and every
// object created is deleted.
TEST_F(ShaderProgramTest, FailedBuildReportsAndLeavesNothingBehind) {
    for (const bool twoSteps : {false, true}) {
        for (const FailureCase& c : failureCases()) {
            SCOPED_TRACE(std::string(c.what) + (twoSteps ? ", two steps" : ", one call"));
            calls.objects.clear();
            Scoped<fx::ShaderProgram> program;
            testing::internal::CaptureStderr();
            bool built = false;
            if (twoSteps) {
                EXPECT_TRUE(program.start(c.fragment, c.name, c.vertex));
                EXPECT_TRUE(program.pending());
                built = program.finish();  // waits for the driver if need be
            } else {
                built = program.build(c.fragment, c.name, c.vertex);
            }
            const std::string stderrText = testing::internal::GetCapturedStderr();

            EXPECT_FALSE(built);
            EXPECT_FALSE(program.pending());
            EXPECT_EQ(program.id, 0u);
            EXPECT_NE(program.log.find(c.logMentions), std::string::npos) << program.log;
            std::string expected = c.message;
            expected.replace(expected.find("%s"), 2, program.log);
            EXPECT_EQ(stderrText, expected);

            // Two steps create everything before anything can fail.
            const std::vector<GLuint> shaders = calls.names("createShader");
            const std::vector<GLuint> programs = calls.names("createProgram");
            EXPECT_EQ(shaders.size(), twoSteps ? 2u : c.shaders);
            EXPECT_EQ(programs.size(), twoSteps ? 1u : c.programs);
            EXPECT_EQ(calls.names("deleteShader"), shaders);
            EXPECT_EQ(calls.names("deleteProgram"), programs);
            for (GLuint s : shaders) EXPECT_FALSE(gl.glIsShader(s)) << "shader " << s;
            for (GLuint p : programs) EXPECT_FALSE(gl.glIsProgram(p)) << "program " << p;
        }
    }
}

TEST_F(ShaderProgramTest, TwoStepBuildSucceedsAsBuildDoes) {
    Scoped<fx::ShaderProgram> program;
    calls.objects.clear();
    ASSERT_TRUE(program.start(kSolid, "solid"));
    EXPECT_TRUE(program.finish());
    EXPECT_FALSE(program.pending());
    EXPECT_TRUE(gl.glIsProgram(program.id));
    for (GLuint s : calls.names("createShader")) EXPECT_FALSE(gl.glIsShader(s)) << "shader " << s;
    EXPECT_EQ(hostkit::glErrors(), "");
}

TEST_F(ShaderProgramTest, FailedRebuildLeavesAnEmptyProgramWithItsLog) {
    Scoped<fx::ShaderProgram> program;
    ASSERT_TRUE(program.build(kSolid, "solid"));
    const GLuint first = program.id;

    testing::internal::CaptureStderr();
    EXPECT_FALSE(program.build("#version 410 core\nvoid main() { broken }\n", "broken"));
    testing::internal::GetCapturedStderr();
    // The old program went before the new one was tried.
    EXPECT_EQ(program.id, 0u);
    EXPECT_EQ(calls.names("deleteProgram"), std::vector<GLuint>{first});
    EXPECT_FALSE(gl.glIsProgram(first));

    const std::string log = program.log;
    EXPECT_FALSE(log.empty());
    program.destroy();
    EXPECT_EQ(program.log, log);  // destroy keeps the failure text

    ASSERT_TRUE(program.build(kSolid, "solid"));
    EXPECT_EQ(program.log, "");  // a build starts with an empty log
}

TEST_F(ShaderProgramTest, GivenVertexSourceReplacesTheFullscreenStage) {
    // The given stage draws the same triangle but hands a constant vUV on.
    const char* vertex = R"(#version 410 core
out vec2 vUV;
void main()
{
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    vUV = vec2(0.25, 0.75);
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";
    Scoped<fx::ShaderProgram> program;
    ASSERT_TRUE(program.build(R"(#version 410 core
in vec2 vUV;
out vec4 fragColor;
void main() { fragColor = vec4(vUV, 0.0, 1.0); }
)",
                              "given_vertex", vertex));
    Scoped<fx::RenderTarget> target;
    ASSERT_TRUE(target.create(3, 2, GL_RGBA32F, GL_NEAREST, GL_CLAMP_TO_EDGE));
    gltest::ScopedRenderState state;
    ASSERT_TRUE(state.createVertexArray());
    state.beginFrame(0);
    state.bindTarget(target);
    program.use();
    state.drawFullscreen();
    const std::vector<float> texels = hostkit::readPixelsFloat(target.framebuffer, 0, 0, 3, 2);
    state.endFrame();
    ASSERT_EQ(texels.size(), 24u);
    for (size_t i = 0; i < texels.size(); i += 4) {
        EXPECT_EQ(texels[i], 0.25f);
        EXPECT_EQ(texels[i + 1], 0.75f);
    }
}

// The program's library is pasted into both stages, in one call and in two
// steps; without it the same texts do not build.
TEST_F(ShaderProgramTest, LibraryIsPastedIntoBothStages) {
    const char* library = R"(
vec2 libraryUv() { return vec2(0.25, 0.75); }
vec4 libraryColour(vec2 uv) { return vec4(uv, 0.5, 1.0); }
)";
    const char* vertex = R"(#version 410 core
//#include common
out vec2 vUV;
void main()
{
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    vUV = libraryUv();
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";
    const char* fragment = R"(#version 410 core
//#include common
in vec2 vUV;
out vec4 fragColor;
void main() { fragColor = libraryColour(vUV); }
)";
    Scoped<fx::RenderTarget> target;
    ASSERT_TRUE(target.create(2, 1, GL_RGBA32F, GL_NEAREST, GL_CLAMP_TO_EDGE));
    gltest::ScopedRenderState state;
    ASSERT_TRUE(state.createVertexArray());
    for (const bool twoSteps : {false, true}) {
        SCOPED_TRACE(twoSteps ? "two steps" : "one call");
        Scoped<fx::ShaderProgram> program;
        program.library = library;
        ASSERT_TRUE(twoSteps ? program.start(fragment, "with_library", vertex) && program.finish()
                             : program.build(fragment, "with_library", vertex))
            << program.log;
        state.beginFrame(0);
        state.bindTarget(target);
        program.use();
        state.drawFullscreen();
        const std::vector<float> texels = hostkit::readPixelsFloat(target.framebuffer, 0, 0, 2, 1);
        state.endFrame();
        EXPECT_EQ(texels, (std::vector<float>{0.25f, 0.75f, 0.5f, 1.0f, 0.25f, 0.75f, 0.5f, 1.0f}));
    }

    Scoped<fx::ShaderProgram> plain;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(plain.build(fragment, "without_library", vertex));
    const std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_NE(stderrText.find("[Tarvix] shader without_library failed:"), std::string::npos) << stderrText;
}

TEST_F(ShaderProgramTest, FullscreenVertexStageGivesPixelCentres) {
    const char* source = R"(#version 410 core
in vec2 vUV;
out vec4 fragColor;
void main() { fragColor = vec4(vUV, 0.0, 1.0); }
)";
    const int sizes[][2] = {{4, 3}, {1, 1}, {7, 2}};
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        const std::vector<float> texels = gltest::renderFragment(source, w, h);
        ASSERT_EQ(texels.size(), static_cast<size_t>(w * h * 4));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const float* t = &texels[static_cast<size_t>((y * w + x) * 4)];
                EXPECT_NEAR(t[0], (x + 0.5f) / static_cast<float>(w), 1e-6f) << "pixel " << x << "," << y;
                EXPECT_NEAR(t[1], (y + 0.5f) / static_cast<float>(h), 1e-6f) << "pixel " << x << "," << y;
            }
    }
}

}  // namespace
