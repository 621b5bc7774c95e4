/*
 * Turns still-picture files into the tool's bottom-up, premultiplied pictures and back into PNG
 * bytes, and scales them into an output's shape. On the way in, readPicture sends HEIF to its own
 * reader and other bytes to decodePicture, which takes either the CMYK path or stb_image. Colours
 * are converted to sRGB while still straight and top-down, then pictureFromFile turns, flips and
 * premultiplies in that order. On the way out, encodePng undoes the premultiplying on a copy and
 * lets the encoder flip the rows. For sizing, fitted asks placement for the geometry and scaled
 * for the pixels. The flip settings are stb's own state, shared by its callers.
 */
#include "tools/render/Picture.h"

#include "tools/render/CmykJpeg.h"
#include "tools/render/ColourProfile.h"
#include "tools/render/HeifPicture.h"

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

namespace render {

namespace {

// An animated PNG announces itself with an acTL chunk before its first IDAT.
bool isAnimatedPng(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // Skips the 8-byte PNG signature, which the caller has already matched.
    f.seekg(8);
    // The cap bounds the walk through a file with a long run of small chunks; past 64 it counts as
    // a still.
    for (int chunks = 0; chunks < 64 && f; ++chunks) {
        uint8_t head[8];
        if (!f.read(reinterpret_cast<char*>(head), 8)) return false;
        const uint32_t length = static_cast<uint32_t>(head[0]) << 24 | head[1] << 16 | head[2] << 8 | head[3];
        if (std::memcmp(head + 4, "acTL", 4) == 0) return true;
        if (std::memcmp(head + 4, "IDAT", 4) == 0) return false;
        // Steps over the body and its 4-byte CRC. An IHDR of 13 bytes starts at 8, its head ends
        // at 16, and 17 more bytes lead to the next chunk at 33.
        f.seekg(static_cast<std::streamoff>(length) + 4, std::ios::cur);
    }
    return false;
}

}  // namespace

bool sniffFile(const std::string& path, FileKind& kind, std::string& error) {
    std::error_code ec;
    // Tested first because fopen can open a folder for reading on Linux and only the read would
    // fail. The error_code form keeps a failed lookup from throwing, so fopen reports it instead.
    if (std::filesystem::is_directory(path, ec)) {
        error = "cannot read " + path + ": it is a folder";
        return false;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    unsigned char head[12] = {};
    // A short file is not an error here: each signature test checks n first, so a truncated head
    // falls through to the later kinds.
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (n >= 8 && std::memcmp(head, png, 8) == 0)
        kind = isAnimatedPng(path) ? FileKind::Other : FileKind::Png;
    else if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        kind = FileKind::Jpeg;
    else if (n >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0)
        kind = FileKind::WebP;
    else if (n >= 4 && (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0))
        kind = FileKind::Tiff;
    else if (n >= 2 && head[0] == 'B' && head[1] == 'M')
        kind = FileKind::Bmp;
    else if (isHeif(head, n))
        kind = FileKind::Heif;
    else
        kind = FileKind::Other;
    return true;
}

void premultiply(uint8_t* p, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i, p += 4) {
        const unsigned a = p[3];
        if (a == 255) continue;
        // Adding 127 rounds to the nearest value: 200 at alpha 128 gives (25600 + 127) / 255 =
        // 100. Opaque pixels are skipped above since they would not change.
        for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((p[c] * a + 127) / 255);
    }
}

void unpremultiply(uint8_t* p, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i, p += 4) {
        const unsigned a = p[3];
        if (a == 255) continue;
        for (int c = 0; c < 3; ++c) {
            // Alpha 0 has lost its colour, so it becomes black and the division by zero is
            // avoided. Rounding in both directions can cost a step: the 100 at alpha 128 that came
            // from 200 returns as 25564 / 128 = 199.
            const unsigned v = a == 0 ? 0 : (p[c] * 255 + a / 2) / a;
            // Colour greater than its alpha would overflow a byte: 200 at alpha 100 works out as
            // 510 and is held at 255.
            p[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
    }
}

namespace {

// The Orientation tag (1 to 8) of a TIFF structure's first directory, 1 when
// it has none; read(offset, bytes, n) gives n bytes from the structure's
// start, false past its end.
template <class Read>
int tiffOrientationFrom(Read read) {
    uint8_t head[8];
    // The two byte-order letters must agree, II for little-endian or MM for big-endian; u16 and
    // u32 below follow that choice.
    if (!read(0, head, 8) || (head[0] != 'I' && head[0] != 'M') || head[0] != head[1]) return 1;
    const bool little = head[0] == 'I';
    auto u16 = [&](const uint8_t* b) -> unsigned { return little ? b[0] | b[1] << 8 : b[0] << 8 | b[1]; };
    auto u32 = [&](const uint8_t* b) -> size_t {
        return little ? static_cast<size_t>(u16(b)) | static_cast<size_t>(u16(b + 2)) << 16
                      : static_cast<size_t>(u16(b)) << 16 | static_cast<size_t>(u16(b + 2));
    };
    if (u16(head + 2) != 42) return 1;
    const size_t ifd = u32(head + 4);
    uint8_t count[2];
    if (!read(ifd, count, 2)) return 1;
    const unsigned entries = u16(count);
    for (unsigned i = 0; i < entries; ++i) {
        uint8_t e[12];
        // Entries are 12 bytes each after the 2-byte count. A directory cut short ends the search
        // and gives 1, as a missing tag does.
        if (!read(ifd + 2 + 12 * static_cast<size_t>(i), e, 12)) break;
        if (u16(e) == 0x0112 && u16(e + 2) == 3) {  // Orientation, a SHORT
            // A SHORT sits in the first two bytes of the 4-byte value field in either byte order,
            // so it is read with u16 and not u32.
            const unsigned v = u16(e + 8);
            return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
        }
    }
    return 1;
}

}  // namespace

int tiffOrientation(const uint8_t* t, size_t size) {
    return tiffOrientationFrom([&](size_t offset, uint8_t* out, size_t n) {
        // Compared by subtraction so that a huge offset from the file cannot wrap the sum around
        // and pass the test.
        if (offset > size || n > size - offset) return false;
        std::memcpy(out, t + offset, n);
        return true;
    });
}

int tiffFileOrientation(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // Reads from the file only the pieces the search asks for. A file that did not open fails the
    // first read and so gives 1.
    return tiffOrientationFrom([&](size_t offset, uint8_t* out, size_t n) {
        f.clear();
        f.seekg(static_cast<std::streamoff>(offset));
        f.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
        return f.good();
    });
}

int jpegOrientation(const uint8_t* d, size_t size) {
    // Segments after the start marker: FF xx, a big-endian length, the body.
    size_t at = 2;
    while (at + 4 <= size && d[at] == 0xFF) {
        const int marker = d[at + 1];
        const size_t length = static_cast<size_t>(d[at + 2]) << 8 | d[at + 3];
        // The length counts its own two bytes, so less than 2 is malformed, and the whole segment
        // must lie within the data before its body is looked at.
        if (marker == 0xDA || length < 2 || at + 2 + length > size) break;  // image data follows
        const uint8_t* s = d + at + 4;
        const size_t n = length - 2;
        // The 14 bytes are the 6-byte Exif mark and the 8-byte TIFF head. An APP1 segment holding
        // something else is stepped over, and the search goes on.
        if (marker == 0xE1 && n >= 14 && std::memcmp(s, "Exif\0\0", 6) == 0) return tiffOrientation(s + 6, n - 6);
        at += 2 + length;
    }
    return 1;
}

void orientPicture(Picture& picture, int orientation) {
    if (orientation <= 1 || orientation > 8) return;
    // orient() counts rows from the top; pictures here are bottom-up.
    const size_t rowBytes = static_cast<size_t>(picture.width) * 4;
    std::vector<uint8_t> topDown(picture.rgba.size());
    for (int y = 0; y < picture.height; ++y)
        std::memcpy(topDown.data() + static_cast<size_t>(y) * rowBytes, picture.row(picture.height - 1 - y), rowBytes);
    int w = picture.width, h = picture.height;
    // Updates w and h, which swap for 5 to 8, so the new picture and its row size must be taken
    // after this call.
    orient(topDown, w, h, orientation);
    picture = Picture(w, h);
    const size_t outRow = static_cast<size_t>(w) * 4;
    for (int y = 0; y < h; ++y) std::memcpy(picture.row(h - 1 - y), topDown.data() + static_cast<size_t>(y) * outRow, outRow);
}

void orient(std::vector<uint8_t>& rgba, int& width, int& height, int o) {
    if (o <= 1 || o > 8) return;
    const int w = width, h = height;
    const bool swap = o >= 5;
    const int W = swap ? h : w, H = swap ? w : h;
    // The pixel count is the same after a turn, so the size holds even when the sides swap. A
    // separate buffer is needed because stored pixels are still read after others have been
    // placed.
    std::vector<uint8_t> out(rgba.size());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Where the shown pixel (x, y) is stored, both counted from the top left.
            int sx = x, sy = y;
            // For example, a stored 3 x 2 picture with orientation 6 is shown as 2 x 3: shown (0,
            // 0) comes from stored (0, 1), the bottom left, and shown (1, 0) from stored (0, 0), a
            // quarter turn clockwise.
            switch (o) {
                case 2: sx = w - 1 - x; break;
                case 3: sx = w - 1 - x; sy = h - 1 - y; break;
                case 4: sy = h - 1 - y; break;
                case 5: sx = y; sy = x; break;
                case 6: sx = y; sy = h - 1 - x; break;
                case 7: sx = w - 1 - y; sy = h - 1 - x; break;
                case 8: sx = w - 1 - y; sy = x; break;
                default: break;
            }
            std::memcpy(&out[(static_cast<size_t>(y) * W + x) * 4], &rgba[(static_cast<size_t>(sy) * w + sx) * 4], 4);
        }
    rgba.swap(out);
    width = W;
    height = H;
}

namespace {

// stb's terse reasons in plain words.
std::string decodeFailure(const char* why) {
    // A null reason becomes an empty string, which is worded below like an unknown type.
    const std::string w = why ? why : "";
    if (w == "outofdata" || w == "bad zlib header" || w == "no IDAT" || w == "bad huffman code" ||
        w == "bad codelengths" || w == "output buffer limit" || w == "not enough pixels" || w == "too much data")
        return "the file is cut short or damaged";
    if (w == "unknown image type" || w.empty()) return "not a PNG or JPEG picture";
    if (w == "too large") return "the picture is too large";
    return "the file is damaged (" + w + ")";
}

// The write callback for stb_image_write; context is the vector encodePng passes. It appends, so
// the output may come in several pieces.
void appendBytes(void* context, void* data, int size) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(context);
    const auto* p = static_cast<const uint8_t*>(data);
    bytes->insert(bytes->end(), p, p + size);
}

// A CMYK JPEG's inks through its profile, as viewers show it. An Adobe file
// without a usable profile stays with stb_image, whose plain conversion it
// always had (decoded is false), with the note.
bool decodeCmyk(const uint8_t* bytes, size_t size, const CmykLayout& layout, const std::vector<uint8_t>& profile,
                std::vector<uint8_t>& topDown, int& w, int& h, bool& decoded, std::string& why, std::string& note) {
    decoded = false;
    std::string unusable = "it has no colour profile";
    // With an empty profile the second test is not run and the reason keeps its first wording. A
    // layout that is not inverted goes on to convertCmyk whatever its profile.
    if (layout.inverted && (profile.empty() || !usableCmykProfile(profile, unusable))) {
        note = plainCmykNote(unusable);
        return true;
    }
    std::vector<uint8_t> cmyk;
    if (!decodeCmykJpeg(bytes, size, cmyk, w, h, why)) return false;
    topDown.resize(cmyk.size());
    convertCmyk(profile, cmyk.data(), layout.inverted, topDown.data(), cmyk.size() / 4, note);
    decoded = true;
    return true;
}

}  // namespace

