// The per-instance pass state: the vertex array of the full-screen draw, the
// texture units and blending a frame has used, and what the host gets back at
// the frame's end. A plain value like the GL resources: its GL object goes
// only through createVertexArray() / destroyVertexArray().
#pragma once

#include "fx/GlApi.h"
#include "fx/RenderTarget.h"

#include <cassert>
#include <cstdint>

namespace fx {

class RenderState {
public:
    bool createVertexArray();
    void destroyVertexArray();
    void beginFrame(GLuint hostFbo);
    void bindTarget(const RenderTarget& target) const;
    void bindTarget(const DualRenderTarget& target) const;
    void bindTexture(int32_t unit, GLuint name, GLenum target);
    // The frame ends with units 0 to `unit` unbound, bound by it or not: a
    // frame that skips passes hands the host the same state as any other.
    void unbindAtEnd(int32_t unit) { highestUnit = unit > highestUnit ? unit : highestUnit; }
    void drawFullscreen() const;
    void drawTriangles(GLuint vertexArrayName, GLsizei count) const;
    void bindOutput(int32_t width, int32_t height) const;
    void endFrame();

    void blendPremultiplied();
    void blendAdditive();
    void blendScreen();
    void blendOff();

    GLuint vertexArray = 0;
    GLuint hostFramebuffer = 0;
    int32_t highestUnit = -1;
    uint32_t arrayUnits = 0;  // bit u: unit u holds a 2D array texture
    bool blending = false;

    ~RenderState() { assert(vertexArray == 0 && "RenderState released without destroyVertexArray()"); }
};

}  // namespace fx
