#include "tools/render/ToolColour.h"

#include "tools/render/GlColour.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace render {

namespace {

AVPixelFormat planeFormat(PixelLayout layout) {
    return layout == PixelLayout::Yuv444 ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
}

// The first row and the stride of each plane of a frame laid out as
// frameBytes() counts it: Y, then U and V.
template <class Byte>
void planePointers(PixelLayout layout, Byte* planes, int width, int height, Byte* rows[3], int strides[3]) {
    int w[3], h[3];
    planeSizes(layout, width, height, w, h);
    for (int i = 0; i < 3; ++i) {
        rows[i] = planes;
        strides[i] = w[i];
        planes += static_cast<size_t>(w[i]) * static_cast<size_t>(h[i]);
    }
}

// libswscale's vector code reads and writes whole vectors, past the end of a
// row whose bytes are not a multiple of the vector's: rows of such sizes go
// through staging rows of its own, padded to this, with a spare row after.
constexpr int kRowAlign = 64;

int alignedRow(int bytes) { return (bytes + kRowAlign - 1) / kRowAlign * kRowAlign; }

// Rows of `bytes` each, from `from` with stride `fromStride` to `to` with
// stride `toStride` (either may be negative).
void copyRows(const uint8_t* from, int fromStride, uint8_t* to, int toStride, int bytes, int rows) {
    for (int y = 0; y < rows; ++y)
        std::memcpy(to + static_cast<std::ptrdiff_t>(y) * toStride, from + static_cast<std::ptrdiff_t>(y) * fromStride,
                    static_cast<size_t>(bytes));
}

}  // namespace

ColourSide colourSide() {
    const char* choice = std::getenv(kColourVariable);
    if (choice && *choice) {
        if (std::strcmp(choice, "tool") == 0) return ColourSide::Tool;
        return std::strcmp(choice, "0") != 0 ? ColourSide::Gl : ColourSide::Ffmpeg;
    }
    return rendererOnCpu() ? ColourSide::Tool : ColourSide::Gl;
}

ToolColour::~ToolColour() { sws_freeContext(context_); }

bool ToolColour::make(PixelLayout layout, bool toRgba, int width, int height, const ColourTags& colour,
                      std::string& error) {
    sws_freeContext(context_);
    context_ = nullptr;
    if (layout == PixelLayout::Rgba || !planesConvertible(colour)) {
        error = "no conversion here for the matrix " + colour.matrix + " in range " + colour.range;
        return false;
    }
    // The flags ffmpeg's command line gives its scaler for the same frames:
    // "area" as the decoder's filters ask, "bicubic" (its default) on the way
    // to the encoder. Neither scales here; they pick the same code paths.
    const AVPixelFormat yuv = planeFormat(layout);
    context_ = toRgba ? sws_getContext(width, height, yuv, width, height, AV_PIX_FMT_RGBA, SWS_AREA, nullptr, nullptr,
                                       nullptr)
                      : sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height, yuv, SWS_BICUBIC, nullptr,
                                       nullptr, nullptr);
    if (!context_) {
        error = "cannot convert " + std::to_string(width) + "x" + std::to_string(height) + " video colour";
        return false;
    }
    const int* coefficients = sws_getCoefficients(colour.matrix == "bt709" ? SWS_CS_ITU709 : SWS_CS_ITU601);
    const int fullRange = colour.range == "pc" ? 1 : 0;
    // RGB is full range; the YUV side's range is the video's.
    const int srcRange = toRgba ? fullRange : 1, dstRange = toRgba ? 1 : fullRange;
    sws_setColorspaceDetails(context_, coefficients, srcRange, coefficients, dstRange, 0, 1 << 16, 1 << 16);
    layout_ = layout;
    int w[3], h[3];
    planeSizes(layout, planeW_, planeH_, w, h);
    direct_ = 4 * width_ % kRowAlign == 0 && 4 * planeW_ % kRowAlign == 0;
    for (int i = 0; i < 3; ++i) direct_ = direct_ && w[i] % kRowAlign == 0;
    if (!direct_) {
        stage(planes_, w, h, 3);
        const int pictureW[1] = {4 * planeW_}, pictureH[1] = {planeH_};
        stage(picture_, pictureW, pictureH, 1);
    }
    return true;
}

