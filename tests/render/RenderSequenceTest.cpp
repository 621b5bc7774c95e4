// Picture sequences and the names they may not take, and pictures stored on
// their side.
#include "tests/render/RenderToolSupport.h"

#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

namespace {

using namespace rendertest;

// ---------------------------------------------------------------- sequences and their inputs

// No file a run writes may be its input: a sequence member named like the
// input, or a member of an input sequence, stops the run before any work.
TEST_F(RenderTool, ASequenceNeverReplacesItsInput) {
    const fs::path dir = workDir();
    struct Case {
        const char* input;  // written as a picture unless it holds a %
        const char* output;
        std::vector<std::string> extra;
        bool needsFfmpeg;
    };
    const std::vector<Case> cases = {
        {"shot_0001.png", "shot.png", {"--frames", "3"}, false},
        {"shot_0001.png", "shot_%04d.png", {"--frames", "3"}, false},
        {"take_12.png", "take_%d.png", {"--frames", "20"}, false},
        {"take_0002.png", "take.png", {"--frames", "3"}, false},
        {"in_%04d.png", "in.png", {}, true},
        {"in_%04d.png", "in_%04d.png", {}, true},
    };
    for (const Case& c : cases) {
        if (c.needsFfmpeg && !haveFfmpeg()) continue;
        const std::string what = std::string(c.input) + " -> " + c.output;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".png") fs::remove(e.path());
        std::vector<std::string> inputs;
        if (std::string(c.input).find('%') == std::string::npos) {
            inputs.push_back(c.input);
        } else {
            for (const char* member : {"in_0001.png", "in_0002.png"}) inputs.push_back(member);
        }
        for (const std::string& i : inputs) ASSERT_TRUE(hostkit::writePng((dir / i).string(), pictures::rampsOn8BitValues(16, 12, false)));
        const std::string before = readFile(dir / inputs[0]);
        std::vector<std::string> args = {(dir / c.input).string(), "-o", (dir / c.output).string(), "-q"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ToolRun run = runTool(args, dir);
        EXPECT_EQ(run.status, 2) << what << ": " << run.err;
        EXPECT_NE(run.err.find("input"), std::string::npos) << what << ": " << run.err;
        EXPECT_EQ(readFile(dir / inputs[0]), before) << what;
        size_t pngs = 0;
        for (const auto& e : fs::directory_iterator(dir)) pngs += e.path().extension() == ".png";
        EXPECT_EQ(pngs, inputs.size()) << what << ": the run wrote files";
    }
}

// A shorter re-run under the same name says which older frames remain.
TEST_F(RenderTool, AShorterRerunNamesTheOlderFramesLeft) {
    const fs::path dir = workDir();
    const std::string in = (dir / "in.png").string();
    ASSERT_TRUE(hostkit::writePng(in, pictures::rampsOn8BitValues(16, 12, false)));
    ASSERT_EQ(runTool({in, "-o", (dir / "seq.png").string(), "--frames", "5", "-q"}, dir).status, 0);
    const ToolRun run = runTool({in, "-o", (dir / "seq.png").string(), "--frames", "3", "-q"}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("seq_0004.png ... "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("seq_0005.png are left from an earlier run"), std::string::npos) << run.err;
    // A run as long as the last one has nothing to say.
    const ToolRun again = runTool({in, "-o", (dir / "seq.png").string(), "--frames", "5", "-q"}, dir);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, "");
}

// ---------------------------------------------------------------- orientation

// JPEG bytes with an EXIF block holding only the orientation, put after the
// JFIF block. Both byte orders occur in the wild.
std::string withOrientation(const std::string& jpeg, int orientation, bool littleEndian) {
    auto bytes = [&](uint32_t v, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += static_cast<char>(v >> 8 * (littleEndian ? i : n - 1 - i) & 255);
        return out;
    };
    std::string tiff = littleEndian ? "II" : "MM";
    tiff += bytes(42, 2) + bytes(8, 4);  // the first directory follows the header
    tiff += bytes(1, 2);                 // one entry: Orientation, a SHORT, one of it, in the value's first half
    tiff += bytes(0x0112, 2) + bytes(3, 2) + bytes(1, 4) + bytes(static_cast<uint32_t>(orientation), 2) + bytes(0, 2);
    tiff += bytes(0, 4);  // no next directory
    const std::string body = std::string("Exif\0\0", 6) + tiff;
    const size_t length = body.size() + 2;
    const std::string segment = std::string("\xff\xe1", 2) + static_cast<char>(length >> 8) +
                                static_cast<char>(length & 255) + body;
    size_t at = 2;
    if (static_cast<unsigned char>(jpeg[3]) == 0xE0)
        at += 2 + (static_cast<size_t>(static_cast<unsigned char>(jpeg[4])) << 8 | static_cast<unsigned char>(jpeg[5]));
    return jpeg.substr(0, at) + segment + jpeg.substr(at);
}

// A 48 x 24 picture stored on its side, with a colour per quarter: red top
// left, green top right, blue bottom left, white bottom right.
const float kQuarterColours[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};

Image quartersPicture() {
    Image stored(48, 24);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 48; ++x) {
            const int quarter = (y >= 12 ? 0 : 2) + (x >= 24 ? 1 : 0);  // rows here are bottom-up
            std::copy_n(kQuarterColours[quarter], 3, stored.at(x, y));
            stored.at(x, y)[3] = 1.0f;
        }
    return stored;
}

