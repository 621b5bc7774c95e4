/*
 * Turns a four-ink TIFF into a Picture: libtiff opens it, the tags are checked, the samples are
 * read plane by plane and cut to 8 bits, and inks and alpha are gathered in separate buffers. The
 * inks then go through convertCmyk() with the file's own profile, and the alpha is laid over the
 * result. isCmykTiff() and readCmykTiff() share one tag check, so they agree on which files count
 * as CMYK. Size and bit depth are checked before any pixel buffer is allocated.
 */
#include "tools/render/CmykTiff.h"

#include "tools/render/ColourProfile.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace render {

namespace {

using TiffFile = std::unique_ptr<TIFF, decltype(&TIFFClose)>;

// libtiff prints its warnings and errors itself; the tool says what failed.
TiffFile openQuietly(const std::string& path) {
    // These handlers are global to libtiff, so they stay silent for other users of it in the
    // process after this file is closed.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    return TiffFile(TIFFOpen(path.c_str(), "r"), TIFFClose);
}

struct Layout {
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0, planar = PLANARCONFIG_CONTIG;
    // A fifth sample that is alpha; inks premultiplied by it are rare enough
    // to be taken as straight.
    bool alpha = false;
};

// Fills l completely only when it returns true. Bit depth is recorded but not judged here.
bool cmykLayout(TIFF* t, Layout& l) {
    uint16_t photometric = 0, inkSet = INKSET_CMYK, extraCount = 0;
    uint16_t* extra = nullptr;
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric) || photometric != PHOTOMETRIC_SEPARATED) return false;
    TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &inkSet);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    // Extra samples do not count as inks: five samples with one extra leave four and pass, six
    // with one extra leave five and are refused.
    if (inkSet != INKSET_CMYK || l.samples < 4 || l.samples - extraCount != 4) return false;
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &l.height);
    // Only the first extra sample can be the alpha; one of another kind leaves alpha false, and
    // its values are dropped later.
    l.alpha = extraCount > 0 && extra && (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
    return true;
}

// One sample as stored, to 8 bits.
uint8_t sampleAt(const std::vector<uint8_t>& stored, size_t index, int bits) {
    // index counts samples, not bytes. Depths other than 8 are taken as 16, which readCmykTiff()
    // ensures.
    if (bits == 8) return stored[index];
    uint16_t v;
    std::memcpy(&v, stored.data() + index * 2, 2);  // libtiff hands samples over in the machine's order
    // Scales 0..65535 to 0..255, rounding to nearest: 128 gives 0, 129 gives 1 and 65535 gives
    // 255.
    return static_cast<uint8_t>((v * 255u + 32767u) / 65535u);
}

// One plane of the picture (all of it for a contiguous file) as stored, rows
// one after another, from strips or tiles.
bool readPlane(TIFF* t, const Layout& l, uint16_t plane, size_t pixelBytes, std::vector<uint8_t>& stored) {
    const size_t w = l.width, h = l.height, rowBytes = w * pixelBytes;
    stored.assign(rowBytes * h, 0);
    if (!TIFFIsTiled(t)) {
        std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize64(t)));
        // A scanline shorter than the expected row would make the copy below read past its buffer.
        if (row.size() < rowBytes) return false;
        // Rows are asked for in order, as libtiff needs for compressed strips.
        for (uint32_t y = 0; y < l.height; ++y) {
            if (TIFFReadScanline(t, row.data(), y, plane) < 0) return false;
            std::memcpy(stored.data() + y * rowBytes, row.data(), rowBytes);
        }
        return true;
    }
    uint32_t tileW = 0, tileH = 0;
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tileW);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &tileH);
    std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize64(t)));
    // A zero tile size would keep the loops below from advancing, and a short tile buffer would be
    // read past its end.
    if (tileW == 0 || tileH == 0 || tile.size() < size_t{tileW} * tileH * pixelBytes) return false;
    for (uint32_t y0 = 0; y0 < l.height; y0 += tileH)
        for (uint32_t x0 = 0; x0 < l.width; x0 += tileW) {
            if (TIFFReadTile(t, tile.data(), x0, y0, 0, plane) < 0) return false;
            // Tiles past the picture's edge are padded; only what is inside is kept.
            const size_t cols = std::min<size_t>(tileW, w - x0), rows = std::min<size_t>(tileH, h - y0);
            // With a width of 300 and tiles 256 wide, the second tile keeps 44 columns, while its
            // source rows still step by the full 256.
            for (size_t y = 0; y < rows; ++y)
                std::memcpy(stored.data() + (y0 + y) * rowBytes + x0 * pixelBytes, tile.data() + y * tileW * pixelBytes,
                            cols * pixelBytes);
        }
    return true;
}

}  // namespace

