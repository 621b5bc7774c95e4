// What cameras and phones give: HDR, anamorphic and variable-rate video,
// sequences with gaps, profiles and HEIC.
#include "tests/render/RenderToolSupport.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace {

using namespace rendertest;

// ---------------------------------------------------------------- what cameras and phones give

bool haveImageMagick() { return fs::exists("/usr/bin/convert"); }

// The packet times of a file's first video stream, in order, from its first.
std::vector<double> frameTimesOf(const fs::path& file, const fs::path& dir) {
    const ToolRun probe = finish(start("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                            "packet=pts_time", "-of", "csv=p=0", file.string()},
                                       dir),
                                 dir);
    std::vector<double> times;
    std::istringstream lines(probe.out);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty()) times.push_back(std::atof(line.c_str()));
    std::sort(times.begin(), times.end());
    for (size_t i = times.size(); i-- > 0;) times[i] -= times.front();
    return times;
}

// The centre pixel of a picture file, as 8-bit values.
std::vector<float> centreOf(const fs::path& png) {
    const Image img = readOutput(png);
    if (img.rgba.empty()) return {-1, -1, -1, -1};
    const float* p = img.at(img.width / 2, img.height / 2);
    return {p[0] * 255.0f, p[1] * 255.0f, p[2] * 255.0f, p[3] * 255.0f};
}

// HDR (PQ or HLG, 10-bit) is tone-mapped to SDR BT.709 and tagged so, once
// said: a 75 % yellow bar, well within SDR's range, keeps its colour instead
// of being washed out to (129, 129, 76) as HDR read as SDR is.
TEST_F(RenderTool, HdrInputIsToneMappedToSdr) {
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    const fs::path dir = workDir();
    for (const char* transfer : {"smpte2084", "arib-std-b67"}) {
        const fs::path in = dir / (std::string(transfer) + ".mkv");
        ASSERT_TRUE(runQuiet({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0xBFBF00:size=64x48:rate=10",
                              "-frames:v", "3", "-vf",
                              std::string("format=gbrpf32le,zscale=tin=iec61966-2-1:pin=bt709:t=") + transfer +
                                  ":p=bt2020:npl=100,zscale=m=bt2020nc:r=tv,format=yuv420p10le",
                              "-color_primaries", "bt2020", "-color_trc", transfer, "-colorspace", "bt2020nc",
                              "-color_range", "tv", "-c:v", "ffv1", in.string()},
                             dir));
        ToolRun run = runTool({in.string(), "-o", (dir / "out.mp4").string(), "--set", "Mix=0", "-q"}, dir);
        ASSERT_EQ(run.status, 0) << transfer << ": " << run.err;
        EXPECT_NE(run.err.find("tone-mapped to SDR"), std::string::npos) << transfer << ": " << run.err;
        auto tags = probeValues(dir / "out.mp4", "stream=color_space,color_primaries,color_transfer,pix_fmt", dir);
        EXPECT_EQ(tags["color_transfer"], "bt709") << transfer;
        EXPECT_EQ(tags["color_primaries"], "bt709") << transfer;
        EXPECT_EQ(tags["color_space"], "bt709") << transfer;

        run = runTool({in.string(), "-o", (dir / "out.png").string(), "--frames", "1", "--set", "Mix=0", "-q"}, dir);
        ASSERT_EQ(run.status, 0) << transfer << ": " << run.err;
        const std::vector<float> p = centreOf(dir / "out.png");
        const float yellow[3] = {191, 191, 0};
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], yellow[c], 16.0f) << transfer << ", channel " << c;
    }
}

