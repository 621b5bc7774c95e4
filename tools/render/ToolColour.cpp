#include "tools/render/ToolColour.h"

#include "tools/render/GlColour.h"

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
    return true;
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

void ToolColour::toRgba(const uint8_t* planes, uint8_t* rgba) const {
    const uint8_t* rows[3];
    int strides[3];
    planePointers(layout_, planes, planeW_, planeH_, rows, strides);
    // The planes come top row first; GL wants the bottom row first, so the
    // rows are written from the last up (a negative stride).
    const int stride = 4 * width_;
    uint8_t* bottom[1] = {rgba + static_cast<size_t>(height_ - 1) * stride};
    const int down[1] = {-stride};
    sws_scale(context_, rows, strides, 0, planeH_, bottom, down);
}

void ToolColour::toPlanes(const uint8_t* rgba, uint8_t* planes) const {
    uint8_t* out[3];
    int strides[3];
    planePointers(layout_, planes, planeW_, planeH_, out, strides);
    // The picture's top row is its last in memory; codecs keep its top left
    // planeW_ x planeH_.
    const int stride = 4 * width_;
    const uint8_t* top[1] = {rgba + static_cast<size_t>(height_ - 1) * stride};
    const int up[1] = {-stride};
    sws_scale(context_, top, up, 0, planeH_, out, strides);
}

}  // namespace render
