/*
 * Sets the GL bindings that a frame's passes need and clears them again at the end. beginFrame()
 * records the host's framebuffer, bindTexture() notes the units used, and endFrame() reads those
 * notes to unbind them. Passes therefore bind textures through bindTexture(), or cover their units
 * with unbindAtEnd(), for the cleanup to reach them.
 */
#include "fx/RenderState.h"

namespace fx {

bool RenderState::createVertexArray() {
    if (vertexArray == 0) gl.glGenVertexArrays(1, &vertexArray);
    return vertexArray != 0;
}

void RenderState::destroyVertexArray() {
    if (vertexArray != 0) gl.glDeleteVertexArrays(1, &vertexArray);
    vertexArray = 0;
}

void RenderState::beginFrame(GLuint hostFbo) {
    hostFramebuffer = hostFbo;
    highestUnit = -1;
    blending = false;
}

void RenderState::bindTarget(const RenderTarget& target) const {
    gl.glBindFramebuffer(glc::FRAMEBUFFER, target.framebuffer);
    gl.glViewport(0, 0, target.color.width, target.color.height);
}

void RenderState::bindTarget(const DualRenderTarget& target) const {
    gl.glBindFramebuffer(glc::FRAMEBUFFER, target.framebuffer);
    gl.glViewport(0, 0, target.color0.width, target.color0.height);
}

void RenderState::bindTexture(int32_t unit, GLuint name, GLenum target) {
    gl.glActiveTexture(glc::TEXTURE0 + static_cast<GLenum>(unit));
    gl.glBindTexture(target, name);
    // A unit holds separate bindings for 2D and 2D array textures, so array use is noted on its
    // own. The range check keeps the shift inside the 32-bit mask.
    if (target == glc::TEXTURE_2D_ARRAY && unit >= 0 && unit < 32) arrayUnits |= 1u << unit;
    if (unit > highestUnit) highestUnit = unit;
}

void RenderState::drawFullscreen() const {
    // A core profile needs a vertex array bound for any draw, even one that reads no vertex
    // buffers.
    gl.glBindVertexArray(vertexArray);
    gl.glDrawArrays(glc::TRIANGLES, 0, 3);
}

void RenderState::drawTriangles(GLuint vertexArrayName, GLsizei count) const {
    gl.glBindVertexArray(vertexArrayName);
    gl.glDrawArrays(glc::TRIANGLES, 0, count);
}

void RenderState::bindOutput(int32_t width, int32_t height) const {
    gl.glBindFramebuffer(glc::FRAMEBUFFER, hostFramebuffer);
    gl.glViewport(0, 0, width, height);
}

void RenderState::endFrame() {
    gl.glDisable(glc::BLEND);
    gl.glBlendEquation(glc::FUNC_ADD);
    gl.glBlendFunc(glc::ONE, glc::ZERO);
    blending = false;
    // With highestUnit at 2 this clears units 2, 1 and 0; at -1 it does nothing.
    for (int32_t unit = highestUnit; unit >= 0; --unit) {
        gl.glActiveTexture(glc::TEXTURE0 + static_cast<GLenum>(unit));
        gl.glBindTexture(glc::TEXTURE_2D, 0);
        if (unit < 32 && (arrayUnits & (1u << unit))) gl.glBindTexture(glc::TEXTURE_2D_ARRAY, 0);
    }
    arrayUnits = 0;
    gl.glActiveTexture(glc::TEXTURE0);
    highestUnit = -1;
    gl.glUseProgram(0);
    gl.glBindVertexArray(0);
    gl.glBindBuffer(glc::ARRAY_BUFFER, 0);
    gl.glBindFramebuffer(glc::FRAMEBUFFER, hostFramebuffer);
}

namespace {
void enableBlend(GLenum srcRgb, GLenum dstRgb, GLenum srcAlpha, GLenum dstAlpha) {
    gl.glEnable(glc::BLEND);
    gl.glBlendEquation(glc::FUNC_ADD);
    gl.glBlendFuncSeparate(srcRgb, dstRgb, srcAlpha, dstAlpha);
}
}  // namespace

void RenderState::blendPremultiplied() {
    enableBlend(glc::ONE, glc::ONE_MINUS_SRC_ALPHA, glc::ONE, glc::ONE_MINUS_SRC_ALPHA);
    blending = true;
}

void RenderState::blendAdditive() {
    // Colours are summed while the target keeps its alpha: source alpha is weighted by zero,
    // destination alpha by one.
    enableBlend(glc::ONE, glc::ONE, glc::ZERO, glc::ONE);
    blending = true;
}

void RenderState::blendScreen() {
    // Colour becomes s + d * (1 - s), so 0.5 over 0.5 gives 0.75 and inputs from 0 to 1 stay in
    // that range.
    enableBlend(glc::ONE, glc::ONE_MINUS_SRC_COLOR, glc::ONE, glc::ONE_MINUS_SRC_ALPHA);
    blending = true;
}

void RenderState::blendOff() {
    if (blending) gl.glDisable(glc::BLEND);
    blending = false;
}

}  // namespace fx