// A 64 x 48 clip with 16:9 pixels is shown 114 x 48: it is drawn that way, in
// square pixels, so that the effect's cells are square on screen.
TEST_F(RenderTool, AnamorphicVideoIsDrawnInSquarePixels) {
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    const fs::path dir = workDir();
    ASSERT_TRUE(runQuiet({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-frames:v",
                          "2", "-vf", "setsar=16/9", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                          (dir / "in.mp4").string()},
                         dir));
    ToolRun run = runTool({(dir / "in.mp4").string(), "-o", (dir / "out.png").string(), "--frames", "1", "-q"}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    const Image png = readOutput(dir / "out.png");
    EXPECT_EQ(png.width, 114);
    EXPECT_EQ(png.height, 48);
    run = runTool({(dir / "in.mp4").string(), "-o", (dir / "out.mp4").string(), "-q"}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    auto v = probeValues(dir / "out.mp4", "stream=width,height,sample_aspect_ratio", dir);
    EXPECT_EQ(v["width"], "114");
    EXPECT_EQ(v["height"], "48");
    EXPECT_TRUE(v["sample_aspect_ratio"] == "1:1" || v["sample_aspect_ratio"] == "N/A") << v["sample_aspect_ratio"];
}

struct FrameTimesCase {
    const char* name;
    std::vector<std::string> make;  // the command that makes in.*, "IN" standing for its name
    const char* input;
    std::vector<double> times;  // the frames' times; empty: those of the input
};

void PrintTo(const FrameTimesCase& c, std::ostream* os) { *os << c.name; }

using FrameTimesTest = RenderToolWith<FrameTimesCase>;

// Frames that do not come at a steady rate are each kept, at their own time:
// a variable-rate clip (45 frames at 40 per second, then 45 at 20), a GIF's
// own delays, an animated PNG (not a still).
TEST_P(FrameTimesTest, EveryFrameKeepsItsTime) {
    const FrameTimesCase& c = GetParam();
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    if (c.make[0] == "convert") REZODI_REQUIRE_INSTALLED(haveImageMagick(), "ImageMagick");
    const fs::path dir = workDir();
    const fs::path in = dir / c.input;
    std::vector<std::string> make = c.make;
    for (std::string& arg : make)
        if (arg == "IN") arg = in.string();
    ASSERT_TRUE(runQuiet(make, dir)) << c.name;
    const std::vector<double> expected = c.times.empty() ? frameTimesOf(in, dir) : c.times;
    for (const char* output : {"out.mp4", "out.webm"}) {
        const ToolRun run = runTool({in.string(), "-o", (dir / output).string(), "--set", "Mix=0", "-q"}, dir);
        ASSERT_EQ(run.status, 0) << output << ": " << run.err;
        const std::vector<double> times = frameTimesOf(dir / output, dir);
        ASSERT_EQ(times.size(), expected.size()) << output;
        for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], expected[i], 0.0015) << output << ", frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    RenderTool, FrameTimesTest,
    ::testing::Values(
        FrameTimesCase{"VariableRateClip",
                       {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=30", "-frames:v",
                        "90", "-vf", "settb=1/1000,setpts='if(lt(N\\,45)\\,N/40\\,45/40+(N-45)/20)/TB'",
                        "-fps_mode", "passthrough", "-enc_time_base", "1:1000", "-c:v", "libx264", "-pix_fmt",
                        "yuv420p", "IN"},
                       "in.mkv",
                       {}},
        FrameTimesCase{"GifOfTwoFrames",
                       {"convert", "-delay", "20", "-size", "32x24", "xc:red", "xc:blue", "-loop", "0", "IN"},
                       "in.gif",
                       {0.0, 0.2}},
        FrameTimesCase{"GifWithUnevenDelays",
                       {"convert", "-size", "32x24", "-delay", "10", "xc:red", "-delay", "50", "xc:blue", "-delay",
                        "20", "xc:lime", "IN"},
                       "in.gif",
                       {0.0, 0.1, 0.6}},
        FrameTimesCase{"AnimatedPng",
                       {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=32x24:rate=5", "-frames:v",
                        "4", "-plays", "0", "-f", "apng", "IN"},
                       "in.png",
                       {0.0, 0.2, 0.4, 0.6}}),
    [](const auto& info) { return std::string(info.param.name); });

// A picture sequence is read whatever its first number, and across a gap:
// every file there is a frame, in number order, and the gap is named.
TEST_F(RenderTool, PictureSequencesFromAnyNumberAndAcrossGaps) {
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    const fs::path dir = workDir();
    auto grey = [&](const std::string& name, float v) {
        Image img(32, 24);
        for (size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = i % 4 == 3 ? 1.0f : v / 255.0f;
        ASSERT_TRUE(hostkit::writePng((dir / name).string(), img));
    };
    for (int n : {100, 101, 102, 104, 105}) grey("gap_0" + std::to_string(n) + ".png", static_cast<float>(20 * (n - 99)));
    grey("big_100000.png", 30);
    grey("big_100001.png", 60);
    grey("big_0100002.png", 90);  // not a member: %d gives no leading zero
    struct Case {
        const char* pattern;
        std::vector<float> greys;
        const char* warning;  // "" for none
    };
    for (const Case& c : {Case{"gap_%04d.png", {20, 40, 60, 100, 120}, "gap_0103.png"},
                          Case{"big_%d.png", {30, 60}, ""}}) {
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind("out", 0) == 0) fs::remove(e.path());
        const ToolRun run = runTool({(dir / c.pattern).string(), "-o", (dir / "out.png").string(), "--set", "Mix=0", "-q"}, dir);
        ASSERT_EQ(run.status, 0) << c.pattern << ": " << run.err;
        if (*c.warning) EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
        else EXPECT_EQ(run.err, "") << c.pattern;
        for (size_t i = 0; i < c.greys.size(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "out_%04zu.png", i + 1);
            EXPECT_NEAR(greyOf(dir / name), c.greys[i], 1.5f) << c.pattern << ": " << name;
        }
        char after[32];
        std::snprintf(after, sizeof after, "out_%04zu.png", c.greys.size() + 1);
        EXPECT_FALSE(fs::exists(dir / after)) << c.pattern;
    }
    const ToolRun none = runTool({(dir / "none_%04d.png").string(), "-o", (dir / "out.mp4").string()}, dir);
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("none_0001.png"), std::string::npos) << none.err;
}

