/*
 * Finds the ICC profile inside PNG or JPEG bytes and uses Little CMS to bring pixels to sRGB.
 * embeddedProfile() walks the file's chunks or segments without decoding the image; the profile it
 * returns can go to convertToSrgb(), which works in place on RGBA, or to decodeCmykJpeg(), which
 * first has libjpeg unpack the inks. Both conversions return false with a reason in why.
 * markPngAsSrgb() works on the output side, labelling finished PNG bytes.
 */
#include "tools/render/ColourProfile.h"

#include <lcms2.h>
#include <stb_image.h>

#include <csetjmp>
#include <cstdio>
// jpeglib.h wants FILE and size_t declared before it.
#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>

namespace render {

namespace {

uint32_t bigEndian32(const uint8_t* p) {
    // Each byte is widened before its shift, as a top byte of 128 or more would overflow an int.
    // Bytes 0, 0, 1, 2 give 258.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

std::vector<uint8_t> pngProfile(const uint8_t* d, size_t size) {
    // Chunks start after the 8-byte signature. Each has 12 bytes around its body: length, type and
    // CRC.
    size_t at = 8;
    while (at + 12 <= size) {
        const size_t length = bigEndian32(d + at);
        // Compared by subtraction, which cannot wrap because the loop has checked at + 12 <= size;
        // a huge length in a damaged file simply ends the walk.
        if (length > size - at - 12) break;
        const uint8_t* type = d + at + 4;
        const uint8_t* body = d + at + 8;
        // PNG puts the profile before the image data, so there is nothing to find from here on.
        if (std::memcmp(type, "IDAT", 4) == 0) break;
        if (std::memcmp(type, "iCCP", 4) == 0) {
            // A name of 1 to 79 bytes, a zero, the compression method (0:
            // zlib), then the compressed profile.
            const auto* end = static_cast<const uint8_t*>(std::memchr(body, 0, std::min<size_t>(length, 80)));
            if (!end || static_cast<size_t>(end - body) + 2 > length || end[1] != 0) return {};
            // Steps over the name, its zero and the method byte: a 4-letter name gives 6.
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
    // A profile too big for one segment is split over several. Keyed by part number, the map joins
    // them in numeric order whatever their order in the file; a repeated number replaces the
    // earlier part.
    std::map<int, std::vector<uint8_t>> parts;
    size_t at = 2;
    while (at + 4 <= size && d[at] == 0xFF) {
        const int marker = d[at + 1];
        const size_t length = static_cast<size_t>(d[at + 2]) << 8 | d[at + 3];
        // After the start-of-scan marker (0xDA) comes compressed image data, which cannot be
        // walked as segments. The other tests stop at a length too small to cover its own two
        // bytes, or one that runs past the end.
        if (marker == 0xDA || length < 2 || at + 2 + length > size) break;
        const uint8_t* s = d + at + 4;
        const size_t n = length - 2;
        // Twelve tag bytes and two numbering bytes precede the data, so n must exceed 14. A
        // segment length of 3160 gives n = 3158 and 3144 bytes of profile.
        if (marker == 0xE2 && n > 14 && std::memcmp(s, kTag, 12) == 0) parts[s[12]].assign(s + 14, s + n);
        // The length counts its own two bytes but not the two of the marker.
        at += 2 + length;
    }
    std::vector<uint8_t> profile;
    for (const auto& [number, part] : parts) profile.insert(profile.end(), part.begin(), part.end());
    return profile;
}

// The checksum PNG chunks carry, taken a byte at a time through a table that is built on the first
// call.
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

// Goes by the leading bytes, not by a file name. An empty result stands for another format, no
// profile, or one that could not be unpacked.
std::vector<uint8_t> embeddedProfile(const uint8_t* bytes, size_t size) {
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (size >= 8 && std::memcmp(bytes, kPng, 8) == 0) return pngProfile(bytes, size);
    if (size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8) return jpegProfile(bytes, size);
    return {};
}

bool convertToSrgb(const std::vector<uint8_t>& profile, uint8_t* rgba, size_t pixels, std::string& why) {
    cmsHPROFILE in = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    if (!in) {
        why = "its colour profile cannot be read";
        return false;
    }
    // The transform below reads its input as RGBA, so a grey or CMYK profile cannot drive it.
    // Every failure return comes before the first pixel is written, which leaves rgba as it was.
    if (cmsGetColorSpace(in) != cmsSigRgbData) {
        cmsCloseProfile(in);
        why = "its colour profile is not an RGB one";
        return false;
    }
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // Perceptual, with black point compensation: what viewers do when they
    // show such a picture on an sRGB screen.
    cmsHTRANSFORM transform = cmsCreateTransform(in, TYPE_RGBA_8, srgb, TYPE_RGBA_8, INTENT_PERCEPTUAL,
                                                 cmsFLAGS_COPY_ALPHA | cmsFLAGS_BLACKPOINTCOMPENSATION);
    // The finished transform no longer needs the profiles; closing them before the check covers
    // both outcomes.
    cmsCloseProfile(in);
    cmsCloseProfile(srgb);
    if (!transform) {
        why = "its colour profile cannot be converted to sRGB";
        return false;
    }
    // In slices: the pixel count of one call is 32-bit.
    constexpr size_t kSlice = size_t{1} << 24;
    // A slice is 16,777,216 pixels, so a picture of 20,000,000 takes two calls, the second with
    // 3,222,784.
    for (size_t at = 0; at < pixels; at += kSlice) {
        const size_t n = std::min(kSlice, pixels - at);
        cmsDoTransform(transform, rgba + at * 4, rgba + at * 4, static_cast<cmsUInt32Number>(n));
    }
    cmsDeleteTransform(transform);
    return true;
}

bool isCmykProfile(const std::vector<uint8_t>& profile) {
    cmsHPROFILE p = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    if (!p) return false;
    const bool cmyk = cmsGetColorSpace(p) == cmsSigCmykData;
    cmsCloseProfile(p);
    return cmyk;
}

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return:
// it jumps back to decodeInk, whose frame holds nothing that needs a destructor.
struct JpegError {
    // Has to stay the first member: jpegFailed() casts libjpeg's pointer to it back to the whole
    // JpegError.
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

void jpegFailed(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->back, 1); }

// The JPEG's four channels as stored, top row first; false when it has not
// four, or is damaged.
bool decodeInk(const uint8_t* bytes, size_t size, std::vector<uint8_t>& ink, int& width, int& height) {
    jpeg_decompress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFailed;
    // Set before jpeg_create_decompress(), so a failure in there lands here too; info starts
    // zeroed, which lets it be destroyed even then. A jump midway can leave ink, width and height
    // already changed, so they mean nothing after false.
    if (setjmp(error.back)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    if (info.num_components != 4 || (info.jpeg_color_space != JCS_CMYK && info.jpeg_color_space != JCS_YCCK)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_CMYK;  // YCCK becomes CMYK too
    jpeg_start_decompress(&info);
    // libjpeg settles the output size in jpeg_start_decompress(), so it is read only now.
    width = static_cast<int>(info.output_width);
    height = static_cast<int>(info.output_height);
    ink.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = ink.data() + static_cast<size_t>(info.output_scanline) * static_cast<size_t>(width) * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// Whether the JPEG carries Adobe's APP14 block, whose CMYK is stored inverted.
bool hasAdobeBlock(const uint8_t* d, size_t size) {
    size_t at = 2;
    while (at + 4 <= size && d[at] == 0xFF) {
        const int marker = d[at + 1];
        const size_t length = static_cast<size_t>(d[at + 2]) << 8 | d[at + 3];
        if (marker == 0xDA || length < 2 || at + 2 + length > size) break;
        // A length of 7 covers its own two bytes and the five letters, which keeps the comparison
        // inside the segment.
        if (marker == 0xEE && length >= 7 && std::memcmp(d + at + 4, "Adobe", 5) == 0) return true;
        at += 2 + length;
    }
    return false;
}

}  // namespace

bool decodeCmykJpeg(const uint8_t* bytes, size_t size, const std::vector<uint8_t>& profile,
                    std::vector<uint8_t>& rgba, int& width, int& height, std::string& why) {
    std::vector<uint8_t> ink;
    if (!decodeInk(bytes, size, ink, width, height)) {
        why = "not a CMYK JPEG, or a damaged one";
        return false;
    }
    cmsHPROFILE in = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    // A null profile reaches this branch as well, hence the test before closing.
    if (!in || cmsGetColorSpace(in) != cmsSigCmykData) {
        if (in) cmsCloseProfile(in);
        why = "its colour profile is not a CMYK one";
        return false;
    }
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // Photoshop's CMYK JPEGs (those with Adobe's block) store 255 for no ink.
    const cmsUInt32Number format = hasAdobeBlock(bytes, size) ? TYPE_CMYK_8_REV : TYPE_CMYK_8;
    cmsHTRANSFORM transform = cmsCreateTransform(in, format, srgb, TYPE_RGBA_8, INTENT_PERCEPTUAL,
                                                 cmsFLAGS_BLACKPOINTCOMPENSATION);
    cmsCloseProfile(in);
    cmsCloseProfile(srgb);
    if (!transform) {
        why = "its colour profile cannot be converted to sRGB";
        return false;
    }
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    // The transform writes only red, green and blue, so this fill is what makes the picture
    // opaque.
    rgba.assign(pixels * 4, 255);
    constexpr size_t kSlice = size_t{1} << 24;
    for (size_t at = 0; at < pixels; at += kSlice) {
        const size_t n = std::min(kSlice, pixels - at);
        // Ink and RGBA both take four bytes a pixel, so one offset serves both buffers.
        cmsDoTransform(transform, ink.data() + at * 4, rgba.data() + at * 4, static_cast<cmsUInt32Number>(n));
    }
    cmsDeleteTransform(transform);
    return true;
}

// Expects a PNG, as neither the signature nor existing chunks are looked at; each call inserts one
// more chunk. Data too short to hold the header is left unchanged.
void markPngAsSrgb(std::vector<uint8_t>& png) {
    // The signature and the header chunk (length, type, 13 bytes, CRC).
    constexpr size_t kAfterHeader = 8 + 12 + 13;
    if (png.size() < kAfterHeader) return;
    // Length (1), type, one data byte and room for the CRC: 4 + 4 + 1 + 4 = 13 bytes.
    uint8_t chunk[13] = {0, 0, 0, 1, 's', 'R', 'G', 'B', 0 /* perceptual */};
    // A PNG CRC covers type and data but not the length, hence the 5 bytes from offset 4.
    const uint32_t crc = crc32(chunk + 4, 5);
    // Highest byte first, as PNG stores numbers: the shifts run 24, 16, 8, 0.
    for (int i = 0; i < 4; ++i) chunk[9 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    png.insert(png.begin() + kAfterHeader, chunk, chunk + sizeof chunk);
}

}  // namespace render
