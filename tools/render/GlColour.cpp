/*
 * Converts pictures between planar 8-bit YUV and RGBA by drawing one triangle per target with a
 * shader program, going in for decoded frames and out for the encoder. Each converter's init()
 * works out its matrix from the luma weights, makes its textures and framebuffers, and must
 * succeed before a frame is converted. The inward path uploads three planes and draws once into
 * the caller's texture. The outward path draws three planes, queues their copy into a pixel buffer
 * in start(), and hands over the bytes in finish(). A StateKeeper at the top of the init, convert
 * and start methods restores the caller's GL bindings on each way out.
 */
#include "tools/render/GlColour.h"

#include "tools/hostkit/GlProgram.h"

#include <cstring>

extern const unsigned char kColourVert[];
extern const unsigned char kYuvToRgbFrag[];
extern const unsigned char kRgbToYuvFrag[];

namespace render {

using hostkit::getInt;
using hostkit::gl;

namespace {

// Kr and Kb of a matrix; false for one not converted here.
bool lumaWeights(const std::string& matrix, float& kr, float& kb) {
    // Kg is not returned: callers take it as 1 - Kr - Kb, which is 0.7152 here.
    if (matrix == "bt709") {
        kr = 0.2126f;
        kb = 0.0722f;
        return true;
    }
    // Two tag names, one set of weights: both mean the BT.601 matrix.
    if (matrix == "smpte170m" || matrix == "bt470bg") {
        kr = 0.299f;
        kb = 0.114f;
        return true;
    }
    return false;
}

// Code values: limited range puts black at 16 and white at 235, chroma 128
// +- 112; full range uses all 256 codes.
float lumaZero(const ColourTags& c) { return c.range == "pc" ? 0.0f : 16.0f; }
// The distance from black to white, not the white code itself: 16 + 219 = 235 in limited range.
float lumaCodes(const ColourTags& c) { return c.range == "pc" ? 255.0f : 219.0f; }
// The full width of the chroma swing, 2 x 112 = 224 in limited range, for Cb and Cr values that
// run from -0.5 to 0.5.
float chromaCodes(const ColourTags& c) { return c.range == "pc" ? 255.0f : 224.0f; }

// What the conversions change, put back as it was when they are done.
class StateKeeper {
public:
    // The active unit is read in the initialiser list, before the loop below moves it; reading it
    // later would save the loop's last unit instead of the caller's.
    StateKeeper()
        : framebuffer_(getInt(GL_DRAW_FRAMEBUFFER_BINDING)), readFramebuffer_(getInt(GL_READ_FRAMEBUFFER_BINDING)),
          program_(getInt(GL_CURRENT_PROGRAM)), vertexArray_(getInt(GL_VERTEX_ARRAY_BINDING)),
          active_(getInt(GL_ACTIVE_TEXTURE)), unpack_(getInt(GL_UNPACK_ALIGNMENT)), pack_(getInt(GL_PACK_ALIGNMENT)),
          unpackBuffer_(getInt(GL_PIXEL_UNPACK_BUFFER_BINDING)), packBuffer_(getInt(GL_PIXEL_PACK_BUFFER_BINDING)) {
        gl.glGetIntegerv(GL_VIEWPORT, viewport_);
        for (int i = 0; i < 3; ++i) {
            gl.glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + i));
            textures_[i] = getInt(GL_TEXTURE_BINDING_2D);
        }
    }
    ~StateKeeper() {
        // Units 0 to 2 are the ones the conversions bind. A shader that samples from a fourth unit
        // needs a larger textures_ and longer loops here and in the constructor.
        for (int i = 0; i < 3; ++i) {
            gl.glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + i));
            gl.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(textures_[i]));
        }
        // Comes after the loop, which leaves unit 2 active.
        gl.glActiveTexture(static_cast<GLenum>(active_));
        gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(framebuffer_));
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer_));
        gl.glUseProgram(static_cast<GLuint>(program_));
        gl.glBindVertexArray(static_cast<GLuint>(vertexArray_));
        gl.glPixelStorei(GL_UNPACK_ALIGNMENT, unpack_);
        gl.glPixelStorei(GL_PACK_ALIGNMENT, pack_);
        gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer_));
        gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer_));
        gl.glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
    }
    StateKeeper(const StateKeeper&) = delete;
    StateKeeper& operator=(const StateKeeper&) = delete;