void ToolColour::stage(Staging& s, const int widths[], const int heights[], int count) {
    size_t total = kRowAlign;  // for aligning the first row
    for (int i = 0; i < count; ++i)
        total += static_cast<size_t>(alignedRow(widths[i])) * static_cast<size_t>(heights[i] + 1);
    s.bytes.assign(total, 0);
    uint8_t* at = s.bytes.data();
    at += (kRowAlign - reinterpret_cast<uintptr_t>(at) % kRowAlign) % kRowAlign;
    for (int i = 0; i < count; ++i) {
        s.rows[i] = at;
        s.strides[i] = alignedRow(widths[i]);
        at += static_cast<size_t>(s.strides[i]) * static_cast<size_t>(heights[i] + 1);
    }
}

bool ToolColour::initToRgba(PixelLayout layout, int width, int height, const ColourTags& colour, std::string& error) {
    width_ = planeW_ = width;
    height_ = planeH_ = height;
    return make(layout, true, width, height, colour, error);
}

bool ToolColour::initToPlanes(PixelLayout layout, int width, int height, int encodedW, int encodedH,
                              const ColourTags& colour, std::string& error) {
    width_ = width;
    height_ = height;
    planeW_ = encodedW;
    planeH_ = encodedH;
    return make(layout, false, encodedW, encodedH, colour, error);
}

void ToolColour::toRgba(const uint8_t* planes, uint8_t* rgba) {
    const uint8_t* rows[3];
    int strides[3], w[3], h[3];
    planePointers(layout_, planes, planeW_, planeH_, rows, strides);
    // The planes come top row first; GL wants the bottom row first, so the
    // rows are written from the last up (a negative stride).
    const int stride = 4 * width_;
    uint8_t* bottom = rgba + static_cast<size_t>(height_ - 1) * static_cast<size_t>(stride);
    if (direct_) {
        uint8_t* out[1] = {bottom};
        const int down[1] = {-stride};
        sws_scale(context_, rows, strides, 0, planeH_, out, down);
        return;
    }
    planeSizes(layout_, planeW_, planeH_, w, h);
    for (int i = 0; i < 3; ++i) copyRows(rows[i], strides[i], planes_.rows[i], planes_.strides[i], w[i], h[i]);
    sws_scale(context_, planes_.rows, planes_.strides, 0, planeH_, picture_.rows, picture_.strides);
    copyRows(picture_.rows[0], picture_.strides[0], bottom, -stride, stride, height_);
}

void ToolColour::toPlanes(const uint8_t* rgba, uint8_t* planes) {
    uint8_t* out[3];
    int strides[3], w[3], h[3];
    planePointers(layout_, planes, planeW_, planeH_, out, strides);
    // The picture's top row is its last in memory; codecs keep its top left
    // planeW_ x planeH_.
    const int stride = 4 * width_;
    const uint8_t* top = rgba + static_cast<size_t>(height_ - 1) * static_cast<size_t>(stride);
    if (direct_) {
        const uint8_t* in[1] = {top};
        const int up[1] = {-stride};
        sws_scale(context_, in, up, 0, planeH_, out, strides);
        return;
    }
    copyRows(top, -stride, picture_.rows[0], picture_.strides[0], 4 * planeW_, planeH_);
    // An odd width's last chroma sample is made from its last pixel and the
    // one after it: that one repeats the edge, as the picture would go on.
    if (planeW_ % 2 != 0)
        for (int y = 0; y < planeH_; ++y) {
            uint8_t* row = picture_.rows[0] + static_cast<std::ptrdiff_t>(y) * picture_.strides[0];
            std::memcpy(row + 4 * planeW_, row + 4 * (planeW_ - 1), 4);
        }
    sws_scale(context_, picture_.rows, picture_.strides, 0, planeH_, planes_.rows, planes_.strides);
    planeSizes(layout_, planeW_, planeH_, w, h);
    for (int i = 0; i < 3; ++i) copyRows(planes_.rows[i], planes_.strides[i], out[i], strides[i], w[i], h[i]);
}

}  // namespace render
