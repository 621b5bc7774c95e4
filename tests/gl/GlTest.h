// Shared pieces of the GL infrastructure tests: a fixture that makes the
// headless context current and loads fx::gl, owners that release fx GL objects
// when a test ends (also after a failed ASSERT), and a full-screen draw of one
// fragment source into a small float target.
#pragma once

#include "fx/GlApi.h"
#include "fx/RenderState.h"
#include "fx/RenderTarget.h"
#include "fx/ShaderProgram.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace gltest {

class GlTest : public ::testing::Test {
protected:
    // Context current, fx::gl loaded, no GL error pending.
    void SetUp() override;
    // A test leaves no GL error behind.
    void TearDown() override;
};

// Releases the object's GL names when it goes out of scope, so the debug
// assertions of the fx destructors hold whatever path the test takes.
template <class T>
struct Scoped : T {
    ~Scoped() { this->destroy(); }
};

struct ScopedRenderState : fx::RenderState {
    ~ScopedRenderState() { destroyVertexArray(); }
};

// Builds `fragment` with the full-screen vertex stage (`library` pasted at
// the include marker), draws it once into a fresh width x height RGBA32F
// target and returns the texels (RGBA, bottom row first). `setUniforms` runs
// with the program current. Empty (and a test failure) when the build fails.
std::vector<float> renderFragment(const std::string& fragment, int width, int height,
                                  const std::function<void(fx::ShaderProgram&)>& setUniforms = {},
                                  const char* library = nullptr);

// Texels of level `level` of a 2D texture as floats, RGBA, bottom row first.
std::vector<float> readTexture(GLuint texture, int width, int height, int level = 0);

GLint getInt(GLenum name);
// A texture parameter of a 2D texture (binding on the active unit restored).
GLint textureParameter(GLuint texture, GLenum name);
// A parameter of one level of a 2D or 2D array texture (binding restored).
GLint levelParameter(GLenum target, GLuint texture, int level, GLenum name);

}  // namespace gltest