// Opus takes only some channel layouts; WebM output maps any other to one it
// takes, instead of failing with the encoder's error.
TEST_F(RenderTool, WebMTakesAudioOfAnyLayout) {
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    const fs::path dir = workDir();
    for (const char* layout : {"5.1(side)", "2.1", "4.0", "5.0(side)", "7.1(wide)"}) {
        ASSERT_TRUE(runQuiet({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=32x24:rate=10", "-f",
                              "lavfi", "-i", std::string("anullsrc=sample_rate=48000:channel_layout=") + layout, "-t",
                              "0.5", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "ac3",
                              (dir / "in.mkv").string()},
                             dir))
            << layout;
        const ToolRun run = runTool({(dir / "in.mkv").string(), "-o", (dir / "out.webm").string(), "-q"}, dir);
        ASSERT_EQ(run.status, 0) << layout << ": " << run.err;
        const ToolRun probe = finish(start("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=codec_name",
                                                                "-of", "csv=p=0", (dir / "out.webm").string()},
                                           dir),
                                     dir);
        EXPECT_NE(probe.out.find("opus"), std::string::npos) << layout << ": " << probe.out;
    }
}

// The tool reads back its own transparent WebM with the alpha (ffmpeg's own
// VP9 decoder would drop it).
TEST_F(RenderTool, TransparentWebMReadsBackWithItsAlpha) {
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    const fs::path dir = workDir();
    ASSERT_TRUE(hostkit::writePng((dir / "in.png").string(), pictures::rampsOn8BitValues(64, 48, false)));
    ToolRun run = runTool({(dir / "in.png").string(), "-o", (dir / "alpha.webm").string(), "--frames", "2", "--style",
                           "Game Boy", "--set", "Transparent BG=on", "--set", "Resolution=24", "-q"},
                          dir);
    ASSERT_EQ(run.status, 0) << run.err;
    run = runTool({(dir / "alpha.webm").string(), "-o", (dir / "back.png").string(), "--frames", "1", "--set", "Mix=0",
                   "-q"},
                  dir);
    ASSERT_EQ(run.status, 0) << run.err;
    const Image back = readOutput(dir / "back.png");
    long clear = 0, solid = 0;
    for (size_t i = 3; i < back.rgba.size(); i += 4) {
        clear += back.rgba[i] < 0.1f;
        solid += back.rgba[i] > 0.9f;
    }
    EXPECT_GT(clear, 0) << "no transparent pixel";
    EXPECT_GT(solid, 0) << "no opaque pixel";
}