bool decodePicture(const uint8_t* bytes, size_t size, Picture& picture, std::string& why, std::string* note) {
    const bool jpeg = size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8;
    const std::vector<uint8_t> profile = embeddedProfile(bytes, size);
    const CmykLayout layout = jpeg ? cmykLayout(bytes, size) : CmykLayout{};
    std::string remark;
    int w = 0, h = 0;
    std::vector<uint8_t> topDown;
    bool decoded = false;
    // False here is a real decoding failure with why set. True with decoded still false means the
    // stb_image path below must run, keeping the remark.
    if (layout.cmyk && !decodeCmyk(bytes, size, layout, profile, topDown, w, h, decoded, why, remark)) return false;
    if (!decoded) {
        int channels = 0;
        // The rows must come top-down, as orient and pictureFromFile expect them.
        stbi_set_flip_vertically_on_load(0);
        // Asks for 4 channels whatever the file has, while channels receives the file's own count;
        // 1 or 2 means grey, which the profile conversion below is told.
        unsigned char* data = stbi_load_from_memory(bytes, static_cast<int>(size), &w, &h, &channels, 4);
        if (!data) {
            why = decodeFailure(stbi_failure_reason());
            return false;
        }
        topDown.assign(data, data + static_cast<size_t>(w) * h * 4);
        stbi_image_free(data);
        // Colours by an embedded profile (Adobe RGB, Display P3, a grey one's
        // dot gain) become sRGB's.
        std::string unread;
        // A CMYK file that got here is already RGB by stb's plain conversion, so its ink profile
        // no longer fits the pixels. A failed conversion only leaves a remark; the picture is
        // still used.
        if (!layout.cmyk && !profile.empty() &&
            !convertToSrgb(profile, topDown.data(), static_cast<size_t>(w) * h, unread, channels <= 2))
            remark = unread + ": its colours are taken as sRGB";
    }
    if (note) *note = remark;
    picture = pictureFromFile(std::move(topDown), w, h, jpeg ? jpegOrientation(bytes, size) : 1);
    return true;
}

