// Pictures as the tool hands them to the plug-in and gets them back: 8-bit
// RGBA, rows bottom-up (GL order), colour premultiplied by alpha as a host's
// textures are. Files hold straight colour, rows top-down.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace render {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;

    Picture() = default;
    Picture(int w, int h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, 0) {}
    uint8_t* row(int y) { return rgba.data() + static_cast<size_t>(y) * width * 4; }
    const uint8_t* row(int y) const { return rgba.data() + static_cast<size_t>(y) * width * 4; }
};

// What the first bytes of a file say it is. PNG and JPEG are decoded here;
// the other stills through ffmpeg; Other is left to ffmpeg as a video (an
// animated PNG is Other).
enum class FileKind { Png, Jpeg, WebP, Tiff, Bmp, Heif, Other };

// Looks at the first bytes; false with a message when the file cannot be read.
bool sniffFile(const std::string& path, FileKind& kind, std::string& error);

// PNG, JPEG or HEIF in, premultiplied and bottom-up; a JPEG's EXIF
// orientation (a HEIF's own rotation) is applied, so the picture stands as a
// viewer shows it, and colours by an embedded ICC profile are converted to
// sRGB (a CMYK JPEG's inks too). `note`, when given, is set to what the user
// should know of the colours (a profile that could not be used), or emptied.
bool readPicture(const std::string& path, Picture& picture, std::string& error, std::string* note = nullptr);
// The same from a PNG or JPEG file's bytes; `why` is the reason alone.
bool decodePicture(const uint8_t* bytes, size_t size, Picture& picture, std::string& why, std::string* note = nullptr);

// The EXIF orientation (1 to 8) a JPEG's bytes ask for, 1 when they say none.
int jpegOrientation(const uint8_t* data, size_t size);
// The same from a TIFF structure's bytes (EXIF is one), or a TIFF file.
int tiffOrientation(const uint8_t* data, size_t size);
int tiffFileOrientation(const std::string& path);
// Turns a bottom-up picture as stored into the way orientation o shows it.
void orientPicture(Picture& picture, int orientation);
// Turns top-down straight pixels as stored into the way orientation o shows
// them (width and height swap for 5 to 8).
void orient(std::vector<uint8_t>& rgba, int& width, int& height, int orientation);

// Whether a picture of that size is one the tool reads: its 8-bit RGBA
// within 2 GiB, as stb_image's bound is.
bool withinPictureLimit(uint64_t width, uint64_t height);

// Straight pixels as a file stores them (rows top-down), turned as
// orientation o says, as the tool holds a picture.
Picture pictureFromFile(std::vector<uint8_t> rgba, int width, int height, int orientation);

// Encodes the picture as a PNG file's bytes (straight colour, marked as
// sRGB); the error is the reason alone.
bool encodePng(const Picture& picture, std::vector<uint8_t>& bytes, std::string& error);

void premultiply(uint8_t* rgba, size_t pixels);
void unpremultiply(uint8_t* rgba, size_t pixels);
// Area-filtered scale to w x h (premultiplied colour scales correctly as is).
Picture scaled(const Picture& source, int w, int h);

// How a picture of one shape goes into an output of another: whole, with
// black bars (Pad); filling it, the overflow cut (Crop); or stretched.
enum class FitMode { Pad, Crop, Stretch };
// The picture scaled to width x height, its top-left corner at (x, y) in the
// output, counted from the top left (negative when cut).
struct Placement {
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
};
Placement placement(int inWidth, int inHeight, int outWidth, int outHeight, FitMode mode);
// The source fitted into an output of outWidth x outHeight.
Picture fitted(const Picture& source, int outWidth, int outHeight, FitMode mode);

}  // namespace render