// Each EXIF orientation, with the corners as shown (top left, top right,
// bottom left, bottom right) by the stored quarters 0 red, 1 green, 2 blue,
// 3 white.
struct OrientationCase {
    int orientation;
    bool sideways;
    int corners[4];
};
const OrientationCase kOrientations[] = {{1, false, {0, 1, 2, 3}}, {2, false, {1, 0, 3, 2}}, {3, false, {3, 2, 1, 0}},
                                         {4, false, {2, 3, 0, 1}}, {5, true, {0, 2, 1, 3}},  {6, true, {2, 0, 3, 1}},
                                         {7, true, {3, 1, 2, 0}},  {8, true, {1, 3, 0, 2}}};

// The tool's picture of quartersPicture() stored with `c`'s orientation.
void expectShownUpright(const fs::path& in, const fs::path& dir, const OrientationCase& c) {
    const ToolRun run = runTool({in.string(), "-o", (dir / "out.png").string(), "--set", "Mix=0", "-q"}, dir);
    ASSERT_EQ(run.status, 0) << c.orientation << ": " << run.err;
    const Image out = readOutput(dir / "out.png");
    EXPECT_EQ(out.width, c.sideways ? 24 : 48) << "orientation " << c.orientation;
    EXPECT_EQ(out.height, c.sideways ? 48 : 24) << "orientation " << c.orientation;
    const int w = out.width, h = out.height;
    const int at[4][2] = {{3, h - 4}, {w - 4, h - 4}, {3, 3}, {w - 4, 3}};  // bottom-up rows
    for (int k = 0; k < 4; ++k) {
        const float* p = out.at(at[k][0], at[k][1]);
        const float* e = kQuarterColours[c.corners[k]];
        EXPECT_TRUE(std::fabs(p[0] - e[0]) < 0.2f && std::fabs(p[1] - e[1]) < 0.2f && std::fabs(p[2] - e[2]) < 0.2f)
            << "orientation " << c.orientation << ", corner " << k << ": " << p[0] << " " << p[1] << " " << p[2];
    }
}

// A JPEG stored on its side comes out standing as a viewer shows it.
TEST_F(RenderTool, JpegOrientationIsHonoured) {
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");  // it makes the test's JPEG
    const fs::path dir = workDir();
    ASSERT_TRUE(hostkit::writePng((dir / "stored.png").string(), quartersPicture()));
    ASSERT_TRUE(runQuiet({"ffmpeg", "-v", "error", "-y", "-i", (dir / "stored.png").string(), "-q:v", "2",
                          (dir / "stored.jpg").string()},
                         dir));
    const std::string jpeg = readFile(dir / "stored.jpg");
    ASSERT_EQ(static_cast<unsigned char>(jpeg[0]), 0xFF);
    for (const OrientationCase& c : kOrientations) {
        writeFile(dir / "in.jpg", withOrientation(jpeg, c.orientation, c.orientation % 2 == 1));
        expectShownUpright(dir / "in.jpg", dir, c);
    }
}

// A HEIC file as phones write it: the picture as stored, with the rotation
// and mirroring to show it by (its irot and imir boxes), in 4:4:4.
bool writeHeic(const fs::path& path, const Image& picture, int orientation) {
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
    heif_encoder* rawEncoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code != heif_error_Ok)
        return false;
    std::unique_ptr<heif_encoder, decltype(&heif_encoder_release)> encoder(rawEncoder, heif_encoder_release);
    heif_encoder_set_lossy_quality(encoder.get(), 95);
    heif_encoder_set_parameter(encoder.get(), "chroma", "444");
    heif_image* rawImage = nullptr;
    if (heif_image_create(picture.width, picture.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage)
            .code != heif_error_Ok)
        return false;
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, heif_image_release);
    heif_image_add_plane(image.get(), heif_channel_interleaved, picture.width, picture.height, 8);
    int stride = 0;
    uint8_t* rows = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            for (int c = 0; c < 3; ++c)
                rows[static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(x) * 3 + static_cast<size_t>(c)] =
                    static_cast<uint8_t>(std::lround(picture.at(x, picture.height - 1 - y)[c] * 255.0f));
    std::unique_ptr<heif_encoding_options, decltype(&heif_encoding_options_free)> options(heif_encoding_options_alloc(),
                                                                                        heif_encoding_options_free);
    options->image_orientation = static_cast<heif_orientation>(orientation);
    return heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), nullptr).code ==
               heif_error_Ok &&
           heif_context_write_to_file(context.get(), path.string().c_str()).code == heif_error_Ok;
}

// HEIC turned and mirrored as its boxes say, each of the eight ways.
TEST_F(RenderTool, HeicOrientationIsHonoured) {
    const fs::path dir = workDir();
    for (const OrientationCase& c : kOrientations) {
        ASSERT_TRUE(writeHeic(dir / "in.heic", quartersPicture(), c.orientation)) << "no HEVC encoder in libheif";
        expectShownUpright(dir / "in.heic", dir, c);
    }
}

}  // namespace