private:
    GLint framebuffer_, readFramebuffer_, program_, vertexArray_, active_, unpack_, pack_, unpackBuffer_, packBuffer_;
    GLint viewport_[4] = {0, 0, 0, 0};
    GLint textures_[3] = {0, 0, 0};
};

// A one-channel 8-bit texture, sampled texel by texel.
GLuint planeTexture(int width, int height) {
    // Leaves the new texture bound to the active unit, so callers hold a StateKeeper.
    GLuint texture = 0;
    gl.glGenTextures(1, &texture);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    // The default minifying filter expects mipmaps, and a texture with one level would then count
    // as incomplete and not sample properly.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

// Wraps a texture as a draw target. The answer is 0 when the driver finds the framebuffer
// incomplete, with the object already deleted; either way the draw binding has changed.
GLuint framebufferOf(GLuint texture) {
    GLuint framebuffer = 0;
    gl.glGenFramebuffers(1, &framebuffer);
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    gl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const bool complete = gl.glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (!complete) gl.glDeleteFramebuffers(1, &framebuffer);
    return complete ? framebuffer : 0;
}

void deleteTextures(GLuint* textures, int count) {
    gl.glDeleteTextures(count, textures);
    // Cleared names let destroy() run again, from init() or the destructor, without deleting a
    // name that GL may have handed out anew.
    for (int i = 0; i < count; ++i) textures[i] = 0;
}

}  // namespace

// The range is checked here because lumaZero() and its neighbours treat anything but "pc" as
// limited. The weights themselves are thrown away.
bool planesConvertible(const ColourTags& colour) {
    float kr = 0, kb = 0;
    return lumaWeights(colour.matrix, kr, kb) && (colour.range == "tv" || colour.range == "pc");
}

bool GlColourPrograms::init(const unsigned char* fragment, PixelLayout layout, const ColourTags& colour, float& kr,
                            float& kb, std::string& error) {
    destroy();
    if (layout == PixelLayout::Rgba || !lumaWeights(colour.matrix, kr, kb)) {
        error = "no GL conversion for the matrix " + colour.matrix;
        return false;
    }
    program_ = hostkit::buildProgram(reinterpret_cast<const char*>(kColourVert),
                                     reinterpret_cast<const char*>(fragment), "the colour conversion", error);
    if (!program_) return false;
    gl.glGenVertexArrays(1, &vertexArray_);
    return true;
}

void GlColourPrograms::destroy() {
    hostkit::deleteProgram(program_);
    if (vertexArray_) gl.glDeleteVertexArrays(1, &vertexArray_);
    vertexArray_ = 0;
}

// The caller makes the program current and sets its uniforms first. No vertex attributes are set
// up, but a core profile still wants a vertex array bound to draw.
void GlColourPrograms::draw(GLuint framebuffer, int width, int height) const {
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    gl.glViewport(0, 0, width, height);
    gl.glBindVertexArray(vertexArray_);
    gl.glDrawArrays(GL_TRIANGLES, 0, 3);
}