// A TIFF stands as its Orientation tag says, as viewers show it: red left
// and blue right, stored with "right-top" (6), shows red on top.
TEST_F(RenderTool, TiffOrientationIsHonoured) {
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    REZODI_REQUIRE_INSTALLED(haveImageMagick(), "ImageMagick");
    const fs::path dir = workDir();
    ASSERT_TRUE(runQuiet({"convert", "-size", "24x24", "xc:red", "xc:blue", "+append", "-orient", "RightTop",
                          (dir / "in.tif").string()},
                         dir));
    const ToolRun run = runTool({(dir / "in.tif").string(), "-o", (dir / "out.png").string(), "--set", "Mix=0", "-q"}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    const Image out = readOutput(dir / "out.png");
    ASSERT_EQ(out.width, 24);
    ASSERT_EQ(out.height, 48);
    const float* top = out.at(12, 44);  // rows bottom-up
    const float* bottom = out.at(12, 4);
    EXPECT_GT(top[0], 0.9f);
    EXPECT_LT(top[2], 0.1f);
    EXPECT_LT(bottom[0], 0.1f);
    EXPECT_GT(bottom[2], 0.9f);
}

// An ICC profile made here: sRGB's, or Adobe RGB (1998)'s (its primaries,
// D65 white and a 563/256 gamma), as a camera embeds it.
bool writeProfile(const fs::path& path, bool adobe) {
    cmsHPROFILE profile = nullptr;
    if (!adobe) {
        profile = cmsCreate_sRGBProfile();
    } else {
        cmsCIExyY white;
        cmsWhitePointFromTemp(&white, 6504);
        const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
        cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
        cmsToneCurve* curves[3] = {gamma, gamma, gamma};
        profile = cmsCreateRGBProfile(&white, &primaries, curves);
        cmsFreeToneCurve(gamma);
    }
    const bool saved = profile && cmsSaveProfileToFile(profile, path.string().c_str());
    if (profile) cmsCloseProfile(profile);
    return saved;
}

// The largest difference, in 8-bit steps, between a 64 x 48 chart as read
// back and the chart's own colours, at the middle of each patch.
float chartDistance(const Image& chart) {
    float worst = 0;
    for (int patch = 0; patch < 8; ++patch) {
        const int x = (patch % 4) * 16 + 8, y = (patch / 4) * 24 + 12;  // as chartPicture lays them
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(chart.at(x, y)[c] * 255.0f - kChart[patch][c]));
    }
    return worst;
}

// Pictures with an embedded profile are converted to sRGB: the chart, turned
// into Adobe RGB by ImageMagick (as a camera set to Adobe RGB writes it),
// comes back in its own colours through Mix=0, where read as sRGB it is
// visibly off. PNG output is marked as sRGB.
TEST_F(RenderTool, ColourProfilesAreConvertedToSrgb) {
    REZODI_REQUIRE_INSTALLED(haveImageMagick(), "ImageMagick");
    const fs::path dir = workDir();
    ASSERT_TRUE(hostkit::writePng((dir / "chart.png").string(), chartPicture(64, 48)));
    ASSERT_TRUE(writeProfile(dir / "srgb.icc", false));
    ASSERT_TRUE(writeProfile(dir / "adobe.icc", true));
    for (const char* name : {"adobe.png", "adobe.jpg"}) {
        ASSERT_TRUE(runQuiet({"convert", (dir / "chart.png").string(), "-profile", (dir / "srgb.icc").string(),
                              "-profile", (dir / "adobe.icc").string(), "-quality", "98", (dir / name).string()},
                             dir));
        const ToolRun run = runTool({(dir / name).string(), "-o", (dir / "out.png").string(), "--set", "Mix=0", "-q"}, dir);
        ASSERT_EQ(run.status, 0) << name << ": " << run.err;
        const Image out = readOutput(dir / "out.png");
        ASSERT_EQ(out.width, 64);
        EXPECT_LT(chartDistance(out), 6.0f) << name;
    }
    // The file holds an sRGB chunk right after its header.
    EXPECT_EQ(readFile(dir / "out.png").substr(37, 4), "sRGB");
    // The fixture is a telling one: read as sRGB, its green patch is off.
    const Image raw = readOutput(dir / "adobe.png");
    EXPECT_GT(std::fabs(raw.at(24, 12)[1] * 255.0f - kChart[1][1]) + std::fabs(raw.at(24, 12)[0] * 255.0f - kChart[1][0]),
              20.0f);
}

