// The colour of video output, GIF and transparency.
#include "tests/render/RenderToolSupport.h"

#include <gtest/gtest.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace rendertest;

// ---------------------------------------------------------------- colour of video output

struct ColourCase {
    const char* name;
    int width, height;
    // How the input video is made from the chart; "" for the still itself.
    std::string encode;  // the matrix and range the test's encoder converts with, as scale's options
    std::vector<std::string> tags;
    const char* matrix;  // what the output must say
    const char* range;
    const char* primaries;
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

using ColourTest = RenderToolWith<ColourCase>;

// Video output is converted to YUV with the matrix and range it is tagged
// with, those of the input (BT.709 for stills and untagged HD): a chart
// decoded back as its tags say comes out in its own colours.
TEST_P(ColourTest, VideoOutputIsTaggedAndDecodesToTheChart) {
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    const ColourCase& c = GetParam();
    const fs::path dir = workDir();
    ASSERT_TRUE(hostkit::writePng((dir / "chart.png").string(), chartPicture(c.width, c.height)));
    fs::path in = dir / "chart.png";
    std::vector<std::string> args;
    if (!c.encode.empty()) {
        in = dir / "in.mp4";
        std::vector<std::string> make = {"ffmpeg", "-v", "error", "-y", "-loop", "1", "-framerate", "10", "-i",
                                         (dir / "chart.png").string(), "-frames:v", "2", "-vf",
                                         "scale=" + c.encode + ",format=yuv420p", "-c:v", "libx264", "-crf", "8"};
        make.insert(make.end(), c.tags.begin(), c.tags.end());
        make.push_back(in.string());
        ASSERT_TRUE(runQuiet(make, dir));
        args = {in.string()};
    } else {
        args = {in.string(), "--frames", "2"};
    }
    const fs::path out = dir / (std::string(c.name).find("WebM") != std::string::npos ? "out.webm" : "out.mp4");
    args.insert(args.end(), {"-o", out.string(), "--set", "Mix=0", "-q"});
    const ToolRun run = runTool(args, dir);
    ASSERT_EQ(run.status, 0) << run.err;

    auto tags = probeValues(out, "stream=color_space,color_range,color_primaries,color_transfer", dir);
    EXPECT_EQ(tags["color_space"], c.matrix);
    EXPECT_EQ(tags["color_range"], c.range);
    EXPECT_EQ(tags["color_primaries"], c.primaries);
    // Decoded as its tags say, the first frame shows the chart.
    ASSERT_TRUE(runQuiet({"ffmpeg", "-v", "error", "-y", "-i", out.string(), "-frames:v", "1", "-vf",
                          "scale=in_color_matrix=" + (tags["color_space"] == "bt470bg" ? "bt470" : tags["color_space"]) +
                              ":in_range=" + tags["color_range"] +
                              ",format=rgba",
                          (dir / "back.png").string()},
                         dir));
    const Image back = readOutput(dir / "back.png");
    ASSERT_EQ(back.width, c.width);
    for (int patch = 0; patch < 8; ++patch) {
        const int x = (patch % 4) * c.width / 4 + c.width / 8;
        const int y = (patch / 4) * c.height / 2 + c.height / 4;
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(back.at(x, y)[ch] * 255.0f, kChart[patch][ch], 8.0f) << "patch " << patch << ", channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(
    RenderTool, ColourTest,
    ::testing::Values(
        ColourCase{"StillToMp4", 64, 48, "", {}, "bt709", "tv", "bt709"},
        ColourCase{"StillToWebM", 64, 48, "", {}, "bt709", "tv", "bt709"},
        ColourCase{"UntaggedHd", 1280, 720, "out_color_matrix=bt709:out_range=tv", {}, "bt709", "tv", "bt709"},
        ColourCase{"UntaggedSd", 320, 240, "out_color_matrix=bt601:out_range=tv", {}, "smpte170m", "tv", "smpte170m"},
        ColourCase{"Bt709TaggedSd", 320, 240, "out_color_matrix=bt709:out_range=tv",
                   {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"},
                   "bt709", "tv", "bt709"},
        ColourCase{"FullRangeBt601", 320, 240, "out_color_matrix=bt601:out_range=pc",
                   {"-colorspace", "bt470bg", "-color_primaries", "bt470bg", "-color_trc", "gamma28", "-color_range",
                    "pc"},
                   "bt470bg", "pc", "bt470bg"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- GIF

// A GIF's encoder holds a frame or two, not the clip: its peak memory does not
// grow with the number of frames.
TEST_F(RenderTool, GifMemoryDoesNotGrowWithLength) {
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    // GNU time measures the encoder's memory.
    REZODI_REQUIRE_INSTALLED(fs::exists("/usr/bin/time"), "GNU time (Debian: time)");
    const fs::path dir = workDir();
    const std::string in = (dir / "in.png").string();
    ASSERT_TRUE(hostkit::writePng(in, pictures::rampsOn8BitValues(640, 360, false)));
    const FfmpegSpy spy(dir);
    std::vector<long> peaks;
    for (const char* frames : {"10", "70"}) {
        const fs::path memory = dir / (std::string("memory-") + frames + ".txt");
        const ToolRun run = runTool({in, "-o", (dir / "out.gif").string(), "--frames", frames, "--style", "CGA", "-q"},
                                    dir, spy.launch("", memory), std::chrono::seconds(300));
        ASSERT_EQ(run.status, 0) << run.err;
        peaks.push_back(std::atol(readFile(memory).c_str()));
        ASSERT_GT(peaks.back(), 0) << readFile(memory);
    }
    std::printf("RenderTool: GIF encoder peak memory at 640x360: %ld KiB for 10 frames, %ld KiB for 70\n", peaks[0],
                peaks[1]);
    // 60 more frames buffered would be 60 x 0.9 MB.
    EXPECT_LT(peaks[1] - peaks[0], 20 * 1024) << "the encoder's memory grows with the clip";
}

// GIF delays are whole centiseconds, and browsers slow any under 2: a GIF
// runs at 50 frames per second at most.
TEST_F(RenderTool, GifRatesAreCappedAt50) {
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    const fs::path dir = workDir();
    ASSERT_TRUE(makeClip(dir / "in.mp4", dir, "32x24", 60, 1));
    const ToolRun refused = runTool({(dir / "in.mp4").string(), "-o", (dir / "out.gif").string(), "--fps", "60"}, dir);
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(refused.err.find("50"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(dir / "out.gif"));

    const ToolRun run = runTool({(dir / "in.mp4").string(), "-o", (dir / "out.gif").string()}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("resampled to 50"), std::string::npos) << run.err;
    auto v = probeValues(dir / "out.gif", "stream=avg_frame_rate,nb_read_frames", dir, {"-count_frames"});
    EXPECT_EQ(v["avg_frame_rate"], "50/1");
    EXPECT_EQ(v["nb_read_frames"], "50");
}

// ---------------------------------------------------------------- transparency

// With "Transparent BG" on, WebM (VP9 with alpha) and GIF keep the
// transparency; MP4 and JPEG cannot, and the run says so.
TEST_F(RenderTool, TransparencyIsKeptWhereTheFormatCanHoldIt) {
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    const fs::path dir = workDir();
    const std::string in = (dir / "in.png").string();
    ASSERT_TRUE(hostkit::writePng(in, pictures::rampsOn8BitValues(64, 48, false)));
    struct Case {
        const char* output;
        bool keeps;
        std::vector<std::string> decoder;  // what decodes its alpha
    };
    const std::vector<Case> cases = {{"out.webm", true, {"-c:v", "libvpx-vp9"}},
                                     {"out.gif", true, {}},
                                     {"out.webp", true, {}},
                                     {"out.mp4", false, {}},
                                     {"out.jpg", false, {}}};
    for (const Case& c : cases) {
        const ToolRun run = runTool({in, "-o", (dir / c.output).string(), "--frames", "1", "--style", "Game Boy",
                                     "--set", "Transparent BG=on", "--set", "Resolution=24"},
                                    dir);
        ASSERT_EQ(run.status, 0) << c.output << ": " << run.err;
        EXPECT_EQ(run.err.find("holds no transparency") == std::string::npos, c.keeps) << c.output << ": " << run.err;
        if (!c.keeps) continue;
        std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y"};
        args.insert(args.end(), c.decoder.begin(), c.decoder.end());
        args.insert(args.end(), {"-i", (dir / c.output).string(), "-frames:v", "1", "-pix_fmt", "rgba",
                                 (dir / "alpha.png").string()});
        ASSERT_TRUE(runQuiet(args, dir)) << c.output;
        const Image back = readOutput(dir / "alpha.png");
        long clear = 0, solid = 0;
        for (size_t i = 3; i < back.rgba.size(); i += 4) {
            clear += back.rgba[i] < 0.1f;
            solid += back.rgba[i] > 0.9f;
        }
        EXPECT_GT(clear, 0) << c.output << ": no transparent pixel";
        EXPECT_GT(solid, 0) << c.output << ": no opaque pixel";
    }
}

}  // namespace
