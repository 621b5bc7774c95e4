// The footage people really have, swept rather than sampled: every width
// remainder and odd sizes, the pixel formats ffmpeg decodes to, phone and
// social sizes, rotated clips.
#include "tests/render/RenderToolSupport.h"
#include "tools/render/Video.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdio>
// jpeglib.h wants FILE and size_t declared before it.
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace rendertest;
using render::Rate;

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
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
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

// ---------------------------------------------------------------- rates and time bases

struct RateCase {
    std::string name;
    std::string container;  // the extension
    std::string rate;       // as ffmpeg takes it
    std::string fps;        // --fps, "" for the input's own
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

std::vector<RateCase> rateCases() {
    std::vector<RateCase> cases;
    // 1 ms time bases (Matroska and WebM, as OBS writes them), QuickTime's and
    // the iPhone's 600, and MP4's 90 kHz.
    const std::pair<const char*, const char*> kContainers[] = {{"Mkv", "mkv"}, {"Webm", "webm"}, {"Mov600", "mov"}, {"Mp4Ticks90k", "mp4"}};
    const std::pair<const char*, const char*> kRates[] = {{"23976", "24000/1001"}, {"2997", "30000/1001"}, {"5994", "60000/1001"},
                                                         {"25", "25"}, {"30", "30"}, {"50", "50"}, {"60", "60"}, {"90", "90"},
                                                         {"240", "240"}};
    for (const auto& [container, extension] : kContainers)
        for (const auto& [rateName, rate] : kRates)
            cases.push_back({std::string(container) + "At" + rateName, extension, rate, ""});
    // --fps halves or doubles the rate, also across QuickTime's time base.
    cases.push_back({"Mov600At30ToFps60", "mov", "30", "60"});
    cases.push_back({"Mov600At60ToFps30", "mov", "60", "30"});
    cases.push_back({"MkvAt5994ToFps2997", "mkv", "60000/1001", "30000/1001"});
    return cases;
}

using RateTest = RenderToolWith<RateCase>;

// A second of video at a steady rate comes out at that rate, exactly, with
// every frame and the last one lasting as long as the others: what cameras,
// phones, screen recorders and editors write, B-frames included.
TEST_P(RateTest, SteadyRatesKeepEveryFrameAndTheirLength) {
    const RateCase& c = GetParam();
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    const fs::path dir = workDir();
    Rate rate;
    ASSERT_TRUE(render::parseRate(c.rate, rate));
    const long frames = std::lround(rate.value());  // about a second
    const fs::path in = dir / ("in." + c.container);
    std::vector<std::string> make = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=" + c.rate,
                                     "-frames:v", std::to_string(frames), "-pix_fmt", "yuv420p"};
    const std::vector<std::string> codec =
        c.container == "webm" ? std::vector<std::string>{"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8"}
                              : std::vector<std::string>{"-c:v", "libx264", "-preset", "fast", "-bf", "3"};
    make.insert(make.end(), codec.begin(), codec.end());
    if (c.container == "mov") make.insert(make.end(), {"-video_track_timescale", "600"});
    if (c.container == "mp4") make.insert(make.end(), {"-video_track_timescale", "90000"});
    make.push_back(in.string());
    ASSERT_TRUE(runQuiet(make, dir)) << joined(make);