// A phone's HEIC is read through libheif: its size, its colours.
TEST_F(RenderTool, HeicPicturesAreRead) {
    REZODI_REQUIRE_INSTALLED(std::system("heif-enc --help >/dev/null 2>&1") == 0, "heif-enc");
    const fs::path dir = workDir();
    ASSERT_TRUE(hostkit::writePng((dir / "chart.png").string(), chartPicture(64, 48)));
    ASSERT_TRUE(runQuiet({"/usr/bin/heif-enc", "-q", "95", "-p", "chroma=444", (dir / "chart.png").string(), "-o",
                          (dir / "in.heic").string()},
                         dir));
    const ToolRun run = runTool({(dir / "in.heic").string(), "-o", (dir / "out.png").string(), "--set", "Mix=0", "-q"}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    const Image out = readOutput(dir / "out.png");
    ASSERT_EQ(out.width, 64);
    ASSERT_EQ(out.height, 48);
    EXPECT_LT(chartDistance(out), 8.0f);
}

// A rate no output can hold is refused at once, with the slowest one allowed.
TEST_F(RenderTool, RatesTooSlowForAnyOutputAreRefused) {
    const fs::path dir = workDir();
    ASSERT_TRUE(hostkit::writePng((dir / "in.png").string(), pictures::rampsOn8BitValues(16, 12, false)));
    const ToolRun run = runTool({(dir / "in.png").string(), "-o", (dir / "out.png").string(), "--frames", "2",
                                 "--fps", "0.000001"},
                                dir, {}, std::chrono::seconds(60));
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("1/600"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "out_0001.png"));
}

// "Mode" and the custom colours are read only under the style "Custom": set
// under another style they change nothing, and the run names that style.
TEST_F(RenderTool, ControlsAStyleOverridesAreNamed) {
    const fs::path dir = workDir();
    ASSERT_TRUE(hostkit::writePng((dir / "in.png").string(), pictures::rampsOn8BitValues(16, 12, false)));
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> says;  // empty: no warning
    };
    const std::vector<Case> cases = {
        {{"--set", "Mode=Halftone Dots"}, {"Mode changes nothing", "\"Waveform Neon\""}},
        {{"--style", "Game Boy", "--set", "Color Top=#ff0000", "--set", "Colors Used=2"},
         {"Colors Used, Color Top change nothing", "\"Game Boy\""}},
        {{"--style", "Custom", "--set", "Mode=Halftone Dots", "--set", "Color Top=#ff0000"}, {}},
        {{"--set", "Pixel Gap=0.5"}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {(dir / "in.png").string(), "-o", (dir / "out.png").string(), "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = runTool(args, dir);
        ASSERT_EQ(run.status, 0) << joined(c.args) << ": " << run.err;
        for (const std::string& text : c.says) EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
        if (c.says.empty()) {
            EXPECT_EQ(run.err.find("warning"), std::string::npos) << joined(c.args) << ": " << run.err;
        }
    }
}

// Warnings are not progress: -q keeps them.
TEST_F(RenderTool, QuietRunsStillWarn) {
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    const fs::path dir = workDir();
    ASSERT_TRUE(hostkit::writePng((dir / "in.png").string(), pictures::rampsOn8BitValues(32, 24, false)));
    ASSERT_TRUE(makeClip(dir / "fast.mp4", dir, "32x24", 60, 0.2));
    // Two audio tracks and a subtitle: the second track and the subtitle stay behind.
    writeFile(dir / "sub.srt", "1\n00:00:00,000 --> 00:00:00,400\nhello\n");
    ASSERT_TRUE(runQuiet({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=32x24:rate=10:duration=0.5",
                          "-f", "lavfi", "-i", "sine=duration=0.5", "-f", "lavfi", "-i", "sine=duration=0.5", "-i",
                          (dir / "sub.srt").string(), "-map", "0", "-map", "1", "-map", "2", "-map", "3", "-c:v",
                          "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-c:s", "srt", (dir / "tracks.mkv").string()},
                         dir));
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const std::vector<Case> cases = {
        {{(dir / "in.png").string(), "-o", (dir / "out.mp4").string(), "--frames", "1", "--set", "Transparent BG=on"},
         "holds no transparency"},
        {{(dir / "fast.mp4").string(), "-o", (dir / "out.gif").string()}, "resampled to 50"},
        {{(dir / "tracks.mkv").string(), "-o", (dir / "out.mp4").string()}, "2 streams"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("-q");
        const ToolRun run = runTool(args, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.says << ": " << run.err;
        EXPECT_EQ(run.err.find("wrote"), std::string::npos) << run.err;
    }
}

}  // namespace
