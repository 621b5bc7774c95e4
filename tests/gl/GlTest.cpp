/*
 * Prepares GL for a test and offers one-shot drawing and query helpers. renderFragment builds a
 * program, draws it into a float target and copies the texels out; when building, target or vertex
 * array fails it reports a test failure and returns an empty vector. The texture queries save the
 * active unit's binding through getInt, bind the texture they ask about, then put the saved name
 * back.
 */
#include "tests/gl/GlTest.h"

namespace gltest {

using hostkit::gl;

void GlTest::SetUp() {
    testsupport::glContext();
    // Needs the context made current above. A fatal failure in SetUp makes gtest skip the test
    // body.
    ASSERT_EQ(fx::loadGlFunctions(), 0) << "GlTest: fx::loadGlFunctions left entry points unresolved";
    ASSERT_EQ(hostkit::glErrors(), "") << "GlTest: GL error pending before the test";
}

void GlTest::TearDown() { EXPECT_EQ(hostkit::glErrors(), "") << "GlTest: GL error left behind by the test"; }

std::vector<float> renderFragment(const std::string& fragment, int width, int height,
                                  const std::function<void(fx::ShaderProgram&)>& setUniforms, const char* library) {
    Scoped<fx::ShaderProgram> program;
    program.library = library;
    if (!program.build(fragment.c_str(), "test_fragment")) {
        ADD_FAILURE() << "renderFragment: build failed:\n" << program.log;
        return {};
    }
    Scoped<fx::RenderTarget> target;
    if (!target.create(width, height, GL_RGBA32F, GL_NEAREST, GL_CLAMP_TO_EDGE)) {
        ADD_FAILURE() << "renderFragment: target creation failed";
        return {};
    }
    ScopedRenderState state;
    if (!state.createVertexArray()) {
        ADD_FAILURE() << "renderFragment: no vertex array";
        return {};
    }
    state.beginFrame(0);
    state.bindTarget(target);
    program.use();
    if (setUniforms) setUniforms(program);
    state.drawFullscreen();
    std::vector<float> texels = hostkit::readPixelsFloat(target.framebuffer, 0, 0, width, height);
    state.endFrame();
    return texels;
}

GLint getInt(GLenum name) {
    GLint v = 0;
    gl.glGetIntegerv(name, &v);
    return v;
}

std::vector<float> readTexture(GLuint texture, int width, int height, int level) {
    // Four floats a texel, so 4 x 2 gives 32. The size must be that of `level`, because GL writes
    // the whole level. The -1 fill shows up where GL wrote nothing.
    std::vector<float> texels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, -1.0f);
    const GLint saved = getInt(GL_TEXTURE_BINDING_2D);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    gl.glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_FLOAT, texels.data());
    gl.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(saved));
    return texels;
}

GLint textureParameter(GLuint texture, GLenum name) {
    const GLint saved = getInt(GL_TEXTURE_BINDING_2D);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    GLint v = 0;
    gl.glGetTexParameteriv(GL_TEXTURE_2D, name, &v);
    gl.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(saved));
    return v;
}

GLint levelParameter(GLenum target, GLuint texture, int level, GLenum name) {
    // 2D and array textures have separate bindings on a unit, so the one saved must match
    // `target`.
    const GLint saved = getInt(target == GL_TEXTURE_2D ? GL_TEXTURE_BINDING_2D : GL_TEXTURE_BINDING_2D_ARRAY);
    gl.glBindTexture(target, texture);
    GLint v = 0;
    gl.glGetTexLevelParameteriv(target, level, name, &v);
    gl.glBindTexture(target, static_cast<GLuint>(saved));
    return v;
}

}  // namespace gltest