bool YuvToRgb::init(PixelLayout layout, int width, int height, const ColourTags& colour, std::string& error) {
    destroy();
    StateKeeper keep;
    float kr = 0, kb = 0;
    if (!program_.init(kYuvToRgbFrag, layout, colour, kr, kb, error)) return false;
    layout_ = layout;
    width_ = width;
    height_ = height;
    int w[3], h[3];
    planeSizes(layout, width, height, w, h);
    for (int i = 0; i < 3; ++i) planes_[i] = planeTexture(w[i], h[i]);
    // Left without an attachment: convert() attaches the target it is given each time.
    gl.glGenFramebuffers(1, &framebuffer_);
    // R' = Y' + 2(1 - Kr) Cr, B' = Y' + 2(1 - Kb) Cb, G' from Y' = Kr R' + Kg G' + Kb B'.
    const float kg = 1.0f - kr - kb;
    // For BT.709, rv is 2 x (1 - 0.2126) = 1.5748 and bu is 2 x (1 - 0.0722) = 1.8556.
    const float rv = 2.0f * (1.0f - kr), bu = 2.0f * (1.0f - kb);
    // The columns are what Y', Cb and Cr add to R, G and B. For BT.709 the green row comes to 1,
    // -0.1873, -0.4681.
    const float toRgb[9] = {1.0f, 1.0f, 1.0f, 0.0f, -kb * bu / kg, bu, rv, -kr * rv / kg, 0.0f};  // by columns
    gl.glUseProgram(program_.program());
    // Sampler uniforms hold unit numbers; these match the order in which convert() binds planes_.
    gl.glUniform1i(program_.at("planeY"), 0);
    gl.glUniform1i(program_.at("planeU"), 1);
    gl.glUniform1i(program_.at("planeV"), 2);
    gl.glUniform1i(program_.at("height"), height);
    const int shift = layout == PixelLayout::Yuv420 ? 1 : 0;
    gl.glUniform2i(program_.at("chromaShift"), shift, shift);
    gl.glUniform2f(program_.at("lumaRange"), lumaZero(colour), lumaCodes(colour));
    gl.glUniform1f(program_.at("chromaScale"), chromaCodes(colour));
    gl.glUniformMatrix3fv(program_.at("toRgb"), 1, GL_FALSE, toRgb);
    if (const std::string e = hostkit::glErrors(); !e.empty()) {
        error = "cannot set up the colour conversion: " + e;
        return false;
    }
    return true;
}

bool YuvToRgb::convert(const uint8_t* planes, GLuint target) {
    if (!program_.program() || !target) return false;
    StateKeeper keep;
    int w[3], h[3];
    planeSizes(layout_, width_, height_, w, h);
    // With an unpack buffer bound, GL would read the planes pointer as an offset into that buffer.
    gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    // The rows are packed without padding. Under the default alignment of 4, a plane 5 wide would
    // be read as 8 bytes per row.
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int i = 0; i < 3; ++i) {
        gl.glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + i));
        gl.glBindTexture(GL_TEXTURE_2D, planes_[i]);
        gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w[i], h[i], GL_RED, GL_UNSIGNED_BYTE, planes);
        // The planes lie one after another: a 4 x 2 luma plane with 2 x 1 chroma planes puts them
        // at offsets 0, 8 and 10.
        planes += static_cast<size_t>(w[i]) * static_cast<size_t>(h[i]);
    }
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer_);
    gl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    gl.glUseProgram(program_.program());
    program_.draw(framebuffer_, width_, height_);
    return true;
}

void YuvToRgb::destroy() {
    program_.destroy();
    if (planes_[0]) deleteTextures(planes_, 3);
    if (framebuffer_) gl.glDeleteFramebuffers(1, &framebuffer_);
    framebuffer_ = 0;
}

