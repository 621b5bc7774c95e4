// Pictures in print's colour spaces: CMYK JPEGs and TIFFs, as print work and
// stock photos come, through their embedded profile as viewers show them,
// compared with lcms2's own calculator (transicc) on the inks; without a
// usable profile, plainly and said once. Grey pictures through a grey profile.
#include "tests/render/RenderToolSupport.h"

#include "tools/render/CmykTiff.h"
#include "tools/render/Picture.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <stb_image.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace {

using namespace rendertest;

// A CMYK profile Debian ships (Artifex's SWOP-like one, with Ghostscript).
const char* const kCmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

bool haveReference() { return fs::exists(kCmykProfile) && fs::exists("/usr/bin/transicc"); }

// Eight flat patches of 8 x 8 pixels in a 4 x 2 grid, as inks (0: none).
constexpr uint8_t kInks[8][4] = {{237, 204, 0, 0},  {0, 0, 0, 0},   {0, 0, 0, 255},       {255, 0, 0, 0},
                                 {0, 255, 255, 0}, {64, 128, 32, 16}, {128, 128, 128, 128}, {0, 0, 255, 51}};
constexpr int kWidth = 32, kHeight = 16;

enum class Coding { Cmyk, Ycck };

// A JPEG of the patches, at quality 100 with no subsampling: CMYK or YCCK,
// inverted with an Adobe marker as Photoshop writes it or plain without one,
// the profile's bytes embedded when there are any.
std::string cmykJpeg(Coding coding, bool adobe, const std::string& profile, int orientation = 1) {
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = kWidth;
    c.image_height = kHeight;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, coding == Coding::Ycck ? JCS_YCCK : JCS_CMYK);
    c.write_Adobe_marker = adobe ? TRUE : FALSE;
    for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    jpeg_set_quality(&c, 100, TRUE);
    jpeg_start_compress(&c, TRUE);
    if (orientation != 1) {
        // EXIF: a big-endian TIFF structure with one entry, Orientation.
        const unsigned char exif[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3,
                                      0, 0, 0, 1, 0, static_cast<unsigned char>(orientation), 0, 0, 0, 0, 0, 0};
        jpeg_write_marker(&c, JPEG_APP0 + 1, exif, sizeof exif);
    }
    if (!profile.empty())
        jpeg_write_icc_profile(&c, reinterpret_cast<const JOCTET*>(profile.data()), static_cast<unsigned>(profile.size()));
    std::vector<uint8_t> row(kWidth * 4);
    while (c.next_scanline < c.image_height) {
        const int y = static_cast<int>(c.next_scanline);
        for (int x = 0; x < kWidth; ++x)
            for (int k = 0; k < 4; ++k) {
                const uint8_t ink = kInks[(y / 8) * 4 + x / 8][k];
                row[x * 4 + k] = adobe ? static_cast<uint8_t>(255 - ink) : ink;
            }
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    std::free(out);
    return bytes;
}

// The sRGB values lcms2's calculator gives each patch's inks through the
// profile (perceptual, black point compensation), rounded and clipped to 8 bits.
std::vector<std::array<int, 3>> referenceColours(const fs::path& dir) {
    std::ostringstream inks;
    for (const auto& ink : kInks) {
        for (int k = 0; k < 4; ++k) {
            char text[32];
            const auto end = std::to_chars(text, text + sizeof text, ink[k] * 100.0 / 255.0).ptr;
            inks << std::string(text, end) << ' ';
        }
        inks << '\n';
    }
    inks << "q\n";
    writeFile(dir / "inks.txt", inks.str());
    const std::string command = std::string("/usr/bin/transicc -i ") + kCmykProfile + " -o '*sRGB' -t 0 -b -n 2>/dev/null < '" +
                                (dir / "inks.txt").string() + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    std::string text;
    char buffer[4096];
    for (size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    if (pipe) pclose(pipe);
    // Each answer is a line of three numbers; the banner has none first.
    std::vector<std::array<int, 3>> colours;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::array<int, 3> rgb{};
        const char* p = line.data();
        const char* end = p + line.size();
        int got = 0;
        for (; got < 3; ++got) {
            while (p < end && *p == ' ') ++p;
            double v = 0;
            const auto r = std::from_chars(p, end, v);
            if (r.ec != std::errc()) break;
            rgb[got] = static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0)));
            p = r.ptr;
        }
        if (got == 3 && (p == end || *p == ' ')) colours.push_back(rgb);
    }
    return colours;
}