    std::vector<std::string> args = {in.string(), "-o", (dir / "out.mp4").string(), "-q"};
    Rate want = rate;
    long wantFrames = frames;
    if (!c.fps.empty()) {
        args.insert(args.end(), {"--fps", c.fps});
        ASSERT_TRUE(render::parseRate(c.fps, want));
        wantFrames = std::lround(static_cast<double>(frames) * want.value() / rate.value());
    }
    const ToolRun run = runTool(args, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    auto v = probeValues(dir / "out.mp4", "stream=r_frame_rate,avg_frame_rate,nb_read_frames,duration", dir, {"-count_frames"});
    EXPECT_EQ(v["nb_read_frames"], std::to_string(wantFrames));
    Rate got;
    ASSERT_TRUE(render::parseRate(v["r_frame_rate"], got)) << v["r_frame_rate"];
    EXPECT_NEAR(got.value(), want.value(), 1e-9) << v["r_frame_rate"];
    EXPECT_NEAR(std::atof(v["duration"].c_str()), static_cast<double>(wantFrames) / want.value(), 0.002);
    EXPECT_EQ(run.err.find("variable"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(RenderTool, RateTest, ::testing::ValuesIn(rateCases()),
                         [](const auto& info) { return info.param.name; });

// A variable rate keeps each frame's time, and the last frame lasts as its
// packet says instead of ending where it starts: a loop keeps its length.
TEST_F(RenderTool, TheLastFrameOfAVariableRateKeepsItsLength) {
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    const fs::path dir = workDir();
    const fs::path in = dir / "in.mkv";
    // 15 frames at 30 fps, then 15 at 20 fps: the last starts at 1.2 s and
    // lasts 33 ms as its packet says.
    ASSERT_TRUE(runQuiet({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=30", "-frames:v",
                          "30", "-vf", "setpts='if(lt(N,15),N/30,0.5+(N-15)/20)/TB'", "-fps_mode", "passthrough", "-c:v",
                          "libx264", in.string()},
                         dir));
    for (const char* output : {"out.webm", "out.mov"}) {
        SCOPED_TRACE(output);
        const ToolRun run = runTool({in.string(), "-o", (dir / output).string(), "-q"}, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        auto v = probeValues(dir / output, "stream=nb_read_frames:format=duration", dir, {"-count_frames"});
        EXPECT_EQ(v["nb_read_frames"], "30");
        EXPECT_NEAR(std::atof(v["duration"].c_str()), 1.233, 0.002);
    }
}

// ---------------------------------------------------------------- sound

struct SoundCase {
    std::string name;
    std::string output;
    std::vector<std::string> extra;  // --codec, --fps
    std::string rate;                // the clip's
    long frames;                     // the clip's
    long outFrames;                  // what the run gives
    double outRate;
};

void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.name; }

std::vector<SoundCase> soundCases() {
    std::vector<SoundCase> cases;
    const std::pair<const char*, std::vector<std::string>> kOutputs[] = {
        {"out.mp4", {}}, {"out.webm", {}}, {"out.mov", {}}, {"out.mov", {"--codec", "prores-4444"}}};
    for (const auto& [output, codec] : kOutputs) {
        const std::string kind = std::string(output).substr(4) + (codec.empty() ? "" : "Prores");
        cases.push_back({kind + "At2997", output, codec, "30000/1001", 90, 90, 30000.0 / 1001});
        cases.push_back({kind + "At25", output, codec, "25", 70, 70, 25});
        std::vector<std::string> fps = codec;
        fps.insert(fps.end(), {"--fps", "30"});
        cases.push_back({kind + "At60ToFps30", output, fps, "60", 150, 75, 30});
    }
    return cases;
}

using SoundTest = RenderToolWith<SoundCase>;

// The samples of a file's first audio stream, decoded as 48 kHz mono.
long decodedSamples(const fs::path& file, const fs::path& dir) {
    const fs::path raw = dir / "sound.raw";
    if (!runQuiet({"ffmpeg", "-v", "error", "-y", "-i", file.string(), "-map", "0:a:0", "-f", "s16le", "-ac", "1", "-ar",
                   "48000", raw.string()},
                  dir))
        return -1;
    return static_cast<long>(fs::file_size(raw) / 2);
}

// Where a file's first audio stream ends by its packets (an MP4's last AAC
// packet says how much of it counts, which decoders do not trim).
double packetEnd(const fs::path& file, const fs::path& dir) {
    const ToolRun probe = finish(start("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                                            "packet=pts_time,duration_time", "-of", "csv=p=0", file.string()},
                                       dir),
                                 dir);
    double end = 0;
    std::istringstream lines(probe.out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t comma = line.find(',');
        if (comma != std::string::npos) end = std::max(end, std::atof(line.c_str()) + std::atof(line.c_str() + comma + 1));
    }
    return end;
}

// --audio's sound, longer or shorter than the picture, ends where the last
// frame does, to the sample, in every container and codec.
TEST_P(SoundTest, SoundEndsWithTheLastFrame) {
    const SoundCase& c = GetParam();
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    const fs::path dir = workDir();
    const fs::path in = dir / "in.mp4";
    ASSERT_TRUE(runQuiet({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=" + c.rate,
                          "-frames:v", std::to_string(c.frames), "-c:v", "libx264", "-pix_fmt", "yuv420p", in.string()},
                         dir));
    const double end = static_cast<double>(c.outFrames) / c.outRate;
    for (const char* seconds : {"7", "0.5"}) {
        SCOPED_TRACE(std::string("sound of ") + seconds + " s");
        const fs::path sound = dir / "sound.wav";
        ASSERT_TRUE(runQuiet({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                              std::string("sine=frequency=440:sample_rate=48000:duration=") + seconds, sound.string()},
                             dir));
        std::vector<std::string> args = {in.string(), "-o", (dir / c.output).string(), "--audio", sound.string(), "-q"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ToolRun run = runTool(args, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        auto v = probeValues(dir / c.output, "stream=nb_read_frames", dir, {"-count_frames"});
        EXPECT_EQ(v["nb_read_frames"], std::to_string(c.outFrames));
        if (c.output == "out.mp4") {
            EXPECT_NEAR(packetEnd(dir / c.output, dir), end, 0.0005);
        } else {
            EXPECT_NEAR(static_cast<double>(decodedSamples(dir / c.output, dir)), end * 48000, 1.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RenderTool, SoundTest, ::testing::ValuesIn(soundCases()),
                         [](const auto& info) { return info.param.name; });

// An output named as the --audio file, however it is spelled, is refused
// before anything is written: the sound file stays as it was.
TEST_F(RenderTool, TheAudioFileIsNeverTheOutput) {
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    const fs::path dir = workDir();
    ASSERT_TRUE(makeClip(dir / "in.mp4", dir, "64x48", 10, 0.5));
    ASSERT_TRUE(makeClip(dir / "sound.mp4", dir, "64x48", 10, 0.5));
    const std::string before = readFile(dir / "sound.mp4");
    fs::create_directories(dir / "sub");
    Launch here;
    here.cwd = dir.string();
    for (const std::string& output : {(dir / "sound.mp4").string(), std::string("./sound.mp4"), std::string("sub/../sound.mp4")}) {
        const ToolRun run = runTool({(dir / "in.mp4").string(), "--audio", "sound.mp4", "-o", output}, dir, here);
        EXPECT_EQ(run.status, 2) << output << ": " << run.err;
        EXPECT_NE(run.err.find("is the --audio file itself"), std::string::npos) << run.err;
        EXPECT_EQ(readFile(dir / "sound.mp4"), before) << output;
    }
}

// ---------------------------------------------------------------- damaged inputs

struct DamageCase {
    std::string name;
    std::string extension;
    std::vector<std::string> muxer;  // how the whole file is written
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

using DamageTest = RenderToolWith<DamageCase>;

// A file cut in half (a download that stopped, a card pulled out) renders
// what it holds, says so, and keeps the sound there is, padded to the
// picture; the whole file says nothing.
TEST_P(DamageTest, ACutFileSaysSoAndKeepsItsSound) {
    const DamageCase& c = GetParam();
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    const fs::path dir = workDir();
    const fs::path whole = dir / ("whole." + c.extension), cut = dir / ("cut." + c.extension);
    std::vector<std::string> make = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=96x64:rate=30",
                                     "-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-t", "3", "-pix_fmt", "yuv420p"};
    make.insert(make.end(), c.muxer.begin(), c.muxer.end());
    make.push_back(whole.string());
    ASSERT_TRUE(runQuiet(make, dir)) << joined(make);
    const std::string bytes = readFile(whole);
    writeFile(cut, bytes.substr(0, bytes.size() / 2));

    const ToolRun fine = runTool({whole.string(), "-o", (dir / "whole-out.mp4").string(), "-q"}, dir);
    ASSERT_EQ(fine.status, 0) << fine.err;
    EXPECT_EQ(fine.err.find("warning"), std::string::npos) << fine.err;

    const ToolRun run = runTool({cut.string(), "-o", (dir / "out.mp4").string(), "-q"}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.err.find("reported damage") != std::string::npos ||
                run.err.find("may be cut short") != std::string::npos)
        << run.err;
    auto v = probeValues(dir / "out.mp4", "stream=nb_read_frames", dir, {"-count_frames"});
    const long frames = std::atol(v["nb_read_frames"].c_str());
    EXPECT_GT(frames, 10);
    // The sound runs as long as the picture: what the cut file holds, then
    // silence, to where the file's last frames were planned to end (a frame
    // or two it lists may not decode).
    EXPECT_NEAR(packetEnd(dir / "out.mp4", dir), static_cast<double>(frames) / 30.0, 0.1) << frames << " frames";
}

INSTANTIATE_TEST_SUITE_P(
    RenderTool, DamageTest,
    ::testing::Values(DamageCase{"FaststartMp4", "mp4", {"-c:v", "libx264", "-c:a", "aac", "-movflags", "+faststart"}},
                      DamageCase{"FragmentedMp4", "mp4",
                                 {"-c:v", "libx264", "-c:a", "aac", "-movflags", "+frag_keyframe+empty_moov",
                                  "-frag_duration", "200000"}},
                      DamageCase{"Mkv", "mkv", {"-c:v", "libx264", "-c:a", "aac"}},
                      DamageCase{"Webm", "webm", {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-c:a", "libopus"}},
                      DamageCase{"MovPcm", "mov", {"-c:v", "libx264", "-c:a", "pcm_s16le", "-movflags", "+faststart"}}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------- colour in the frames

struct FrameTagCase {
    std::string name;
    std::string output;
    std::vector<std::string> extra;
};

void PrintTo(const FrameTagCase& c, std::ostream* os) { *os << c.name; }

using FrameTagTest = RenderToolWith<FrameTagCase>;

// The first frame's own colour description, as a decoder reads it.
std::map<std::string, std::string> frameTags(const fs::path& file, const fs::path& dir) {
    std::map<std::string, std::string> values;
    const ToolRun probe =
        finish(start("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-read_intervals", "%+#1", "-show_entries",
                                          "frame=color_space,color_primaries,color_transfer,color_range", "-of", "flat",
                                          file.string()},
                     dir),
               dir);
    std::istringstream lines(probe.out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('='), dot = line.rfind('.', eq);
        if (eq == std::string::npos) continue;
        std::string v = line.substr(eq + 1);
        if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
        values[line.substr(dot + 1, eq - dot - 1)] = v;
    }
    return values;
}

// The frames say what the container says, for every codec that carries a
// description in its frames, so that a decoder that reads the frames (ffmpeg
// turning a ProRes render into a PNG) shows the tool's own colours.
TEST_P(FrameTagTest, FramesCarryTheContainersColour) {
    const FrameTagCase& c = GetParam();
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path dir = workDir();
    // BT.709 as an HD camera tags it, and untagged SD that players take as BT.601.
    for (const auto& [size, tagged] : {std::pair{std::string("1280x720"), true}, {std::string("320x240"), false}}) {
        SCOPED_TRACE(size);
        const fs::path in = dir / "in.mp4";
        std::vector<std::string> make = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=10",
                                         "-frames:v", "2", "-c:v", "libx264", "-crf", "10", "-pix_fmt", "yuv420p"};
        if (tagged) make.insert(make.end(), {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"});
        make.push_back(in.string());
        ASSERT_TRUE(runQuiet(make, dir));
        std::vector<std::string> args = {in.string(), "-o", (dir / c.output).string(), "--set", "Mix=0", "-q"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ToolRun run = runTool(args, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        auto stream = probeValues(dir / c.output, "stream=color_space,color_primaries,color_transfer,color_range", dir);
        auto frame = frameTags(dir / c.output, dir);
        const std::string matrix = tagged ? "bt709" : "smpte170m";
        EXPECT_EQ(stream["color_space"], matrix);
        for (const char* key : {"color_space", "color_primaries", "color_transfer", "color_range"})
            EXPECT_EQ(frame[key], stream[key]) << key;
        // Decoded by ffmpeg as a user would, the frame is the tool's own picture.
        run = runTool({in.string(), "-o", (dir / "own.png").string(), "--set", "Mix=0", "--frames", "1", "-q"}, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_LT(meanDifference(firstFrame(dir / c.output, dir, "decoded"), readOutput(dir / "own.png")), 2.0);
    }
}

INSTANTIATE_TEST_SUITE_P(RenderTool, FrameTagTest,
                         ::testing::Values(FrameTagCase{"Mp4", "out.mp4", {}},
                                           FrameTagCase{"Mp4Full", "out.mp4", {"--quality", "444"}},
                                           FrameTagCase{"Webm", "out.webm", {}},
                                           FrameTagCase{"ProRes4444", "out.mov", {"--codec", "prores-4444"}}),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------- messages

// What a new user gets wrong, and what the tool says: the cause, in words
// that are true, times as minutes and seconds, no suggestion for no name.
TEST_F(RenderTool, MessagesSayWhatIsWrong) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path dir = workDir();
    const std::string clip = (dir / "clip.mp4").string(), sound = (dir / "sound.wav").string(),
                      still = (dir / "still.png").string(), out = (dir / "out.mp4").string();
    ASSERT_TRUE(makeClip(clip, dir, "64x48", 10, 1));
    ASSERT_TRUE(runQuiet({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1", sound}, dir));
    ASSERT_TRUE(hostkit::writePng(still, pictures::rampsOn8BitValues(32, 24, false)));
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> says;
        std::vector<std::string> never;
    } kCases[] = {
        {"AudioOnlyInput", {sound, "-o", out}, 1, {"has no video stream, only sound"}, {"neither a picture"}},
        {"MissingAudioFile", {clip, "-o", out, "--audio", (dir / "missing.wav").string()}, 1, {"missing.wav: it does not exist"}, {"holds no sound"}},
        {"SecondsOf60OrMore", {clip, "-o", out, "--start", "1:75"}, 2, {"--start takes seconds", "below 60"}, {}},
        {"MinutesOf60OrMore", {clip, "-o", out, "--start", "1:60:00"}, 2, {"--start takes seconds"}, {}},
        {"StartPastTheEnd", {clip, "-o", out, "--start", "10"}, 2, {"--start 0:10.0 is past the end", "(0:01.0)"}, {"10.000000"}},
        {"ResolutionCapped", {still, "-o", (dir / "tall.png").string(), "--size", "16x4800"}, 0,
         {"Resolution 600 rows, the most it takes", "would need 667"}, {}},
        {"BeyondH264", {still, "-o", out, "--size", "16384x2200", "--frames", "1", "--set", "Mix=0"}, -1,
         {"larger than H.264 holds", "--size makes it smaller"}, {}},
        {"NegativeStyle", {still, "-o", (dir / "s.png").string(), "--style", "-1"}, 2, {"takes a name or a position (0 .. "}, {"closest"}},
        {"SetWithoutAName", {still, "-o", (dir / "s.png").string(), "--set", "=3"}, 2, {"names no control"}, {"closest"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = runTool(c.args, dir);
        if (c.status >= 0) {
            EXPECT_EQ(run.status, c.status) << run.err;
        }
        for (const std::string& text : c.says) EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
        for (const std::string& text : c.never) EXPECT_EQ(run.err.find(text), std::string::npos) << run.err;
        EXPECT_TRUE(leftovers(dir).empty()) << joined(leftovers(dir));
    }
}

// ---------------------------------------------------------------- interlaced video

struct FieldCase {
    std::string name;
    std::string extension;
    std::string fields;              // setfield's order, "" for progressive
    std::vector<std::string> codec;
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

using FieldTest = RenderToolWith<FieldCase>;

// The mean difference between each row and the next, in 8-bit steps: fields
// from two moments woven into one frame make neighbouring rows differ.
double combing(const Image& img) {
    if (img.rgba.empty() || img.height < 2) return 255;
    double sum = 0;
    for (int y = 0; y + 1 < img.height; ++y)
        for (int x = 0; x < img.width; ++x) sum += std::fabs(img.at(x, y)[1] - img.at(x, y + 1)[1]) * 255.0;
    return sum / (static_cast<double>(img.width) * (img.height - 1));
}

// Video flagged interlaced is deinterlaced, one frame per frame, and said so
// once; --keep-fields leaves the fields woven as they are stored; progressive
// video says nothing.
TEST_P(FieldTest, InterlacedVideoIsDeinterlacedUnlessTheFieldsAreKept) {
    const FieldCase& c = GetParam();
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path dir = workDir();
    const fs::path in = dir / ("in." + c.extension);
    // Stripes that move 12 pixels a field: two fields of a frame disagree
    // on every row.
    std::vector<std::string> make = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "nullsrc=size=720x288:rate=50,geq=lum='if(gt(mod(X+N*12\\,64)\\,32)\\,220\\,30)':cb=128:cr=128",
                                     "-vf", c.fields.empty() ? "tinterlace=mode=merge" : "tinterlace=mode=merge,setfield=" + c.fields,
                                     "-frames:v", "10", "-pix_fmt", "yuv420p"};
    make.insert(make.end(), c.codec.begin(), c.codec.end());
    make.push_back(in.string());
    ASSERT_TRUE(runQuiet(make, dir)) << joined(make);
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "--keep-fields" : "deinterlaced");
        std::vector<std::string> args = {in.string(), "-o", (dir / "out.mp4").string(), "--set", "Mix=0"};
        if (keep) args.push_back("--keep-fields");
        const ToolRun run = runTool(args, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        size_t notes = 0;
        for (size_t at = run.err.find("is interlaced"); at != std::string::npos; at = run.err.find("is interlaced", at + 1)) ++notes;
        EXPECT_EQ(notes, !keep && !c.fields.empty() ? 1u : 0u) << run.err;
        auto v = probeValues(dir / "out.mp4", "stream=nb_read_frames", dir, {"-count_frames"});
        EXPECT_EQ(v["nb_read_frames"], "10");
        const double comb = combing(firstFrame(dir / "out.mp4", dir, keep ? "kept" : "deinterlaced"));
        if (keep || c.fields.empty()) {
            EXPECT_GT(comb, 30.0);
        } else {
            EXPECT_LT(comb, 10.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    RenderTool, FieldTest,
    ::testing::Values(FieldCase{"Mpeg2TopFieldFirst", "mpg", "tff", {"-c:v", "mpeg2video", "-q:v", "2", "-flags", "+ilme+ildct", "-top", "1"}},
                      FieldCase{"H264BottomFieldFirstInTs", "ts", "bff",
                                {"-c:v", "libx264", "-flags", "+ilme+ildct", "-x264opts", "bff=1"}},
                      FieldCase{"DvcproLikeMovTopFirst", "mov", "tff", {"-c:v", "mpeg2video", "-flags", "+ilme+ildct", "-top", "1"}},
                      FieldCase{"ProgressiveSaysNothing", "mp4", "", {"-c:v", "libx264"}}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------- CMYK pictures

// A print profile made here: ink to Lab through a table, with inks that are
// not the ideal ones (cyan leans green, magenta warm, black not quite
// neutral), as a press's profile says.
std::vector<uint8_t> cmykProfile() {
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr), srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 2.1);  // as press profiles (SWOP, FOGRA) are
    cmsSetDeviceClass(profile, cmsSigInputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline* aToB = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage* table = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    auto sample = [](const cmsUInt16Number in[], cmsUInt16Number out[], void* toLabTransform) -> cmsInt32Number {
        const double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
        const double rgb[3] = {(1 - c) * (1 - 0.1 * m) * (1 - 0.9 * k), (1 - 0.75 * m) * (1 - 0.15 * c) * (1 - 0.85 * k),
                               (1 - 0.8 * y) * (1 - 0.35 * c) * (1 - 0.88 * k)};
        cmsCIELab value;
        cmsDoTransform(static_cast<cmsHTRANSFORM>(toLabTransform), rgb, &value, 1);
        cmsFloat2LabEncoded(out, &value);
        return 1;
    };
    cmsStageSampleCLut16bit(table, sample, toLab, 0);
    cmsPipelineInsertStage(aToB, cmsAT_BEGIN, table);
    cmsWriteTag(profile, cmsSigAToB0Tag, aToB);
    cmsPipelineFree(aToB);
    cmsMLU* description = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(description, "en", "US", "Test press");
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
    cmsMLUfree(description);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    cmsDeleteTransform(toLab);
    return bytes;
}

// Ink of four patches side by side, 0 .. 255 for none .. full.
constexpr uint8_t kInk[4][4] = {{255, 0, 0, 0}, {255, 180, 0, 0}, {0, 230, 200, 0}, {0, 0, 0, 128}};

// A CMYK JPEG as Photoshop writes it: Adobe's block, the ink inverted, the
// profile in APP2 unless `profile` is empty.
bool writeCmykJpeg(const fs::path& path, const std::vector<uint8_t>& profile) {
    constexpr int kW = 64, kH = 16;
    std::vector<uint8_t> pixels(static_cast<size_t>(kW) * kH * 4);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 4; ++c)
                pixels[(static_cast<size_t>(y) * kW + static_cast<size_t>(x)) * 4 + static_cast<size_t>(c)] =
                    static_cast<uint8_t>(255 - kInk[x * 4 / kW][c]);
    FILE* file = std::fopen(path.string().c_str(), "wb");
    if (!file) return false;
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = kW;
    info.image_height = kH;
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, JCS_CMYK);
    jpeg_set_quality(&info, 100, TRUE);
    jpeg_start_compress(&info, TRUE);
    if (!profile.empty()) jpeg_write_icc_profile(&info, profile.data(), static_cast<unsigned int>(profile.size()));
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = pixels.data() + static_cast<size_t>(info.next_scanline) * kW * 4;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return std::fclose(file) == 0;
}

// A CMYK JPEG with its press profile shows as a colour-managed viewer shows
// it: each patch as the profile turns its ink into sRGB. Without a profile
// it is still read.
TEST_F(RenderTool, CmykJpegsGoThroughTheirProfile) {
    const fs::path dir = workDir();
    const std::vector<uint8_t> profile = cmykProfile();
    ASSERT_FALSE(profile.empty());
    ASSERT_TRUE(writeCmykJpeg(dir / "press.jpg", profile));
    ASSERT_TRUE(writeCmykJpeg(dir / "plain.jpg", {}));
    cmsHPROFILE in = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM expected = cmsCreateTransform(in, TYPE_CMYK_8_REV, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL,
                                                cmsFLAGS_BLACKPOINTCOMPENSATION);
    cmsCloseProfile(in);
    cmsCloseProfile(srgb);
    ASSERT_NE(expected, nullptr);

    ToolRun run = runTool({(dir / "press.jpg").string(), "-o", (dir / "press.png").string(), "--set", "Mix=0", "-q"}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    const Image shown = readOutput(dir / "press.png");
    ASSERT_EQ(shown.width, 64);
    for (int patch = 0; patch < 4; ++patch) {
        SCOPED_TRACE("patch " + std::to_string(patch));
        uint8_t stored[4], rgb[3];
        for (int c = 0; c < 4; ++c) stored[c] = static_cast<uint8_t>(255 - kInk[patch][c]);
        cmsDoTransform(expected, stored, rgb, 1);
        const float* p = shown.at(patch * 16 + 8, 8);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c] * 255.0f, rgb[c], 4.0f) << "channel " << c;
    }
    cmsDeleteTransform(expected);

    run = runTool({(dir / "plain.jpg").string(), "-o", (dir / "plain.png").string(), "--set", "Mix=0", "-q"}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readOutput(dir / "plain.png").width, 64);
}

}  // namespace
