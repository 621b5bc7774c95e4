#include "tools/render/Picture.h"

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace render {

bool sniffFile(const std::string& path, FileKind& kind, std::string& error) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        error = "cannot read " + path + ": it is a folder";
        return false;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    unsigned char head[8] = {};
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (n == 8 && std::memcmp(head, png, 8) == 0)
        kind = FileKind::Png;
    else if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        kind = FileKind::Jpeg;
    else
        kind = FileKind::Other;
    return true;
}

void premultiply(uint8_t* p, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i, p += 4) {
        const unsigned a = p[3];
        if (a == 255) continue;
        for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((p[c] * a + 127) / 255);
    }
}

void unpremultiply(uint8_t* p, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i, p += 4) {
        const unsigned a = p[3];
        if (a == 255) continue;
        for (int c = 0; c < 3; ++c) {
            const unsigned v = a == 0 ? 0 : (p[c] * 255 + a / 2) / a;
            p[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
    }
}

bool readPicture(const std::string& path, Picture& picture, std::string& error) {
    int w = 0, h = 0, channels = 0;
    stbi_set_flip_vertically_on_load(1);
    unsigned char* data = stbi_load(path.c_str(), &w, &h, &channels, 4);
    if (!data) {
        const char* why = stbi_failure_reason();
        error = "cannot read " + path + ": " + (why ? why : "not a PNG or JPEG picture");
        return false;
    }
    picture = Picture(w, h);
    std::memcpy(picture.rgba.data(), data, picture.rgba.size());
    stbi_image_free(data);
    premultiply(picture.rgba.data(), static_cast<size_t>(w) * h);
    return true;
}

bool writePng(const std::string& path, const Picture& picture, std::string& error) {
    std::vector<uint8_t> straight = picture.rgba;
    unpremultiply(straight.data(), static_cast<size_t>(picture.width) * picture.height);
    stbi_flip_vertically_on_write(1);
    errno = 0;
    if (!stbi_write_png(path.c_str(), picture.width, picture.height, 4, straight.data(), picture.width * 4)) {
        error = std::strerror(errno ? errno : EIO);
        return false;
    }
    return true;
}

Picture scaled(const Picture& source, int w, int h) {
    if (source.width == w && source.height == h) return source;
    Picture out(w, h);
    stbir_resize_uint8(source.rgba.data(), source.width, source.height, 0, out.rgba.data(), w, h, 0, 4);
    return out;
}

}  // namespace render