bool RgbToYuv::init(PixelLayout layout, int width, int height, int encodedW, int encodedH, const ColourTags& colour,
                    std::string& error) {
    destroy();
    StateKeeper keep;
    float kr = 0, kb = 0;
    if (!program_.init(kRgbToYuvFrag, layout, colour, kr, kb, error)) return false;
    width_ = width;
    height_ = height;
    // The planes take the encoded size, while the shader is told the picture's own size through
    // height and last.
    planeSizes(layout, encodedW, encodedH, planeW_, planeH_);
    bytes_ = 0;
    for (int i = 0; i < 3; ++i) {
        planes_[i] = planeTexture(planeW_[i], planeH_[i]);
        framebuffers_[i] = framebufferOf(planes_[i]);
        if (!framebuffers_[i]) {
            error = "cannot make a " + std::to_string(planeW_[i]) + "x" + std::to_string(planeH_[i]) + " framebuffer";
            destroy();
            return false;
        }
        bytes_ += static_cast<size_t>(planeW_[i]) * static_cast<size_t>(planeH_[i]);
    }
    // Y' = Kr R' + Kg G' + Kb B', Cb = (B' - Y') / 2(1 - Kb), Cr = (R' - Y') / 2(1 - Kr).
    const float kg = 1.0f - kr - kb;
    const float y[3] = {kr, kg, kb};
    for (int c = 0; c < 3; ++c) {
        weights_[0][c] = y[c];
        // Row 1 is Cb and row 2 is Cr. For BT.709 Cb is -0.1146, -0.3854, 0.5: each chroma row
        // sums to 0, so grey gives no chroma.
        weights_[1][c] = ((c == 2 ? 1.0f : 0.0f) - y[c]) / (2.0f * (1.0f - kb));
        weights_[2][c] = ((c == 0 ? 1.0f : 0.0f) - y[c]) / (2.0f * (1.0f - kr));
    }
    // Each pair is the code for zero and the number of codes per unit; chroma is centred on 128 in
    // both ranges.
    codes_[0][0] = lumaZero(colour);
    codes_[0][1] = lumaCodes(colour);
    codes_[1][0] = codes_[2][0] = 128.0f;
    codes_[1][1] = codes_[2][1] = chromaCodes(colour);
    gl.glGenBuffers(1, &buffer_);
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer_);
    gl.glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(bytes_), nullptr, GL_STREAM_READ);
    gl.glUseProgram(program_.program());
    gl.glUniform1i(program_.at("picture"), 0);
    gl.glUniform1i(program_.at("height"), height);
    gl.glUniform2i(program_.at("last"), width - 1, height - 1);
    if (const std::string e = hostkit::glErrors(); !e.empty()) {
        error = "cannot set up the colour conversion: " + e;
        destroy();
        return false;
    }
    return true;
}

// One frame may be in flight, since there is one pixel buffer: a second start() before finish() is
// refused rather than overwriting the first.
bool RgbToYuv::start(GLuint source) {
    if (!program_.program() || pending_) return false;
    StateKeeper keep;
    gl.glUseProgram(program_.program());
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, source);
    // With a pack buffer bound, glReadPixels takes its pointer as an offset into the buffer and
    // need not wait for the drawing to end.
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer_);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    size_t offset = 0;
    for (int i = 0; i < 3; ++i) {
        // A plane narrower than the luma plane has half its resolution, so each of its texels
        // covers 2 x 2 pixels of the picture.
        const int block = planeW_[i] < planeW_[0] ? 2 : 1;
        gl.glUniform2i(program_.at("block"), block, block);
        gl.glUniform3fv(program_.at("weights"), 1, weights_[i]);
        gl.glUniform2fv(program_.at("codes"), 1, codes_[i]);
        program_.draw(framebuffers_[i], planeW_[i], planeH_[i]);
        // draw() binds the draw framebuffer alone, and glReadPixels reads from the read
        // framebuffer.
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers_[i]);
        gl.glReadPixels(0, 0, planeW_[i], planeH_[i], GL_RED, GL_UNSIGNED_BYTE, reinterpret_cast<void*>(offset));
        offset += static_cast<size_t>(planeW_[i]) * static_cast<size_t>(planeH_[i]);
    }
    pending_ = true;
    return true;
}

bool RgbToYuv::finish(uint8_t* out) {
    if (!pending_) return false;
    // Cleared before the mapping is tried, so a failed read gives up that frame and the next
    // start() is still accepted.
    pending_ = false;
    const GLint previous = getInt(GL_PIXEL_PACK_BUFFER_BINDING);
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer_);
    const void* mapped = gl.glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes_), GL_MAP_READ_BIT);
    if (mapped) std::memcpy(out, mapped, bytes_);
    // GL answers false when the buffer's contents were lost while mapped, in which case the bytes
    // already copied to out do not count.
    const bool unmapped = mapped && gl.glUnmapBuffer(GL_PIXEL_PACK_BUFFER) == GL_TRUE;
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(previous));
    return unmapped;
}

void RgbToYuv::destroy() {
    program_.destroy();
    for (GLuint& framebuffer : framebuffers_) {
        if (framebuffer) gl.glDeleteFramebuffers(1, &framebuffer);
        framebuffer = 0;
    }
    if (planes_[0]) deleteTextures(planes_, 3);
    if (buffer_) gl.glDeleteBuffers(1, &buffer_);
    buffer_ = 0;
    pending_ = false;
}

}  // namespace render