bool withinPictureLimit(uint64_t width, uint64_t height) {
    // A square of 23170 passes, at 2147395600 bytes, and one of 23171 does not, at 2147580964.
    return width > 0 && height > 0 && width <= INT32_MAX / 4 && width * height * 4 <= INT32_MAX;
}

Picture pictureFromFile(std::vector<uint8_t> rgba, int width, int height, int orientation) {
    // Comes first because it works on top-down rows and may swap width and height, which size the
    // picture below. The parameter is taken by value since its buffer is replaced here.
    orient(rgba, width, height, orientation);
    Picture picture(width, height);
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y)
        std::memcpy(picture.row(height - 1 - y), rgba.data() + static_cast<size_t>(y) * rowBytes, rowBytes);
    premultiply(picture.rgba.data(), static_cast<size_t>(width) * height);
    return picture;
}

bool readPicture(const std::string& path, Picture& picture, std::string& error, std::string* note) {
    FileKind kind = FileKind::Other;
    // Chosen by content, not by the file's extension.
    if (sniffFile(path, kind, error) && kind == FileKind::Heif) return readHeif(path, picture, error);
    std::ifstream f(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The iterators read the buffer without touching the stream's state, so this catches a file
    // that did not open, which has the fail bit but not the end bit.
    if (!f.good() && !f.eof()) {
        error = "cannot read " + path + ": " + std::strerror(errno ? errno : EIO);
        return false;
    }
    std::string why;
    if (!decodePicture(file.data(), file.size(), picture, why, note)) {
        error = "cannot read " + path + ": " + why;
        return false;
    }
    return true;
}

bool encodePng(const Picture& picture, std::vector<uint8_t>& bytes, std::string& error) {
    // A copy, so the caller's picture stays premultiplied.
    std::vector<uint8_t> straight = picture.rgba;
    unpremultiply(straight.data(), static_cast<size_t>(picture.width) * picture.height);
    // The setting is the encoder's global, set once: pictures are encoded on
    // several threads at once.
    static const bool bottomUp = (stbi_flip_vertically_on_write(1), true);
    (void)bottomUp;
    // Needed because appendBytes only adds to what is there.
    bytes.clear();
    if (!stbi_write_png_to_func(appendBytes, &bytes, picture.width, picture.height, 4, straight.data(),
                                picture.width * 4)) {
        error = "the PNG encoder failed";
        return false;
    }
    markPngAsSrgb(bytes);
    return true;
}

Picture scaled(const Picture& source, int w, int h) {
    // The same size gives an exact copy, with no filtering.
    if (source.width == w && source.height == h) return source;
    Picture out(w, h);
    // The zero strides tell stb the rows are packed without gaps. Row order does not matter, as
    // both sides are bottom-up.
    stbir_resize_uint8(source.rgba.data(), source.width, source.height, 0, out.rgba.data(), w, h, 0, 4);
    return out;
}

Placement placement(int inWidth, int inHeight, int outWidth, int outHeight, FitMode mode) {
    if (mode == FitMode::Stretch || inWidth <= 0 || inHeight <= 0) return {outWidth, outHeight, 0, 0};
    const double sx = static_cast<double>(outWidth) / inWidth, sy = static_cast<double>(outHeight) / inHeight;
    // The smaller scale keeps the whole picture in, the larger covers the output. For 1920 x 1080
    // into 1080 x 1080, Pad takes 0.5625 and gives 1080 x 608 at (0, 236); Crop takes 1 and gives
    // 1920 x 1080 at (-420, 0).
    const double s = mode == FitMode::Pad ? std::min(sx, sy) : std::max(sx, sy);
    Placement p;
    // The side that decides the scale is the output's exactly.
    p.width = s == sx ? outWidth : std::max(1, static_cast<int>(std::lround(inWidth * s)));
    // The equality is exact because s is a copy of sx or sy. A very thin picture keeps at least
    // one pixel.
    p.height = s == sy ? outHeight : std::max(1, static_cast<int>(std::lround(inHeight * s)));
    p.x = (outWidth - p.width) / 2;
    p.y = (outHeight - p.height) / 2;
    return p;
}

Picture fitted(const Picture& source, int outWidth, int outHeight, FitMode mode) {
    const Placement p = placement(source.width, source.height, outWidth, outHeight, mode);
    // Nothing to pad or cut, so the scaled picture is the result.
    if (p.width == outWidth && p.height == outHeight) return scaled(source, outWidth, outHeight);
    const Picture inner = scaled(source, p.width, p.height);
    Picture out(outWidth, outHeight);
    for (size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;  // opaque black bars
    // Rows are bottom-up here; the placement counts from the top.
    for (int y = 0; y < outHeight; ++y) {
        // The rows below the picture are what remains after its height and top offset. With an
        // output 7 high and a picture 4 high at y 1, output row 2 takes inner row 0. When
        // cropping, the sum is negative and the first inner rows are skipped.
        const int sy = y - (outHeight - p.height - p.y);
        if (sy < 0 || sy >= p.height) continue;
        // Clips to the output's sides. With p.x at -420, copying starts at output column 0 from
        // inner column 420. Pixels are replaced, not blended, so transparent parts of the source
        // stay transparent over the bars.
        const int x0 = std::max(0, p.x), x1 = std::min(outWidth, p.x + p.width);
        if (x1 > x0)
            std::memcpy(out.row(y) + static_cast<size_t>(x0) * 4, inner.row(sy) + static_cast<size_t>(x0 - p.x) * 4,
                        static_cast<size_t>(x1 - x0) * 4);
    }
    return out;
}

}  // namespace render