// Looks at the tags only, so it also says true for bit depths that readCmykTiff() refuses with an
// error of its own.
bool isCmykTiff(const std::string& path) {
    TiffFile t = openQuietly(path);
    Layout l;
    return t && cmykLayout(t.get(), l);
}

bool readCmykTiff(const std::string& path, Picture& picture, std::string& error, std::string& note) {
    note.clear();
    TiffFile t = openQuietly(path);
    Layout l;
    if (!t || !cmykLayout(t.get(), l)) {
        error = "cannot read " + path + ": not a CMYK TIFF picture";
        return false;
    }
    if (!withinPictureLimit(l.width, l.height)) {
        error = "cannot read " + path + ": the picture is too large";
        return false;
    }
    if (l.bits != 8 && l.bits != 16) {
        error = "cannot read " + path + ": a CMYK TIFF of " + std::to_string(l.bits) +
                "-bit inks is not one this tool reads (8 or 16 bits are)";
        return false;
    }
    const size_t w = l.width, h = l.height;
    std::vector<uint8_t> cmyk(w * h * 4), alpha(l.alpha ? w * h : 0), stored;
    // Contiguous files hold every sample of a pixel together; planar ones a
    // plane per sample, each read on its own.
    const int planes = l.planar == PLANARCONFIG_SEPARATE ? l.samples : 1;
    // Five 16-bit samples make one plane of 10 bytes a pixel in a contiguous file, and five planes
    // of 2 bytes a pixel in a planar one.
    const size_t perPixel = l.planar == PLANARCONFIG_SEPARATE ? 1 : l.samples;
    for (int plane = 0; plane < planes; ++plane) {
        if (!readPlane(t.get(), l, static_cast<uint16_t>(plane), perPixel * (l.bits / 8), stored)) {
            error = "cannot read " + path + ": the file is cut short or damaged";
            return false;
        }
        for (size_t i = 0; i < w * h; ++i)
            for (size_t s = 0; s < perPixel; ++s) {
                // In a planar file the plane number says which sample this is, as s is then 0
                // throughout.
                const size_t sample = planes > 1 ? static_cast<size_t>(plane) : s;
                const uint8_t v = sampleAt(stored, i * perPixel + s, l.bits);
                if (sample < 4)
                    cmyk[i * 4 + sample] = v;
                else if (sample == 4 && l.alpha)
                    alpha[i] = v;
            }
    }
    // The profile bytes belong to libtiff, so they are copied. Without one, the vector stays empty
    // and is passed on as such.
    uint32_t profileSize = 0;
    void* profileData = nullptr;
    std::vector<uint8_t> profile;
    if (TIFFGetField(t.get(), TIFFTAG_ICCPROFILE, &profileSize, &profileData) && profileData)
        profile.assign(static_cast<const uint8_t*>(profileData), static_cast<const uint8_t*>(profileData) + profileSize);
    std::vector<uint8_t> rgba(w * h * 4);
    convertCmyk(profile, cmyk.data(), false, rgba.data(), w * h, note);
    // Comes after the conversion, which is given the whole rgba buffer, and before the buffer is
    // moved into the picture.
    if (l.alpha)
        for (size_t i = 0; i < w * h; ++i) rgba[i * 4 + 3] = alpha[i];
    picture = pictureFromFile(std::move(rgba), static_cast<int>(w), static_cast<int>(h), tiffFileOrientation(path));
    return true;
}

}  // namespace render
