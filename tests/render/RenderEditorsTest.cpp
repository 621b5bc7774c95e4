// Outputs for VJs and editors, --list, and colour converted on the GL side.
#include "tests/render/RenderToolSupport.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <tuple>
#include <utility>

namespace {

using namespace rendertest;

// ---------------------------------------------------------------- outputs for VJs and editors

// The alpha of a video's first frame, decoded by ffmpeg: the counts of clear
// and of solid pixels.
std::pair<long, long> alphaOf(const fs::path& video, const fs::path& dir) {
    if (!runQuiet({"ffmpeg", "-v", "error", "-y", "-i", video.string(), "-frames:v", "1", "-pix_fmt", "rgba",
                   (dir / "alpha.png").string()},
                  dir))
        return {-1, -1};
    const Image back = readOutput(dir / "alpha.png");
    long clear = 0, solid = 0;
    for (size_t i = 3; i < back.rgba.size(); i += 4) {
        clear += back.rgba[i] < 0.1f;
        solid += back.rgba[i] > 0.9f;
    }
    return {clear, solid};
}

struct MovCase {
    const char* codec;  // "" for the default
    const char* codecName;
    int width, height;  // from a 66 x 50 input: HAP's 4 x 4 blocks cut it to 64 x 48
    bool alpha;
};

void PrintTo(const MovCase& c, std::ostream* os) { *os << (*c.codec ? c.codec : "default"); }

using MovTest = RenderToolWith<MovCase>;

// Each .mov codec decodes back with its size, every frame, its sound and,
// where the codec holds it, the transparency.
TEST_P(MovTest, DecodesBackWithSizeFramesSoundAndAlpha) {
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    const MovCase& c = GetParam();
    const fs::path dir = workDir();
    ASSERT_TRUE(hostkit::writePng((dir / "in.png").string(), pictures::rampsOn8BitValues(66, 50, false)));
    ASSERT_TRUE(runQuiet({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=2", (dir / "tone.wav").string()}, dir));
    std::vector<std::string> args = {(dir / "in.png").string(), "-o", (dir / "out.mov").string(), "--frames", "3",
                                     "--style", "Game Boy", "--set", "Transparent BG=on", "--set", "Resolution=24",
                                     "--audio", (dir / "tone.wav").string(), "-q"};
    if (*c.codec) args.insert(args.end(), {"--codec", c.codec});
    const ToolRun run = runTool(args, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("holds no transparency") == std::string::npos, c.alpha) << run.err;
    auto v = probeValues(dir / "out.mov", "stream=codec_name,width,height,nb_read_frames", dir, {"-count_frames"});
    EXPECT_EQ(v["codec_name"], c.codecName);
    EXPECT_EQ(v["width"], std::to_string(c.width));
    EXPECT_EQ(v["height"], std::to_string(c.height));
    EXPECT_EQ(v["nb_read_frames"], "3");
    const ToolRun probe = finish(start("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "a", "-show_entries",
                                                            "stream=codec_name:format=duration", "-of", "csv=p=0",
                                                            (dir / "out.mov").string()},
                                       dir),
                                 dir);
    EXPECT_NE(probe.out.find("pcm_s16le"), std::string::npos) << probe.out;
    const auto [clear, solid] = alphaOf(dir / "out.mov", dir);
    EXPECT_GT(solid, 0);
    EXPECT_EQ(clear > 0, c.alpha) << clear << " clear pixels";
}

INSTANTIATE_TEST_SUITE_P(RenderTool, MovTest,
                         ::testing::Values(MovCase{"", "hap", 64, 48, false}, MovCase{"hap-alpha", "hap", 64, 48, true},
                                           MovCase{"hap-q", "hap", 64, 48, false},
                                           MovCase{"prores-4444", "prores", 66, 50, true}),
                         [](const auto& info) {
                             std::string name = *info.param.codec ? info.param.codec : "Default";
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

// PSNR of two pictures of one size, over the colour channels.
double psnr(const Image& a, const Image& b) {
    double sum = 0;
    long n = 0;
    for (size_t i = 0; i < a.rgba.size() && i < b.rgba.size(); ++i) {
        if (i % 4 == 3) continue;
        const double d = (a.rgba[i] - b.rgba[i]) * 255.0;
        sum += d * d;
        ++n;
    }
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(n)));
}

// --quality 444 keeps full-resolution colour: a CGA frame in MP4 or WebM
// comes out close to the PNG of the same frame, where 4:2:0 smears its hard
// colour edges.
TEST_F(RenderTool, QualityOf444KeepsThePixelLooks) {
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    const fs::path dir = workDir();
    ASSERT_TRUE(runQuiet({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=128x96", "-frames:v", "1",
                          (dir / "in.png").string()},
                         dir));
    ToolRun run = runTool({(dir / "in.png").string(), "-o", (dir / "cga.png").string(), "--style", "CGA", "-q"}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    const Image png = readOutput(dir / "cga.png");
    for (const char* ext : {".mp4", ".webm"}) {
        double quality[2] = {0, 0};
        for (int full = 0; full < 2; ++full) {
            const fs::path out = dir / (std::string("out") + ext);
            run = runTool({(dir / "in.png").string(), "-o", out.string(), "--style", "CGA", "--frames", "1",
                           "--quality", full ? "444" : "good", "-q"},
                          dir);
            ASSERT_EQ(run.status, 0) << run.err;
            auto v = probeValues(out, "stream=pix_fmt", dir);
            EXPECT_EQ(v["pix_fmt"], full ? "yuv444p" : "yuv420p") << ext;
            ASSERT_TRUE(runQuiet({"ffmpeg", "-v", "error", "-y", "-i", out.string(), "-frames:v", "1", "-vf",
                                  "scale=in_color_matrix=bt709:in_range=tv,format=rgba", (dir / "back.png").string()},
                                 dir));
            quality[full] = psnr(readOutput(dir / "back.png"), png);
        }
        EXPECT_GT(quality[1], 40.0) << ext << ": 4:4:4";
        EXPECT_GT(quality[1], quality[0] + 6.0) << ext << ": 4:4:4 against 4:2:0";
    }
}

// --size keeps the input's shape unless asked: one side -1 follows it, and a
// size of another shape pads (black bars) or crops; stretching only on request.
TEST_F(RenderTool, SizeKeepsTheShapeUnlessAskedToStretch) {
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    const fs::path dir = workDir();
    // 48 x 24: red on the left, blue on the right.
    Image lr(48, 24);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 48; ++x) {
            float* p = lr.at(x, y);
            p[0] = x < 24 ? 1.0f : 0.0f;
            p[2] = x < 24 ? 0.0f : 1.0f;
            p[3] = 1.0f;
        }
    ASSERT_TRUE(hostkit::writePng((dir / "lr.png").string(), lr));
    ASSERT_TRUE(runQuiet({"ffmpeg", "-v", "error", "-y", "-loop", "1", "-framerate", "10", "-i", (dir / "lr.png").string(),
                          "-frames:v", "1", "-c:v", "ffv1", (dir / "lr.mkv").string()},
                         dir));
    // What the output shows at a few points (x, y from the top left): 'r'
    // red, 'b' blue, 'k' black.
    struct Case {
        const char* input;
        std::vector<std::string> args;
        int width, height;
        std::vector<std::tuple<int, int, char>> points;
    };
    const std::vector<Case> cases = {
        {"lr.png", {"--size", "-1x12"}, 24, 12, {{2, 6, 'r'}, {21, 6, 'b'}}},
        {"lr.png", {"--size", "96x-1"}, 96, 48, {{2, 24, 'r'}, {93, 24, 'b'}}},
        {"lr.png", {"--size", "48x48"}, 48, 48, {{24, 2, 'k'}, {2, 24, 'r'}, {45, 24, 'b'}, {24, 45, 'k'}}},
        {"lr.mkv", {"--size", "48x48"}, 48, 48, {{24, 2, 'k'}, {2, 24, 'r'}, {45, 24, 'b'}, {24, 45, 'k'}}},
        {"lr.png", {"--size", "24x24", "--fit", "crop"}, 24, 24, {{2, 2, 'r'}, {21, 21, 'b'}}},
        {"lr.mkv", {"--size", "24x24", "--fit", "crop"}, 24, 24, {{2, 2, 'r'}, {21, 21, 'b'}}},
        {"lr.png", {"--size", "48x48", "--fit", "stretch"}, 48, 48, {{2, 2, 'r'}, {45, 45, 'b'}}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {(dir / c.input).string(), "-o", (dir / "out.png").string(), "--set", "Mix=0",
                                         "--frames", "1", "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::string what = std::string(c.input) + " " + joined(c.args);
        const ToolRun run = runTool(args, dir);
        ASSERT_EQ(run.status, 0) << what << ": " << run.err;
        const Image out = readOutput(dir / "out.png");
        ASSERT_EQ(out.width, c.width) << what;
        ASSERT_EQ(out.height, c.height) << what;
        for (const auto& [x, y, colour] : c.points) {
            const float* p = out.at(x, out.height - 1 - y);
            const bool red = p[0] > 0.8f && p[2] < 0.2f, blue = p[0] < 0.2f && p[2] > 0.8f,
                       black = p[0] < 0.1f && p[1] < 0.1f && p[2] < 0.1f;
            EXPECT_TRUE(colour == 'r' ? red : colour == 'b' ? blue : black)
                << what << " at " << x << "," << y << ": " << p[0] << " " << p[1] << " " << p[2];
        }
    }
}

// --audio puts a sound file under an animated still or a silent clip, cut or
// padded to the picture's length; the picture keeps every frame.
TEST_F(RenderTool, AudioFileGoesUnderThePicture) {
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    const fs::path dir = workDir();
    ASSERT_TRUE(hostkit::writePng((dir / "in.png").string(), pictures::rampsOn8BitValues(32, 24, false)));
    ASSERT_TRUE(makeClip(dir / "silent.mp4", dir, "32x24", 10, 1));
    for (const char* seconds : {"0.4", "3"})
        ASSERT_TRUE(runQuiet({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", std::string("sine=duration=") + seconds,
                              (dir / (std::string("tone") + seconds + ".wav")).string()},
                             dir));
    for (const char* input : {"in.png", "silent.mp4"})
        for (const char* sound : {"tone0.4.wav", "tone3.wav"})
            for (const char* output : {"out.mp4", "out.webm"}) {
                const std::string what = std::string(input) + " + " + sound + " -> " + output;
                const ToolRun run = runTool({(dir / input).string(), "-o", (dir / output).string(), "--frames", "10",
                                             "--fps", "10", "--audio", (dir / sound).string(), "-q"},
                                            dir);
                ASSERT_EQ(run.status, 0) << what << ": " << run.err;
                auto v = probeValues(dir / output, "stream=nb_read_frames", dir, {"-count_frames"});
                EXPECT_EQ(v["nb_read_frames"], "10") << what;
                const ToolRun probe = finish(start("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "a",
                                                                        "-show_entries", "stream=codec_type", "-of",
                                                                        "csv=p=0", (dir / output).string()},
                                                   dir),
                                             dir);
                EXPECT_NE(probe.out.find("audio"), std::string::npos) << what;
                auto f = probeValues(dir / output, "format=duration", dir);
                EXPECT_NEAR(std::atof(f["duration"].c_str()), 1.0, 0.15) << what;
            }
    const ToolRun none = runTool({(dir / "in.png").string(), "-o", (dir / "out.mp4").string(), "--frames", "2",
                                  "--audio", (dir / "silent.mp4").string()},
                                 dir);
    EXPECT_EQ(none.status, 1) << none.err;
    EXPECT_NE(none.err.find("holds no sound"), std::string::npos) << none.err;
}

// Output options that do not fit the output are refused before any work.
TEST_F(RenderTool, OutputOptionsThatDoNotFitAreRefused) {
    const fs::path dir = workDir();
    const std::string in = (dir / "in.png").string();
    ASSERT_TRUE(hostkit::writePng(in, pictures::rampsOn8BitValues(16, 12, false)));
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const std::vector<Case> cases = {
        {{"-o", (dir / "out.mp4").string(), "--codec", "hap"}, "--codec"},
        {{"-o", (dir / "out.mov").string(), "--codec", "h264"}, "hap-alpha"},
        {{"-o", (dir / "out.gif").string(), "--quality", "444"}, "--quality"},
        {{"-o", (dir / "out.mp4").string(), "--quality", "best"}, "small, good, high or 444"},
        {{"-o", (dir / "out.png").string(), "--audio", in}, "--audio"},
        {{"-o", (dir / "out.png").string(), "--size", "-1x-1"}, "--size"},
        {{"-o", (dir / "out.png").string(), "--fit", "squash"}, "pad, crop or stretch"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {in};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = runTool(args, dir);
        EXPECT_EQ(run.status, 2) << joined(c.args) << ": " << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << joined(c.args) << ": " << run.err;
    }
    EXPECT_TRUE(leftovers(dir).empty());
}

// ---------------------------------------------------------------- --list

TEST_F(RenderTool, ListShowsWhatThePluginReports) {
    const fs::path dir = workDir();
    const ToolRun run = runTool({"--list"}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    auto& plugin = testsupport::plugin();
    const uint32_t count = plugin.parameterCount();
    ASSERT_EQ(count, 30u);
    for (uint32_t i = 0; i < count; ++i) {
        const std::string name = plugin.parameterName(i);
        EXPECT_NE(run.out.find(name), std::string::npos) << name;
        const uint32_t labels = plugin.parameterType(i) == ffgl::kTypeOption ? plugin.optionCount(i) : 0;
        for (uint32_t k = 0; k < labels; ++k) {
            const std::string label = plugin.optionLabel(i, k);
            EXPECT_NE(run.out.find(label), std::string::npos) << name << ": " << label;
        }
    }
    EXPECT_NE(run.out.find("24 .. 600"), std::string::npos);
    EXPECT_NE(run.out.find("#b3b3b3"), std::string::npos) << "Color Light's default";
}

// ---------------------------------------------------------------- colour on the GL side

// A file's frames as ffmpeg decodes them to raw `format` bytes.
std::string rawFrames(const fs::path& file, const char* format, const fs::path& dir) {
    const fs::path raw = dir / (file.stem().string() + "." + format + ".raw");
    if (!runQuiet({"ffmpeg", "-v", "error", "-y", "-i", file.string(), "-f", "rawvideo", "-pix_fmt", format,
                   raw.string()},
                  dir))
        return "";
    return readFile(raw);
}

// How far two runs' bytes are apart: the largest difference, and how many
// bytes differ by more than `tolerance`.
struct ByteDistance {
    int largest = 0;
    long over = 0;
};
ByteDistance distance(const std::string& a, const std::string& b, size_t from, size_t count, int tolerance) {
    ByteDistance d;
    for (size_t i = from; i < from + count && i < a.size() && i < b.size(); ++i) {
        const int diff = std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]));
        d.largest = std::max(d.largest, diff);
        if (diff > tolerance) ++d.over;
    }
    return d;
}

// Video converted between YUV and RGB on the GL side, or by the tool with
// libswscale, comes out as ffmpeg's own conversion makes it, through Mix=0,
// from colour bars with a ramp (BT.709 limited range in 4:2:0, BT.601 full
// range in 4:4:4). The tool's conversion is ffmpeg's code with ffmpeg's
// flags: the same bytes. The GL side's differences are rounding: ffmpeg's
// unscaled YUV to RGB works from tables of limited precision (up to 3 of
// 255), and its 4:2:0 chroma is filtered vertically by a bicubic where the GL
// side takes the mean of two rows (the same on flat colour; apart at a
// horizontal colour edge only), so there luma is compared, and chroma must
// agree on most of the picture.
TEST_F(RenderTool, ColourConvertedOnGlOrByTheToolMatchesFfmpeg) {
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    const fs::path dir = workDir();
    struct Case {
        const char* name;
        const char* format;
        const char* matrix;
        const char* range;
    };
    for (const Case& c : {Case{"bt709", "yuv420p", "bt709", "tv"}, Case{"bt601full", "yuv444p", "smpte170m", "pc"}}) {
        SCOPED_TRACE(c.name);
        const fs::path in = dir / (std::string(c.name) + ".mp4");
        ASSERT_TRUE(runQuiet({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "smptehdbars=size=64x48:rate=10",
                              "-frames:v", "2", "-vf",
                              std::string("scale=out_color_matrix=") + (c.matrix[1] == 't' ? "bt709" : "bt601") +
                                  ":out_range=" + c.range,
                              "-c:v", "libx264", "-qp", "0", "-pix_fmt", c.format, "-colorspace", c.matrix,
                              "-color_range", c.range, in.string()},
                             dir));
        std::map<std::string, std::string> frames;  // by output and way
        for (const char* way : {"0", "1", "tool"}) {
            Launch launch;
            launch.env = {std::string("REZODI_GL_COLOUR=") + way};
            for (const std::string output : {"png", "444.mp4", "420.mp4"}) {
                const fs::path out = dir / (std::string(c.name) + way + "." + output);
                std::vector<std::string> args = {in.string(), "-o", out.string(), "--set", "Mix=0", "-q"};
                if (output != "png") args.insert(args.end(), {"--quality", output == "444.mp4" ? "444" : "high"});
                const ToolRun run = runTool(args, dir, launch);
                ASSERT_EQ(run.status, 0) << way << " " << output << ": " << run.err;
                // Asked for by the variable, the conversion is said once.
                const std::string said = *way == '0' ? std::string("colour converted by ffmpeg")
                                                     : std::string("colour converted ") +
                                                           (*way == 't' ? "in rezodi-render: " : "on the GL side: ") +
                                                           (output == "png" ? "in" : "in and out");
                EXPECT_NE(run.err.find(said), std::string::npos) << output << ": " << run.err;
                const fs::path file = output == "png" ? dir / (std::string(c.name) + way + "_0001.png") : out;
                frames[output + way] = rawFrames(file, output == "420.mp4" ? "yuv420p" : output == "png" ? "rgba" : "yuv444p", dir);
                ASSERT_FALSE(frames[output + way].empty()) << file;
            }
        }
        // The tool: ffmpeg's bytes.
        for (const std::string output : {"png", "444.mp4", "420.mp4"})
            EXPECT_TRUE(frames[output + "tool"] == frames[output + "0"]) << output;
        // In: the effect's input as GL and as ffmpeg made it.
        const std::string& rgbOff = frames["png0"];
        const std::string& rgbOn = frames["png1"];
        ASSERT_EQ(rgbOn.size(), 64u * 48u * 4u);
        const ByteDistance rgb = distance(rgbOn, rgbOff, 0, rgbOn.size(), 3);
        EXPECT_EQ(rgb.over, 0) << "largest " << rgb.largest;
        // Out, in full-resolution colour: every plane. The two ways' pictures
        // differ a little, and the encoder (CRF 8) rounds them apart by a step more.
        const ByteDistance full = distance(frames["444.mp40"], frames["444.mp41"], 0, frames["444.mp40"].size(), 4);
        EXPECT_EQ(full.over, 0) << "largest " << full.largest;
        // Out, in 4:2:0: luma alike, chroma alike on nearly all the picture.
        const size_t luma = 64 * 48, chroma = 2 * 32 * 24;
        const std::string& yuvOff = frames["420.mp40"];
        const std::string& yuvOn = frames["420.mp41"];
        ASSERT_EQ(yuvOn.size(), 2 * (luma + chroma));
        for (size_t f = 0; f < 2; ++f) {
            // The input's rounding (up to 3) through the encoder at CRF 12.
            const ByteDistance y = distance(yuvOn, yuvOff, f * (luma + chroma), luma, 3);
            EXPECT_LE(y.largest, 6) << "frame " << f;
            EXPECT_LT(y.over, static_cast<long>(luma / 100)) << "frame " << f << ": largest " << y.largest;
            const ByteDistance uv = distance(yuvOn, yuvOff, f * (luma + chroma) + luma, chroma, 3);
            EXPECT_LT(uv.over, static_cast<long>(chroma / 8)) << "frame " << f << ": largest " << uv.largest;
        }
    }
}

}  // namespace
