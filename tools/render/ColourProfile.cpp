#include "tools/render/ColourProfile.h"

#include <lcms2.h>
#include <stb_image.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>

namespace render {

namespace {

uint32_t bigEndian32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

std::vector<uint8_t> pngProfile(const uint8_t* d, size_t size) {
    size_t at = 8;
    while (at + 12 <= size) {
        const size_t length = bigEndian32(d + at);
        if (length > size - at - 12) break;
        const uint8_t* type = d + at + 4;
        const uint8_t* body = d + at + 8;
        if (std::memcmp(type, "IDAT", 4) == 0) break;
        if (std::memcmp(type, "iCCP", 4) == 0) {
            // A name of 1 to 79 bytes, a zero, the compression method (0:
            // zlib), then the compressed profile.
            const auto* end = static_cast<const uint8_t*>(std::memchr(body, 0, std::min<size_t>(length, 80)));
            if (!end || static_cast<size_t>(end - body) + 2 > length || end[1] != 0) return {};
            const size_t skip = static_cast<size_t>(end - body) + 2;
            int outLength = 0;
            char* out = stbi_zlib_decode_malloc(reinterpret_cast<const char*>(body + skip),
                                                static_cast<int>(length - skip), &outLength);
            if (!out) return {};
            std::vector<uint8_t> profile(out, out + outLength);
            std::free(out);
            return profile;
        }
        at += length + 12;
    }
    return {};
}

std::vector<uint8_t> jpegProfile(const uint8_t* d, size_t size) {
    // "ICC_PROFILE\0", then this part's number and the count of parts.
    static const char kTag[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', '\0'};
    std::map<int, std::vector<uint8_t>> parts;
    size_t at = 2;
    while (at + 4 <= size && d[at] == 0xFF) {
        const int marker = d[at + 1];
        const size_t length = static_cast<size_t>(d[at + 2]) << 8 | d[at + 3];
        if (marker == 0xDA || length < 2 || at + 2 + length > size) break;
        const uint8_t* s = d + at + 4;
        const size_t n = length - 2;
        if (marker == 0xE2 && n > 14 && std::memcmp(s, kTag, 12) == 0) parts[s[12]].assign(s + 14, s + n);
        at += 2 + length;
    }
    std::vector<uint8_t> profile;
    for (const auto& [number, part] : parts) profile.insert(profile.end(), part.begin(), part.end());
    return profile;
}

uint32_t crc32(const uint8_t* data, size_t size) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

}  // namespace

std::vector<uint8_t> embeddedProfile(const uint8_t* bytes, size_t size) {
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (size >= 8 && std::memcmp(bytes, kPng, 8) == 0) return pngProfile(bytes, size);
    if (size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8) return jpegProfile(bytes, size);
    return {};
}

namespace {

// The profile, opened, when it is of the colour space `space`; nullptr with
// the reason otherwise.
cmsHPROFILE openProfile(const std::vector<uint8_t>& profile, cmsColorSpaceSignature space, const char* spaceName,
                        std::string& why) {
    cmsHPROFILE in = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    if (!in) {
        why = "its colour profile cannot be read";
        return nullptr;
    }
    if (cmsGetColorSpace(in) != space) {
        cmsCloseProfile(in);
        why = std::string("its colour profile is not ") + spaceName + " one";
        return nullptr;
    }
    return in;
}

// A transform from the profile (of the colour space `space`) to sRGB,
// nullptr with the reason when the profile does not serve.
cmsHTRANSFORM transformToSrgb(const std::vector<uint8_t>& profile, cmsColorSpaceSignature space, const char* spaceName,
                              cmsUInt32Number inFormat, cmsUInt32Number outFormat, cmsUInt32Number flags,
                              std::string& why) {
    cmsHPROFILE in = openProfile(profile, space, spaceName, why);
    if (!in) return nullptr;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // Perceptual, with black point compensation: what viewers do when they
    // show such a picture on an sRGB screen.
    cmsHTRANSFORM transform = cmsCreateTransform(in, inFormat, srgb, outFormat, INTENT_PERCEPTUAL,
                                                 flags | cmsFLAGS_BLACKPOINTCOMPENSATION);
    cmsCloseProfile(in);
    cmsCloseProfile(srgb);
    if (!transform) why = "its colour profile cannot be converted to sRGB";
    return transform;
}

// In slices: the pixel count of one call is 32-bit.
template <class Slice>
void inSlices(size_t pixels, Slice slice) {
    constexpr size_t kSlice = size_t{1} << 24;
    for (size_t at = 0; at < pixels; at += kSlice) slice(at, static_cast<cmsUInt32Number>(std::min(kSlice, pixels - at)));
}

}  // namespace

bool convertToSrgb(const std::vector<uint8_t>& profile, uint8_t* rgba, size_t pixels, std::string& why,
                   bool greyPicture) {
    // A grey picture (its three channels alike) may carry a grey profile, such
    // as a print one's dot gain: its first channel is read as the grey, the
    // other two and alpha passed over, and alpha left in place.
    constexpr cmsUInt32Number kGreyOfRgba = COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(3);
    std::string notGrey;
    cmsHPROFILE grey = greyPicture ? openProfile(profile, cmsSigGrayData, "a grey", notGrey) : nullptr;
    if (grey) cmsCloseProfile(grey);
    cmsHTRANSFORM transform =
        grey ? transformToSrgb(profile, cmsSigGrayData, "a grey", kGreyOfRgba, TYPE_RGBA_8, 0, why)
             : transformToSrgb(profile, cmsSigRgbData, "an RGB", TYPE_RGBA_8, TYPE_RGBA_8, cmsFLAGS_COPY_ALPHA, why);
    if (!transform) return false;
    inSlices(pixels, [&](size_t at, cmsUInt32Number n) { cmsDoTransform(transform, rgba + at * 4, rgba + at * 4, n); });
    cmsDeleteTransform(transform);
    return true;
}

bool convertCmykToSrgb(const std::vector<uint8_t>& profile, const uint8_t* cmyk, bool inverted, uint8_t* rgba,
                       size_t pixels, std::string& why) {
    // The output's fourth byte is padding to lcms2 (no alpha is copied), set opaque here.
    cmsHTRANSFORM transform = transformToSrgb(profile, cmsSigCmykData, "a CMYK", inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8,
                                              TYPE_RGBA_8, 0, why);
    if (!transform) return false;
    for (size_t i = 0; i < pixels; ++i) rgba[i * 4 + 3] = 255;
    inSlices(pixels, [&](size_t at, cmsUInt32Number n) { cmsDoTransform(transform, cmyk + at * 4, rgba + at * 4, n); });
    cmsDeleteTransform(transform);
    return true;
}

bool usableCmykProfile(const std::vector<uint8_t>& profile, std::string& why) {
    cmsHPROFILE in = openProfile(profile, cmsSigCmykData, "a CMYK", why);
    if (in) cmsCloseProfile(in);
    return in != nullptr;
}

void convertCmykPlainly(const uint8_t* cmyk, bool inverted, uint8_t* rgba, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i, cmyk += 4, rgba += 4) {
        const unsigned white = inverted ? cmyk[3] : 255u - cmyk[3];
        for (int c = 0; c < 3; ++c) {
            const unsigned left = inverted ? cmyk[c] : 255u - cmyk[c];
            // left * white / 255, rounded as stb_image rounds it.
            const unsigned t = left * white + 128;
            rgba[c] = static_cast<uint8_t>((t + (t >> 8)) >> 8);
        }
        rgba[3] = 255;
    }
}

std::string plainCmykNote(const std::string& why) {
    return why + ": its CMYK is converted plainly, as web browsers show it, without colour management";
}

void convertCmyk(const std::vector<uint8_t>& profile, const uint8_t* cmyk, bool inverted, uint8_t* rgba, size_t pixels,
                 std::string& note) {
    std::string why = "it has no colour profile";
    if (!profile.empty() && convertCmykToSrgb(profile, cmyk, inverted, rgba, pixels, why)) return;
    note = plainCmykNote(why);
    convertCmykPlainly(cmyk, inverted, rgba, pixels);
}

void markPngAsSrgb(std::vector<uint8_t>& png) {
    // The signature and the header chunk (length, type, 13 bytes, CRC).
    constexpr size_t kAfterHeader = 8 + 12 + 13;
    if (png.size() < kAfterHeader) return;
    uint8_t chunk[13] = {0, 0, 0, 1, 's', 'R', 'G', 'B', 0 /* perceptual */};
    const uint32_t crc = crc32(chunk + 4, 5);
    for (int i = 0; i < 4; ++i) chunk[9 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    png.insert(png.begin() + kAfterHeader, chunk, chunk + sizeof chunk);
}

}  // namespace render