// The patches' inks as raw bytes, four a pixel, rows top-down.
std::string rawInks() {
    std::string raw;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int k = 0; k < 4; ++k) raw.push_back(static_cast<char>(kInks[(y / 8) * 4 + x / 8][k]));
    return raw;
}

// Each ink takes its share of white away, as browsers show CMYK.
std::array<int, 3> plainColour(const uint8_t* ink) {
    std::array<int, 3> rgb{};
    for (int c = 0; c < 3; ++c) rgb[c] = static_cast<int>(std::lround((255 - ink[c]) * (255 - ink[3]) / 255.0));
    return rgb;
}

// The largest difference in 8-bit steps between the middle of each patch of a
// decoded picture (rows bottom-up) and the colours expected, and its patch.
std::string worstPatch(const render::Picture& p, const std::vector<std::array<int, 3>>& expected, int& worst) {
    worst = 0;
    std::string where;
    for (int patch = 0; patch < 8; ++patch) {
        const int x = (patch % 4) * 8 + 4, y = kHeight - 1 - ((patch / 4) * 8 + 4);
        const uint8_t* px = p.row(y) + x * 4;
        for (int c = 0; c < 3; ++c) {
            const int d = std::abs(px[c] - expected[patch][c]);
            if (d > worst) {
                worst = d;
                where = "patch " + std::to_string(patch) + " (" + std::to_string(px[0]) + "," + std::to_string(px[1]) +
                        "," + std::to_string(px[2]) + ")";
            }
        }
        if (px[3] != 255) {
            worst = 255;
            where = "patch " + std::to_string(patch) + " is not opaque";
        }
    }
    return where;
}

