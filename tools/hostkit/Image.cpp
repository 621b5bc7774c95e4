/*
 * Turns float RGBA pictures into bytes and PNG files and back, and judges whether two pictures
 * agree. toByte is the one rounding rule behind both file writing and byte-wise comparison, so the
 * latter sees the values a PNG would hold. compareImages measures pixel by pixel, touches the disk
 * only after a failure, and leaves a Comparison that describe() puts into words.
 */
#include "tools/hostkit/Image.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>

// Static: a host that links its own copy of stb (rezodi-render does) keeps it.
#define STB_IMAGE_STATIC
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>
#include <stb_image_write.h>

namespace hostkit {

// Clamping comes first so that the cast cannot wrap: 1.2 gives 255, and 0.5 gives 127.5, rounded
// to 128.
uint8_t toByte(float value) { return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f)); }

std::vector<uint8_t> toBytes(const Image& image) {
    std::vector<uint8_t> bytes(image.rgba.size());
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = toByte(image.rgba[i]);
    return bytes;
}

Image fromBytes(const uint8_t* rgba, int width, int height) {
    Image image(width, height);
    // toByte undoes this division exactly, so bytes survive a round trip through Image.
    for (size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = rgba[i] / 255.0f;
    return image;
}

Image premultiplied(const Image& straight) {
    Image p = straight;
    for (size_t i = 0; i < p.rgba.size(); i += 4)
        for (int c = 0; c < 3; ++c) p.rgba[i + c] *= p.rgba[i + 3];
    return p;
}

bool writePng(const std::string& path, const Image& image) {
    const std::vector<uint8_t> bytes = toBytes(image);
    stbi_flip_vertically_on_write(1);  // our rows are bottom-up
    return stbi_write_png(path.c_str(), image.width, image.height, 4, bytes.data(), image.width * 4) != 0;
}

bool readPng(const std::string& path, Image& image) {
    int w = 0, h = 0, n = 0;
    stbi_set_flip_vertically_on_load(1);
    // The 4 makes stb deliver RGBA whatever the file holds, which is the layout fromBytes reads; n
    // only receives the file's own channel count.
    unsigned char* data = stbi_load(path.c_str(), &w, &h, &n, 4);
    if (!data) return false;
    image = fromBytes(data, w, h);
    stbi_image_free(data);
    return true;
}

float maxDifference(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height) return std::numeric_limits<float>::infinity();
    float worst = 0.0f;
    for (size_t i = 0; i < a.rgba.size(); ++i) {
        const float d = std::fabs(a.rgba[i] - b.rgba[i]);
        // std::max would drop a NaN, since comparing with it is false, so it is caught here; two
        // equal infinities also subtract to NaN.
        if (std::isnan(d)) return std::numeric_limits<float>::infinity();
        worst = std::max(worst, d);
    }
    return worst;
}

namespace {

// How far apart two values of a channel are under the tolerance's rules.
float channelDifference(float actual, float expected, bool asBytes) {
    // toByte would clamp an infinity to an ordinary 0 or 255, so non-finite values are sorted out
    // first, and count as infinitely far apart even when both are the same.
    if (!std::isfinite(actual) || !std::isfinite(expected)) return std::numeric_limits<float>::infinity();
    if (!asBytes) return std::fabs(actual - expected);
    // Divided by 255 so that perChannel has one scale in both modes: 0.5 and 0.51 become 128 and
    // 130, which is 2/255 apart.
    return static_cast<float>(std::abs(int{toByte(actual)} - int{toByte(expected)})) / 255.0f;
}

}  // namespace

Comparison compareImages(const Image& actual, const Image& expected, const Tolerance& tolerance,
                         const std::string& folder, const std::string& name) {
    Comparison result;
    result.allowed = tolerance.allowedPixels;
    result.sameSize = actual.width == expected.width && actual.height == expected.height;
    Image diff(result.sameSize ? actual.width : 0, result.sameSize ? actual.height : 0);
    if (result.sameSize) {
        for (int y = 0; y < actual.height; ++y)
            for (int x = 0; x < actual.width; ++x) {
                const float* a = actual.at(x, y);
                const float* e = expected.at(x, y);
                float worst = channelDifference(a[3], e[3], tolerance.asBytes);
                // The default of -1 lets every alpha from 0 up through; with 0, colour is skipped
                // where the expected alpha is 0.
                if (e[3] > tolerance.colourFromAlpha)
                    for (int c = 0; c < 3; ++c)
                        worst = std::max(worst, channelDifference(a[c], e[c], tolerance.asBytes));
                result.maxDifference = std::max(result.maxDifference, worst);
                result.differing += !(worst <= tolerance.perChannel);
                float* d = diff.at(x, y);
                d[0] = d[1] = d[2] = std::min(1.0f, worst * tolerance.diffGain);
                d[3] = 1.0f;
            }
    }
    // Without the sameSize test, pictures of different sizes would pass, as their differing count
    // stays 0.
    result.passed = result.sameSize && result.differing <= result.allowed;
    if (result.passed) return result;

    // A folder that cannot be made is not reported here: the writes then fail and leave their
    // paths empty.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const std::string stem = (std::filesystem::path(folder) / name).string();
    if (writePng(stem + "-actual.png", actual)) result.actualPath = stem + "-actual.png";
    if (writePng(stem + "-expected.png", expected)) result.expectedPath = stem + "-expected.png";
    if (result.sameSize && writePng(stem + "-diff.png", diff)) result.diffPath = stem + "-diff.png";
    return result;
}

std::string Comparison::describe() const {
    std::ostringstream text;
    if (!sameSize)
        text << "the sizes differ";
    else
        text << differing << " pixels differ beyond the tolerance (at most " << allowed << " may), the largest difference "
             << maxDifference * 255.0f << "/255";
    if (!actualPath.empty()) text << "; actual " << actualPath;
    if (!expectedPath.empty()) text << ", expected " << expectedPath;
    if (!diffPath.empty()) text << ", difference " << diffPath;
    return text.str();
}

}  // namespace hostkit
