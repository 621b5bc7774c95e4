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

enum class FileKind { Png, Jpeg, Other };

// Looks at the first bytes; false with a message when the file cannot be read.
bool sniffFile(const std::string& path, FileKind& kind, std::string& error);

// PNG or JPEG in, premultiplied and bottom-up.
bool readPicture(const std::string& path, Picture& picture, std::string& error);
// PNG out, straight colour; the error is the reason alone (the caller knows
// which output the file stands for).
bool writePng(const std::string& path, const Picture& picture, std::string& error);

void premultiply(uint8_t* rgba, size_t pixels);
void unpremultiply(uint8_t* rgba, size_t pixels);
// Area-filtered scale to w x h (premultiplied colour scales correctly as is).
Picture scaled(const Picture& source, int w, int h);

}  // namespace render