// Every way a CMYK JPEG is stored, with a profile, without one and with one
// that does not serve: through the profile the patches come out as lcms2's
// calculator gives them, within 8-bit rounding; otherwise plainly, with a
// note saying so.
TEST(RenderCmyk, CmykJpegsAreConvertedThroughTheirProfile) {
    if (!haveReference()) GTEST_SKIP() << "transicc (liblcms2-utils) or Ghostscript's CMYK profile is not installed";
    const fs::path dir = workDir();
    const auto reference = referenceColours(dir);
    ASSERT_EQ(reference.size(), 8u);
    std::vector<std::array<int, 3>> plain;
    for (const auto& ink : kInks) plain.push_back(plainColour(ink));
    const std::string cmykProfile = readFile(kCmykProfile);
    const std::string rgbProfile = readFile("/usr/share/color/icc/ghostscript/srgb.icc");
    ASSERT_FALSE(cmykProfile.empty());
    ASSERT_FALSE(rgbProfile.empty());
    struct Case {
        const char* name;
        Coding coding;
        bool adobe;
        std::string profile;
        const char* note;  // nullptr: none
    };
    const std::vector<Case> cases = {
        {"CMYK, Adobe", Coding::Cmyk, true, cmykProfile, nullptr},
        {"YCCK, Adobe", Coding::Ycck, true, cmykProfile, nullptr},
        {"CMYK, plain", Coding::Cmyk, false, cmykProfile, nullptr},
        {"CMYK, Adobe, no profile", Coding::Cmyk, true, "", "it has no colour profile: its CMYK is converted plainly"},
        {"YCCK, Adobe, no profile", Coding::Ycck, true, "", "it has no colour profile"},
        {"CMYK, plain, no profile", Coding::Cmyk, false, "", "it has no colour profile"},
        {"CMYK, Adobe, RGB profile", Coding::Cmyk, true, rgbProfile, "its colour profile is not a CMYK one"},
        {"CMYK, plain, RGB profile", Coding::Cmyk, false, rgbProfile, "its colour profile is not a CMYK one"},
        {"CMYK, Adobe, damaged profile", Coding::Cmyk, true, std::string(300, 'x'), "cannot be read"},
    };
    for (const Case& c : cases) {
        const std::string jpeg = cmykJpeg(c.coding, c.adobe, c.profile);
        render::Picture picture;
        std::string why, note = "unset";
        ASSERT_TRUE(render::decodePicture(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), picture, why,
                                          &note))
            << c.name << ": " << why;
        ASSERT_EQ(picture.width, kWidth) << c.name;
        ASSERT_EQ(picture.height, kHeight) << c.name;
        int worst = 0;
        const std::string where = worstPatch(picture, c.note ? plain : reference, worst);
        EXPECT_LE(worst, 3) << c.name << ": " << where;
        if (c.note)
            EXPECT_NE(note.find(c.note), std::string::npos) << c.name << ": " << note;
        else
            EXPECT_EQ(note, "") << c.name;
    }
    // A CMYK picture stands as its EXIF orientation says, as others do.
    for (const Coding coding : {Coding::Cmyk, Coding::Ycck}) {
        render::Picture stored, shown;
        std::string why;
        const std::string upright = cmykJpeg(coding, true, cmykProfile);
        const std::string sideways = cmykJpeg(coding, true, cmykProfile, 6);
        ASSERT_TRUE(render::decodePicture(reinterpret_cast<const uint8_t*>(upright.data()), upright.size(), stored, why));
        ASSERT_TRUE(render::decodePicture(reinterpret_cast<const uint8_t*>(sideways.data()), sideways.size(), shown, why));
        render::orientPicture(stored, 6);
        EXPECT_EQ(shown.width, kHeight);
        EXPECT_TRUE(shown.rgba == stored.rgba);
    }
    // A header claiming 60000 x 60000 pixels (14 GB of inks) is refused, not
    // a crash in the allocator.
    for (const bool profiled : {true, false}) {
        std::string jpeg = cmykJpeg(Coding::Cmyk, false, profiled ? cmykProfile : "");
        for (size_t at = 2; at + 9 < jpeg.size();) {
            const auto byte = [&](size_t i) { return static_cast<unsigned char>(jpeg[i]); };
            if (byte(at + 1) == 0xC0) {
                for (size_t i : {at + 5, at + 7}) jpeg[i] = static_cast<char>(0xEA), jpeg[i + 1] = 0x60;
                break;
            }
            at += 2 + (byte(at + 2) << 8 | byte(at + 3));
        }
        render::Picture picture;
        std::string why;
        EXPECT_FALSE(render::decodePicture(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), picture, why));
        EXPECT_EQ(why, "the picture is too large") << profiled;
    }
    // The fixture is a telling one: plainly, the blue patch is far off.
    EXPECT_GT(std::abs(plain[0][0] - reference[0][0]) + std::abs(plain[0][2] - reference[0][2]), 60);
}

