// The footage people really have, swept rather than sampled: every width
// remainder and odd sizes, the pixel formats ffmpeg decodes to, phone and
// social sizes, rotated clips.
#include "tests/render/RenderToolSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace rendertest;

// Turns an MP4's video track as a phone does, by the display matrix of its
// track header: 90 degrees, shown with width and height swapped.
bool rotateMp4(const fs::path& path) {
    std::string bytes = readFile(path);
    const size_t tkhd = bytes.find("tkhd");
    if (tkhd == std::string::npos || bytes[tkhd + 4] != 0) return false;
    // Version 0: the matrix follows 40 bytes of times, ids, layer and volume.
    const int32_t matrix[9] = {0, 0x10000, 0, -0x10000, 0, 0, 0, 0, 0x40000000};
    size_t at = tkhd + 4 + 40;
    for (const int32_t v : matrix)
        for (int shift = 24; shift >= 0; shift -= 8) bytes[at++] = static_cast<char>(static_cast<uint32_t>(v) >> shift);
    writeFile(path, bytes);
    return true;
}

// The first frame of a video as RGB, through ffmpeg (turned as players do).
Image firstFrame(const fs::path& video, const fs::path& dir, const std::string& name) {
    const fs::path png = dir / (name + ".png");
    if (!runQuiet({"ffmpeg", "-v", "error", "-y", "-i", video.string(), "-frames:v", "1", "-pix_fmt", "rgba",
                   png.string()},
                  dir))
        return {};
    return readOutput(png);
}

// The mean difference of two pictures' colour in 8-bit steps, over the
// part both cover; 255 when either is missing.
double meanDifference(const Image& a, const Image& b) {
    if (a.rgba.empty() || b.rgba.empty()) return 255;
    const int w = std::min(a.width, b.width), h = std::min(a.height, b.height);
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) sum += std::fabs(a.at(x, y)[c] - b.at(x, y)[c]) * 255.0;
    return sum / (3.0 * w * h);
}

struct SizeCase {
    std::string name;
    int width, height;  // as made
    std::string pixelFormat;
    std::string colourSide;  // REZODI_GL_COLOUR: "tool", "1" (GL) or "0" (ffmpeg)
    bool rotated = false;    // an MP4 turned 90 degrees, shown height x width
    bool h264 = false;       // H.264 in MP4, else raw frames in NUT
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

std::vector<SizeCase> sizeCases() {
    std::vector<SizeCase> cases;
    // Every remainder of 16, on even and odd heights, where the colour is
    // converted by the tool, on the GL side and by ffmpeg.
    for (const char* side : {"tool", "1", "0"})
        for (int r = 0; r < 16; ++r) {
            const int w = 48 + r, h = r % 2 ? 27 : 36;
            cases.push_back({std::string("Yuv420pWidthMod16Is") + std::to_string(r) + "Side" + (*side == 't' ? "Tool" : *side == '1' ? "Gl" : "Ffmpeg"),
                             w, h, "yuv420p", side});
        }
    // The formats decoders give, on a width of 2 more than a multiple of 16
    // and on odd sizes.
    for (const char* format : {"yuv420p", "yuvj420p", "yuv422p", "yuv444p", "yuvj444p", "yuv420p10le", "nv12", "rgb24",
                               "rgba", "gray", "pal8"})
        for (const auto& [w, h] : {std::pair{50, 28}, {57, 33}})
            cases.push_back({std::string(format) + "At" + std::to_string(w) + "x" + std::to_string(h), w, h, format, "tool"});
    // Phone and social sizes as H.264.
    for (const auto& [w, h] : {std::pair{1080, 1920}, {1080, 1080}, {1080, 1350}, {540, 960}, {360, 640}, {720, 1280}})
        cases.push_back({"Phone" + std::to_string(w) + "x" + std::to_string(h), w, h, "yuv420p", "tool", false, true});
    cases.push_back({"Phone1920x1080Rotated", 1920, 1080, "yuv420p", "tool", true, true});
    cases.push_back({"Phone1920x1080RotatedOnGl", 1920, 1080, "yuv420p", "1", true, true});
    return cases;
}

using SizeTest = RenderToolWith<SizeCase>;

// Whatever the size and format, the tool renders every frame, a copy with
// Mix at 0 looks like its input, and nothing is left behind.
TEST_P(SizeTest, EverySizeAndFormatRendersWhole) {
    const SizeCase& c = GetParam();
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path dir = workDir();
    const fs::path in = dir / (c.h264 ? "in.mp4" : "in.nut");
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    std::vector<std::string> make = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=10",
                                     "-frames:v", "3", "-pix_fmt", c.pixelFormat};
    // Phones tag their video BT.709, which the comparison's decoder then
    // follows as the tool does.
    const std::vector<std::string> codec =
        c.h264 ? std::vector<std::string>{"-c:v", "libx264", "-preset", "ultrafast", "-colorspace", "bt709",
                                          "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"}
               : std::vector<std::string>{"-c:v", "rawvideo"};
    make.insert(make.end(), codec.begin(), codec.end());
    make.push_back(in.string());
    ASSERT_TRUE(runQuiet(make, dir)) << joined(make);
    if (c.rotated) {
        ASSERT_TRUE(rotateMp4(in));
    }

    Launch launch;
    launch.env = {"REZODI_GL_COLOUR=" + c.colourSide};
    const fs::path out = dir / "out.mp4";
    const ToolRun run = runTool({in.string(), "-o", out.string(), "--set", "Mix=0", "-q"}, dir, launch);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(leftovers(dir).empty()) << joined(leftovers(dir));
    const int shownW = c.rotated ? c.height : c.width, shownH = c.rotated ? c.width : c.height;
    auto v = probeValues(out, "stream=width,height,nb_read_frames", dir, {"-count_frames"});
    EXPECT_EQ(v["width"], std::to_string(shownW & ~1));
    EXPECT_EQ(v["height"], std::to_string(shownH & ~1));
    EXPECT_EQ(v["nb_read_frames"], "3");
    // A copy differs from its input by about what a plain transcode loses,
    // not by a picture shifted, sheared or half converted.
    const fs::path plain = dir / "plain.mp4";
    ASSERT_TRUE(runQuiet({"ffmpeg", "-v", "error", "-y", "-i", in.string(), "-c:v", "libx264", "-crf", "23", "-pix_fmt",
                          "yuv420p", "-vf", "crop=trunc(iw/2)*2:trunc(ih/2)*2:0:0", plain.string()},
                         dir));
    const Image source = firstFrame(in, dir, "in");
    EXPECT_LT(meanDifference(firstFrame(out, dir, "out"), source),
              meanDifference(firstFrame(plain, dir, "plain"), source) + 2.5);
}

INSTANTIATE_TEST_SUITE_P(RenderTool, SizeTest, ::testing::ValuesIn(sizeCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
