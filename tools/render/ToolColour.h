// Video colour converted by the tool itself, with libswscale: planar 8-bit
// YUV from the decoder into the effect's RGBA input, and the effect's picture
// into planar YUV for the encoder. The pipes then carry the planes (half the
// bytes of RGBA at 4:2:0), as with the GL side's conversion (GlColour.h),
// for a rasteriser on the CPU, where a full-frame GL pass costs several
// times what libswscale does. The arithmetic is ffmpeg's own, as its
// command line would convert the same frames.
//
// A converter is used by one thread at a time; reader and writer each own one.
#pragma once

#include "tools/render/Video.h"

#include <cstdint>
#include <string>
#include <vector>

struct SwsContext;

namespace render {

// Where video colour is converted when the frames allow planes in the pipes.
enum class ColourSide {
    Ffmpeg,  // RGBA in the pipes, ffmpeg converts
    Gl,      // planes in the pipes, the GL side converts (a GPU)
    Tool,    // planes in the pipes, this tool converts (a rasteriser on the CPU)
};
// By the renderer of the current context (the GL side on a GPU, the tool on
// a rasteriser on the CPU), unless the variable says: "1" the GL side, "0"
// ffmpeg, "tool" this tool (tests compare the ways).
inline constexpr char kColourVariable[] = "REZODI_GL_COLOUR";
ColourSide colourSide();

class ToolColour {
public:
    ToolColour() = default;
    ToolColour(const ToolColour&) = delete;
    ToolColour& operator=(const ToolColour&) = delete;
    ~ToolColour();

    // Planes of width x height in `layout` (not Rgba) by `colour` into opaque
    // RGBA, bottom row first, as the effect takes it.
    bool initToRgba(PixelLayout layout, int width, int height, const ColourTags& colour, std::string& error);
    // The effect's picture (width x height RGBA, bottom row first,
    // premultiplied: without its alpha, the picture over black) into planes
    // of its top left encodedW x encodedH in `layout` by `colour`.
    bool initToPlanes(PixelLayout layout, int width, int height, int encodedW, int encodedH, const ColourTags& colour,
                      std::string& error);
    bool ready() const { return context_ != nullptr; }

    // frameBytes(layout, ...) bytes of planes into width x height x 4 bytes, or
    // the other way, as the converter was made. Any size: the buffers need
    // no padding and no alignment.
    void toRgba(const uint8_t* planes, uint8_t* rgba);
    void toPlanes(const uint8_t* rgba, uint8_t* planes);

private:
    bool make(PixelLayout layout, bool toRgba, int width, int height, const ColourTags& colour, std::string& error);
    // Rows for libswscale: padded and aligned where the caller's are not.
    struct Staging {
        std::vector<uint8_t> bytes;
        uint8_t* rows[4] = {};
        int strides[4] = {};
    };
    void stage(Staging& s, const int widths[], const int heights[], int count);

    SwsContext* context_ = nullptr;
    PixelLayout layout_ = PixelLayout::Rgba;
    int width_ = 0, height_ = 0;     // the RGBA picture's
    int planeW_ = 0, planeH_ = 0;    // the planes' (the encoded size on the way out)
    bool direct_ = false;  // the caller's rows are fit for libswscale as they are
    Staging planes_, picture_;
};

}  // namespace render
