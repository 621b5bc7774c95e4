// The two yardsticks the benchmark draws itself, in the same context and on
// the same input and framebuffer as the effect: a passthrough copy (one input
// sample per output pixel) and a textbook one-pass dither (per output pixel a
// 3x3 average of the input around its cell centre, a 4x4 Bayer threshold and
// four palette levels, on the grid of the default "Resolution").
#pragma once

#include "fx/ShaderProgram.h"
#include "tools/hostkit/GlUtil.h"

#include <string>

namespace bench {

enum class Baseline { PassthroughCopy, TextbookDither };

// The fragment source of a baseline, as compiled (also quoted in the report).
const char* baselineSource(Baseline which);

class BaselinePrograms {
public:
    BaselinePrograms() = default;
    ~BaselinePrograms() { destroy(); }
    BaselinePrograms(const BaselinePrograms&) = delete;
    BaselinePrograms& operator=(const BaselinePrograms&) = delete;

    bool create(std::string& error);
    void destroy();

    // One frame of `which` from `texture` into `fbo` (width x height), GL
    // state put back as found; the caller bounds it with glFinish.
    void draw(Baseline which, GLuint texture, GLuint fbo, int width, int height) const;

private:
    fx::ShaderProgram passthrough_;
    fx::ShaderProgram textbook_;
    GLuint vertexArray_ = 0;
    GLint textbookGrid_ = -1;
};

}  // namespace bench