// What ImageMagick writes (YCCK with an Adobe marker) goes
// through the tool in its profile's colours; without a profile the run says
// so once and still renders.
TEST_F(RenderTool, CmykPicturesRenderThroughTheirProfile) {
    if (!haveReference() || !fs::exists("/usr/bin/convert"))
        GTEST_SKIP() << "transicc, Ghostscript's CMYK profile or ImageMagick is not installed";
    const fs::path dir = workDir();
    const std::string plain = cmykJpeg(Coding::Cmyk, true, "");
    writeFile(dir / "plain.jpg", plain);
    ASSERT_TRUE(runQuiet({"/usr/bin/convert", (dir / "plain.jpg").string(), "-profile", kCmykProfile, "-quality", "100",
                          "-sampling-factor", "1x1", (dir / "profiled.jpg").string()},
                         dir));
    const auto reference = referenceColours(dir);
    ASSERT_EQ(reference.size(), 8u);
    const ToolRun run =
        runTool({(dir / "profiled.jpg").string(), "-o", (dir / "out.png").string(), "--set", "Mix=0", "-q"}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
    const Image out = readOutput(dir / "out.png");
    ASSERT_EQ(out.width, kWidth);
    ASSERT_EQ(out.height, kHeight);
    for (int patch = 0; patch < 8; ++patch) {
        const float* px = out.at((patch % 4) * 8 + 4, kHeight - 1 - ((patch / 4) * 8 + 4));
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[c] * 255.0f, reference[patch][c], 3.5f) << "patch " << patch;
    }
    const ToolRun bare = runTool({(dir / "plain.jpg").string(), "-o", (dir / "bare.png").string(), "-q"}, dir);
    ASSERT_EQ(bare.status, 0) << bare.err;
    const size_t said = bare.err.find("has no colour profile");
    EXPECT_NE(said, std::string::npos) << bare.err;
    EXPECT_EQ(bare.err.find("has no colour profile", said + 1), std::string::npos) << bare.err;
}

// CMYK TIFFs as ImageMagick writes them in each layout libtiff stores (8 and
// 16 bits, strips and tiles, one plane or a plane per ink, alpha, LZW and a
// profile), where ffmpeg would read the inks as red, green, blue and alpha:
// through the profile they match lcms2's calculator, without one they are
// converted plainly with a note, and the tool renders them so.
TEST_F(RenderTool, CmykTiffsAreReadAsInks) {
    if (!haveReference() || !fs::exists("/usr/bin/convert"))
        GTEST_SKIP() << "transicc, Ghostscript's CMYK profile or ImageMagick is not installed";
    const fs::path dir = workDir();
    const auto reference = referenceColours(dir);
    ASSERT_EQ(reference.size(), 8u);
    std::vector<std::array<int, 3>> plain;
    for (const auto& ink : kInks) plain.push_back(plainColour(ink));
    writeFile(dir / "inks.cmyk", rawInks());
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool profiled;
        bool alpha;
    };
    const std::vector<Case> cases = {
        {"8-bit strips", {}, false, false},
        {"16-bit", {"-depth", "16"}, false, false},
        {"a plane per ink", {"-interlace", "plane"}, false, false},
        {"tiles", {"-define", "tiff:tile-geometry=16x16"}, false, false},
        {"tiles past the edge, planes", {"-define", "tiff:tile-geometry=48x48", "-interlace", "plane"}, false, false},
        {"alpha", {"-alpha", "set", "-channel", "A", "-evaluate", "set", "50%", "+channel"}, false, true},
        {"LZW and a profile", {"-compress", "lzw", "-profile", kCmykProfile}, true, false},
        {"16-bit tiles and a profile", {"-depth", "16", "-define", "tiff:tile-geometry=16x16", "-profile", kCmykProfile},
         true, false},
    };
    for (const Case& c : cases) {
        const fs::path tif = dir / "in.tif";
        std::vector<std::string> args = {"/usr/bin/convert", "-size", "32x16", "-depth", "8", "cmyk:" + (dir / "inks.cmyk").string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(tif.string());
        ASSERT_TRUE(runQuiet(args, dir)) << c.name;
        ASSERT_TRUE(render::isCmykTiff(tif.string())) << c.name;
        render::Picture picture;
        std::string error, note = "unset";
        ASSERT_TRUE(render::readCmykTiff(tif.string(), picture, error, note)) << c.name << ": " << error;
        ASSERT_EQ(picture.width, kWidth) << c.name;
        ASSERT_EQ(picture.height, kHeight) << c.name;
        if (c.alpha) {
            // Premultiplied here: back to straight colour before comparing.
            render::unpremultiply(picture.rgba.data(), picture.rgba.size() / 4);
            EXPECT_NEAR(picture.rgba[3], 128, 1) << c.name;
            for (size_t i = 3; i < picture.rgba.size(); i += 4) picture.rgba[i] = 255;
        }
        int worst = 0;
        const std::string where = worstPatch(picture, c.profiled ? reference : plain, worst);
        EXPECT_LE(worst, c.alpha ? 4 : 3) << c.name << ": " << where;
        EXPECT_EQ(note.empty(), c.profiled) << c.name << ": " << note;
        if (c.profiled) {
            const ToolRun run = runTool({tif.string(), "-o", (dir / "out.png").string(), "--set", "Mix=0", "-q"}, dir);
            ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
            const Image out = readOutput(dir / "out.png");
            ASSERT_EQ(out.width, kWidth) << c.name;
            const float* blue = out.at(4, kHeight - 1 - 4);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(blue[k] * 255.0f, reference[0][k], 3.5f) << c.name;
        }
    }
    // An RGB TIFF is not taken for one.
    ASSERT_TRUE(runQuiet({"/usr/bin/convert", "-size", "8x8", "xc:red", (dir / "rgb.tif").string()}, dir));
    EXPECT_FALSE(render::isCmykTiff((dir / "rgb.tif").string()));
    EXPECT_FALSE(render::isCmykTiff((dir / "missing.tif").string()));
}

// A grey picture with a grey profile (here linear light, as telling as a
// profile gets) comes out in sRGB's encoding of that light: a PNG, a JPEG and
// a PNG with alpha, whose alpha is kept.
TEST_F(RenderTool, GreyPicturesAreConvertedThroughTheirGreyProfile) {
    if (!fs::exists("/usr/bin/convert")) GTEST_SKIP() << "ImageMagick is not installed";
    const fs::path dir = workDir();
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsHPROFILE grey = cmsCreateGrayProfile(cmsD50_xyY(), linear);
    ASSERT_TRUE(grey && cmsSaveProfileToFile(grey, (dir / "linear.icc").string().c_str()));
    cmsCloseProfile(grey);
    cmsFreeToneCurve(linear);
    auto srgbOfLight = [](int v) {
        const double l = v / 255.0;
        return 255.0 * (l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055);
    };
    struct Case {
        const char* name;
        std::vector<std::string> options;  // after the patches, before the profile
        bool alpha;
    };
    const std::vector<Case> cases = {
        {"grey.png", {"-colorspace", "Gray"}, false},
        {"grey.jpg", {"-colorspace", "Gray", "-quality", "100"}, false},
        {"greyalpha.png",
         {"-colorspace", "Gray", "-alpha", "set", "-channel", "A", "-evaluate", "set", "50%", "+channel", "-define",
          "png:color-type=4"},
         true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"/usr/bin/convert", "-size", "8x8", "xc:gray(25)", "xc:gray(64)", "xc:gray(128)",
                                         "xc:gray(200)", "+append"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-profile", (dir / "linear.icc").string(), (dir / c.name).string()});
        ASSERT_TRUE(runQuiet(args, dir)) << c.name;
        const std::string bytes = readFile(dir / c.name);
        // What the file stores, without its profile.
        int w = 0, h = 0, n = 0;
        unsigned char* stored = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                      static_cast<int>(bytes.size()), &w, &h, &n, 4);
        ASSERT_NE(stored, nullptr) << c.name;
        render::Picture picture;
        std::string why, note = "unset";
        ASSERT_TRUE(render::decodePicture(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), picture, why,
                                          &note))
            << c.name << ": " << why;
        ASSERT_EQ(picture.width, 32) << c.name;
        render::unpremultiply(picture.rgba.data(), picture.rgba.size() / 4);
        for (int patch = 0; patch < 4; ++patch) {
            const int x = patch * 8 + 4, y = 4;
            const unsigned char* in = stored + (static_cast<size_t>(y) * w + x) * 4;
            const uint8_t* out = picture.row(picture.height - 1 - y) + x * 4;
            const double want = srgbOfLight(in[0]);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], want, c.alpha ? 4.0 : 3.0) << c.name << " patch " << patch;
            EXPECT_EQ(out[3], in[3]) << c.name;
        }
        stbi_image_free(stored);
        EXPECT_EQ(note, "") << c.name;
    }
}

}  // namespace
