// The frei0r filter in the real hosts: ffmpeg, melt (MLT) and gst-launch-1.0
// (GStreamer) each render a short clip of a test picture with a still, an
// animated and a custom-coloured transparent look, and every frame must
// match what rezodi-render draws with the FFGL library for the same controls
// and frame times, within one 8-bit step. Then the hosts' ways of using a
// filter from several threads, and melt's repeat renders and later starts.
#include "host/NumberText.h"
#include "tests/hosts/HostRuns.h"
#include "tests/support/TestSupport.h"

#include "tools/frei0r/Frei0r.h"
#include "tools/hostkit/TestPictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace hosts;
using hostkit::Image;

constexpr int kFps = 25;

// A control by its host name: its frei0r value (a number or switch in 0..1,
// option i of n as i / (n - 1)) or colour, and the value rezodi-render takes.
struct Control {
    std::string name;
    double value;
    std::string colour;  // "#rrggbb" for a colour parameter, else ""
    std::string render;
};

struct Look {
    std::string name;
    std::vector<Control> controls;
    int frames;
    bool moves;  // the picture changes with time
};

constexpr double option(int i, int n) { return static_cast<double>(i) / (n - 1); }

// "Game Boy" has no glitch or melt of its own, so every frame is the same;
// "Melt Glitch" with "Glitch" and "Shimmer" moves with time and has the melt
// pass's temporal state; the custom look takes a colour, an option and a switch.
const Look kStill{"still", {{"Style", option(5, 18), "", "Game Boy"}, {"Resolution", 0.125, "", "96"}}, 3, false};
const Look kAnimated{"animated",
                     {{"Style", option(4, 18), "", "Melt Glitch"},
                      {"Glitch", 1.0, "", "1"},
                      {"Shimmer", 0.5, "", "0.5"},
                      {"Resolution", 0.125, "", "96"}},
                     6,
                     true};
const Look kCustom{"custom",
                   {{"Style", 1.0, "", "Custom"},
                    {"Mode", option(6, 10), "", "Characters"},
                    {"Transparent BG", 1.0, "", "on"},
                    {"Color Top", 0.0, "#ffcc00", "#ffcc00"},
                    {"Resolution", 0.0625, "", "60"}},
                   2,
                   false};

// Sizes no FFGL host sends. ffmpeg 5.1 hands a frei0r filter frames whose
// rows are padded when the width is not a multiple of 16 pixels, and any
// filter then draws them sheared (see docs/frei0r.md), so it gets widths that
// are. Its frame times reach the filter at both from the RGBA PNG these tests
// feed it (FfmpegTime below tells where they do not); at kFps a lost time
// would give the same frames, as the filter then steps 1/25 s.
struct Size {
    int width, height;
};
constexpr Size kOddSize{322, 242};
constexpr Size kFfmpegSize{336, 240};    // 21 x 16
constexpr Size kFfmpegSize32{320, 240};  // a multiple of 32

std::string sizeName(Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

// The rezodi-render frame that shows what a host's frame n, stamped n / kFps,
// shows: the filter draws it at effect time n / kFps, as rezodi-render draws
// its frame n. Frame 0 (time 0) has none in a moving look: -1.
int referenceFrame(const Look& look, int n) { return n > 0 ? n : look.moves ? -1 : 1; }

std::string number(double v) { return numtext::general(v, 17); }

void colourComponents(const std::string& hex, float rgb[3]) {
    for (int c = 0; c < 3; ++c) rgb[c] = static_cast<float>(std::stoi(hex.substr(1 + 2 * c, 2), nullptr, 16)) / 255.0f;
}

int parameterIndex(const std::string& name) {
    const auto& list = filterParameters();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].name == name) return static_cast<int>(i);
    ADD_FAILURE() << "the filter has no parameter \"" << name << "\"";
    return -1;
}

// ---------------------------------------------------------------- the hosts

// The test picture at `size` as a PNG and as a lossless video of `frames`
// frames at kFps (for melt, which reads pictures only through Qt and X).
struct Input {
    fs::path png, video;
};

Input writeInput(const fs::path& folder, Size size, int frames) {
    Input input{folder / ("input-" + sizeName(size) + ".png"), folder / ("input-" + sizeName(size) + ".mkv")};
    EXPECT_TRUE(hostkit::writePng(input.png.string(), hostkit::pictures::rampsCheckerAndDisc(size.width, size.height)));
    EXPECT_EQ(run({"ffmpeg", "-v", "error", "-y", "-loop", "1", "-framerate", std::to_string(kFps), "-i",
                   input.png.string(), "-frames:v", std::to_string(frames), "-c:v", "ffv1", input.video.string()},
                  folder, "input-video"),
              0);
    return input;
}

// rezodi-render's frames 1 .. frames of the look: <folder>/<name>_0001.png, ...
void renderReference(const Look& look, const Input& input, const fs::path& folder, const std::string& name,
                     int fps = kFps) {
    std::vector<std::string> argv = {REZODI_RENDER_TOOL, "-q", input.png.string(), "-o", (folder / (name + ".png")).string(),
                                     "--fps", std::to_string(fps), "--frames", std::to_string(look.frames)};
    for (const Control& c : look.controls) argv.insert(argv.end(), {"--set", c.name + "=" + c.render});
    ASSERT_EQ(run(argv, folder, name + "-render"), 0) << readText(folder / (name + "-render.txt"));
}

// ffmpeg's filter graph for the look. ffmpeg takes the parameters in their
// order; those before the last one set get the filter's defaults.
std::string ffmpegFilter(const Look& look) {
    const auto& list = filterParameters();
    std::map<int, const Control*> chosen;
    for (const Control& c : look.controls) chosen[parameterIndex(c.name)] = &c;
    std::string params;
    for (int i = 0; i <= chosen.rbegin()->first && i < static_cast<int>(list.size()); ++i) {
        const Parameter& p = list[i];
        const Control* c = chosen.count(i) ? chosen[i] : nullptr;
        if (!params.empty()) params += "|";
        if (p.type == frei0r::kParamColor) {
            float rgb[3] = {p.rgb[0], p.rgb[1], p.rgb[2]};
            if (c) colourComponents(c->colour, rgb);
            params += number(rgb[0]) + "/" + number(rgb[1]) + "/" + number(rgb[2]);
        } else if (p.type == frei0r::kParamBool) {
            params += (c ? c->value : p.value) > 0.5 ? "y" : "n";
        } else {
            params += number(c ? c->value : p.value);
        }
    }
    return "frei0r=filter_name=tarvix_rezodi:filter_params=" + params;
}

std::vector<std::string> ffmpegRun(const Look& look, const Input& input, const std::string& pattern) {
    return {"ffmpeg", "-v", "error", "-y", "-loop", "1", "-framerate", std::to_string(kFps), "-i",
            input.png.string(), "-vf", ffmpegFilter(look), "-frames:v", std::to_string(look.frames),
            "-pix_fmt", "rgba", pattern};
}

// melt's filter properties are the parameters by name; a colour as #rrggbb.
std::vector<std::string> meltRun(const Look& look, const Input& input, Size size, const fs::path& folder,
                                 const std::string& pattern, const std::vector<std::string>& filterExtra = {},
                                 const std::vector<std::string>& consumerExtra = {}, int in = 0) {
    const fs::path profile = folder / "profile.txt";
    std::FILE* f = std::fopen(profile.c_str(), "w");
    std::fprintf(f,
                 "description=test\nframe_rate_num=%d\nframe_rate_den=1\nwidth=%d\nheight=%d\nprogressive=1\n"
                 "sample_aspect_num=1\nsample_aspect_den=1\ndisplay_aspect_num=%d\ndisplay_aspect_den=%d\n"
                 "colorspace=709\n",
                 kFps, size.width, size.height, size.width, size.height);
    std::fclose(f);
    std::vector<std::string> argv = {"melt",       "-silent", "-profile",
                                     profile.string(), "avformat:" + input.video.string(),
                                     "in=" + std::to_string(in), "out=" + std::to_string(look.frames - 1),
                                     "-filter",    "frei0r.tarvix_rezodi"};
    for (const Control& c : look.controls)
        argv.push_back(c.name + "=" + (c.colour.empty() ? number(c.value) : c.colour));
    argv.insert(argv.end(), filterExtra.begin(), filterExtra.end());
    // real_time=-1: a thread of its own, but no frame dropped when the machine is
    // busy (melt's default of 1 drops late frames); a test's own real_time comes after.
    argv.insert(argv.end(), {"-consumer", "avformat:" + pattern, "vcodec=png", "pix_fmt=rgba", "real_time=-1"});
    argv.insert(argv.end(), consumerExtra.begin(), consumerExtra.end());
    return argv;
}

// GStreamer's element names each parameter in lower case with dashes; a
// colour is three properties, -r, -g and -b.
std::vector<std::string> gstFilter(const Look& look) {
    std::vector<std::string> argv = {"frei0r-filter-tarvix-rezodi"};
    for (const Control& c : look.controls) {
        std::string property;
        for (char ch : c.name) property += std::isalnum(static_cast<unsigned char>(ch)) ? std::tolower(ch) : '-';
        const int index = parameterIndex(c.name);
        const int type = index >= 0 ? filterParameters()[index].type : -1;
        if (!c.colour.empty()) {
            float rgb[3];
            colourComponents(c.colour, rgb);
            for (int k = 0; k < 3; ++k) argv.push_back(property + "-" + "rgb"[k] + "=" + number(rgb[k]));
        } else if (type == frei0r::kParamBool) {
            argv.push_back(property + "=" + (c.value > 0.5 ? "true" : "false"));
        } else {
            argv.push_back(property + "=" + number(c.value));
        }
    }
    return argv;
}

// One branch per output pattern, after a tee when there are several.
std::vector<std::string> gstRun(const Look& look, const Input& input, const std::vector<std::string>& patterns) {
    std::vector<std::string> argv = {"gst-launch-1.0", "-q", "filesrc", "location=" + input.png.string(), "!",
                                     "pngdec", "!", "imagefreeze", "num-buffers=" + std::to_string(look.frames), "!",
                                     "video/x-raw,framerate=" + std::to_string(kFps) + "/1", "!", "videoconvert", "!",
                                     "video/x-raw,format=RGBA"};
    const bool tee = patterns.size() > 1;
    if (tee) argv.insert(argv.end(), {"!", "tee", "name=t"});
    for (const std::string& pattern : patterns) {
        if (tee) argv.insert(argv.end(), {"t.", "!", "queue"});
        argv.push_back("!");
        const std::vector<std::string> filter = gstFilter(look);
        argv.insert(argv.end(), filter.begin(), filter.end());
        argv.insert(argv.end(), {"!", "videoconvert", "!", "video/x-raw,format=RGBA", "!", "pngenc", "!",
                                 "multifilesink", "index=1", "location=" + pattern});
    }
    return argv;
}

// ---------------------------------------------------------------- checks

std::string frameFile(const fs::path& folder, const std::string& name, int n) {
    char file[64];
    std::snprintf(file, sizeof file, "%s_%04d.png", name.c_str(), n);
    return (folder / file).string();
}

// The host's frames (files 1 .. look.frames) against rezodi-render's,
// within one 8-bit step; the colour of pixels transparent in the reference is
// not compared.
void expectFramesMatch(const fs::path& folder, const std::string& name, const std::string& reference,
                       const Look& look) {
    hostkit::Tolerance tolerance;
    tolerance.perChannel = 1.0f / 255 + 1e-4f;
    tolerance.asBytes = true;
    tolerance.colourFromAlpha = 0.0f;
    tolerance.diffGain = 16.0f;
    for (int n = 0; n < look.frames; ++n) {
        if (referenceFrame(look, n) < 0) continue;
        Image actual, expected;
        const std::string actualPath = frameFile(folder, name, n + 1);
        const std::string expectedPath = frameFile(folder, reference, referenceFrame(look, n));
        ASSERT_TRUE(hostkit::readPng(actualPath, actual)) << "no frame " << actualPath;
        ASSERT_TRUE(hostkit::readPng(expectedPath, expected)) << "no frame " << expectedPath;
        const hostkit::Comparison c =
            hostkit::compareImages(actual, expected, tolerance, (folder / "diff").string(), name + std::to_string(n));
        EXPECT_TRUE(c.passed) << name << " frame " << n << ": " << c.describe();
    }
}

void expectRunOk(int status, const fs::path& folder, const std::string& log) {
    const std::string text = readText(folder / (log + ".txt"));
    EXPECT_EQ(status, 0) << log << " failed:\n" << text;
}

// ---------------------------------------------------------------- the pixels in each host

enum class Host { Ffmpeg, Melt, Gst };

struct PixelCase {
    Host host;
    const Look* look;
    Size size;
};

std::string caseName(const testing::TestParamInfo<PixelCase>& info) {
    static const char* hosts[] = {"ffmpeg", "melt", "gst"};
    return std::string(hosts[static_cast<int>(info.param.host)]) + "_" + info.param.look->name + "_" +
           sizeName(info.param.size);
}

// CTest shows the case by its name, not its bytes.
void PrintTo(const PixelCase& c, std::ostream* out) { *out << caseName({c, 0}); }

class HostPixels : public testing::TestWithParam<PixelCase> {};

TEST_P(HostPixels, FramesMatchTheRenderer) {
    const PixelCase& c = GetParam();
    const fs::path folder = freshFolder(caseName({c, 0}));
    const Size size = c.size;
    const Input input = writeInput(folder, size, c.look->frames);
    renderReference(*c.look, input, folder, "reference");
    const std::string pattern = (folder / "host_%04d.png").string();
    std::vector<std::string> argv = c.host == Host::Ffmpeg ? ffmpegRun(*c.look, input, pattern)
                                    : c.host == Host::Melt ? meltRun(*c.look, input, size, folder, pattern)
                                                           : gstRun(*c.look, input, {pattern});
    const int status = c.host == Host::Melt ? runMelt(argv, folder, "host", frameFile(folder, "host", 1))
                                            : run(argv, folder, "host");
    expectRunOk(status, folder, "host");
    expectFramesMatch(folder, "host", "reference", *c.look);
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostPixels,
                         testing::Values(PixelCase{Host::Ffmpeg, &kStill, kFfmpegSize},
                                         PixelCase{Host::Ffmpeg, &kAnimated, kFfmpegSize},
                                         PixelCase{Host::Ffmpeg, &kAnimated, kFfmpegSize32},
                                         PixelCase{Host::Ffmpeg, &kCustom, kFfmpegSize},
                                         PixelCase{Host::Melt, &kStill, kOddSize},
                                         PixelCase{Host::Melt, &kAnimated, kOddSize},
                                         PixelCase{Host::Melt, &kCustom, kOddSize},
                                         PixelCase{Host::Gst, &kStill, kOddSize},
                                         PixelCase{Host::Gst, &kAnimated, kOddSize},
                                         PixelCase{Host::Gst, &kCustom, kOddSize}),
                         caseName);

// ---------------------------------------------------------------- ffmpeg's frame times

// ffmpeg 5.1 loses a frame's time where it copies the frame to realign its
// rows, and the filter then steps each frame by TARVIX_FIXED_DT. So each case
// is drawn with two different steps at a rate neither is: the same frames mean
// ffmpeg's times were used, different ones that they were lost. Frames
// converted to RGBA (a decoded H.264 clip) keep the time where the width,
// rounded up to a multiple of 16, is a multiple of 32; an RGBA PNG keeps it at
// every width (docs/frei0r.md).
enum class Source { RgbaPng, H264Clip };

struct TimeCase {
    Source source;
    Size size;
    bool timed;  // ffmpeg's times reach the filter
};

constexpr int kTimeFps = 30;
constexpr const char* kFixedSteps[] = {"0.5", "2"};

std::string timeCaseName(const testing::TestParamInfo<TimeCase>& info) {
    const TimeCase& c = info.param;
    return std::string(c.source == Source::RgbaPng ? "png" : "clip") + "_" + sizeName(c.size) + "_" +
           (c.timed ? "time" : "lost");
}

void PrintTo(const TimeCase& c, std::ostream* out) { *out << timeCaseName({c, 0}); }

class FfmpegTime : public testing::TestWithParam<TimeCase> {};

TEST_P(FfmpegTime, ReachesTheFilterOnlyAtTheDocumentedSizes) {
    const TimeCase& c = GetParam();
    const fs::path folder = freshFolder("ffmpeg-time-" + timeCaseName({c, 0}));
    Look look = kAnimated;
    look.frames = 3;
    const Input input{folder / "input.png", folder / "input.mp4"};
    ASSERT_TRUE(hostkit::writePng(input.png.string(),
                                  hostkit::pictures::rampsCheckerAndDisc(c.size.width, c.size.height)));
    const std::vector<std::string> loopedPng = {"-loop", "1", "-framerate", std::to_string(kTimeFps), "-i",
                                                input.png.string()};
    std::vector<std::string> source = loopedPng;
    if (c.source == Source::H264Clip) {
        std::vector<std::string> encode = {"ffmpeg", "-v", "error", "-y"};
        encode.insert(encode.end(), loopedPng.begin(), loopedPng.end());
        encode.insert(encode.end(), {"-frames:v", std::to_string(look.frames), "-c:v", "libx264", "-preset",
                                     "ultrafast", "-pix_fmt", "yuv420p", input.video.string()});
        expectRunOk(run(encode, folder, "encode"), folder, "encode");
        source = {"-i", input.video.string()};
    }
    // ffmpeg writes each step's frames as <step>_0001.png ..., and with
    // "plain" its RGBA frames without the filter.
    auto ffmpeg = [&](const std::string& name, const std::string& step) {
        std::vector<std::string> argv = {"env", "TARVIX_FIXED_DT=" + step, "ffmpeg", "-v", "error", "-y"};
        argv.insert(argv.end(), source.begin(), source.end());
        if (name != "plain") argv.insert(argv.end(), {"-vf", ffmpegFilter(look)});
        argv.insert(argv.end(), {"-frames:v", std::to_string(look.frames), "-pix_fmt", "rgba",
                                 (folder / (name + "_%04d.png")).string()});
        expectRunOk(run(argv, folder, name), folder, name);
    };
    const std::string first = std::string("step") + kFixedSteps[0], second = std::string("step") + kFixedSteps[1];
    ffmpeg(first, kFixedSteps[0]);
    ffmpeg(second, kFixedSteps[1]);
    ffmpeg("plain", kFixedSteps[0]);
    // Frame 0 is drawn at time 0 either way; frames 1 and 2 tell.
    float stepsDiffer = 0.0f;
    for (int n = 1; n < look.frames; ++n) {
        Image a, b, plain;
        ASSERT_TRUE(hostkit::readPng(frameFile(folder, first, n + 1), a)) << frameFile(folder, first, n + 1);
        ASSERT_TRUE(hostkit::readPng(frameFile(folder, second, n + 1), b)) << frameFile(folder, second, n + 1);
        ASSERT_TRUE(hostkit::readPng(frameFile(folder, "plain", n + 1), plain)) << frameFile(folder, "plain", n + 1);
        // A filter that passed the frames through would look timed.
        ASSERT_GT(hostkit::maxDifference(a, plain), 0.1f) << "frame " << n << " is not drawn by the filter";
        stepsDiffer = std::max(stepsDiffer, hostkit::maxDifference(a, b));
    }
    if (c.timed)
        EXPECT_EQ(stepsDiffer, 0.0f)
            << "ffmpeg's frame times did not reach the filter: the frames follow the fixed step";
    else
        EXPECT_GT(stepsDiffer, 0.0f) << "ffmpeg's frame times reached the filter at a size where docs/frei0r.md "
                                        "says they are lost";
    // Where the time arrives from the exact picture, it is the clip's own:
    // frame n at n / kTimeFps, as rezodi-render draws it at that rate.
    if (c.timed && c.source == Source::RgbaPng) {
        renderReference(look, input, folder, "reference", kTimeFps);
        expectFramesMatch(folder, first, "reference", look);
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, FfmpegTime,
                         testing::Values(TimeCase{Source::RgbaPng, kFfmpegSize32, true},
                                         TimeCase{Source::RgbaPng, kFfmpegSize, true},
                                         TimeCase{Source::H264Clip, kFfmpegSize32, true},
                                         TimeCase{Source::H264Clip, kFfmpegSize, false}),
                         timeCaseName);

// ---------------------------------------------------------------- locales

// gst-launch sets its users' locale at start, and so the filter runs in one
// that writes a decimal comma: the frames must still be the renderer's.
class GstLocale : public testing::TestWithParam<std::tuple<const char*, const Look*>> {};

TEST_P(GstLocale, FramesMatchTheRenderer) {
    const auto [locale, look] = GetParam();
    // make deps generates the locales.
    REZODI_REQUIRE_INSTALLED(testsupport::localeInstalled(locale), std::string("the locale ") + locale);
    const fs::path folder = freshFolder("gst-" + testsupport::localeTestName(locale) + "-" + look->name);
    const Input input = writeInput(folder, kOddSize, look->frames);
    renderReference(*look, input, folder, "reference");
    std::vector<std::string> argv = gstRun(*look, input, {(folder / "host_%04d.png").string()});
    const std::string lang = std::string("LANG=") + locale, all = std::string("LC_ALL=") + locale;
    argv.insert(argv.begin(), {"env", lang, all});
    expectRunOk(run(argv, folder, "host"), folder, "host");
    EXPECT_EQ(readText(folder / "host.txt").find("failed"), std::string::npos) << readText(folder / "host.txt");
    expectFramesMatch(folder, "host", "reference", *look);
}

INSTANTIATE_TEST_SUITE_P(CommaLocales, GstLocale,
                         testing::Combine(testing::ValuesIn(testsupport::kCommaLocales),
                                          testing::Values(&kStill, &kAnimated, &kCustom)),
                         [](const testing::TestParamInfo<std::tuple<const char*, const Look*>>& info) {
                             return testsupport::localeTestName(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param)->name;
                         });

// ---------------------------------------------------------------- threads

// With real_time=-2 MLT renders frames on two threads, each with an instance
// of its own that sees every other frame; the animation must still follow
// the clip's clock.
TEST(MeltThreads, TwoInstancesEachSeeingEveryOtherFrameKeepTheClipsSpeed) {
    const fs::path folder = freshFolder("melt-real-time");
    const Input input = writeInput(folder, kOddSize, kAnimated.frames);
    renderReference(kAnimated, input, folder, "reference");
    expectRunOk(runMelt(meltRun(kAnimated, input, kOddSize, folder, (folder / "host_%04d.png").string(), {},
                                {"real_time=-2"}),
                        folder, "host", frameFile(folder, "host", 1)),
                folder, "host");
    expectFramesMatch(folder, "host", "reference", kAnimated);
}

// The filter's threads=2 makes MLT call one instance from two threads at
// once, each with a slice of the frame: it must run to the end without a
// crash or a GL error (the slices' seams are MLT's doing).
TEST(MeltThreads, SlicedFramesFromTwoThreadsRenderWithoutErrors) {
    const fs::path folder = freshFolder("melt-slices");
    const Input input = writeInput(folder, kOddSize, kAnimated.frames);
    expectRunOk(runMelt(meltRun(kAnimated, input, kOddSize, folder, (folder / "host_%04d.png").string(), {"threads=2"}),
                        folder, "host", frameFile(folder, "host", 1)),
                folder, "host");
    // The filter says "tarvix_rezodi: ..." when it cannot draw and passes frames through.
    EXPECT_EQ(readText(folder / "host.txt").find("tarvix_rezodi:"), std::string::npos) << readText(folder / "host.txt");
    for (int n = 1; n <= kAnimated.frames; ++n) {
        Image frame;
        EXPECT_TRUE(hostkit::readPng(frameFile(folder, "host", n), frame));
        EXPECT_EQ(frame.width, kOddSize.width);
        EXPECT_EQ(frame.height, kOddSize.height);
    }
}

// A tee into two branches runs two instances in two streaming threads at
// once; both must draw the reference frames.
TEST(GstThreads, TwoBranchesBothMatchTheRenderer) {
    const fs::path folder = freshFolder("gst-two-branches");
    const Input input = writeInput(folder, kOddSize, kAnimated.frames);
    renderReference(kAnimated, input, folder, "reference");
    expectRunOk(run(gstRun(kAnimated, input, {(folder / "a_%04d.png").string(), (folder / "b_%04d.png").string()}),
                    folder, "host"),
                folder, "host");
    expectFramesMatch(folder, "a", "reference", kAnimated);
    expectFramesMatch(folder, "b", "reference", kAnimated);
}

// ---------------------------------------------------------------- determinism and seeks

TEST(MeltRenders, TheSameRenderTwiceGivesTheSameBytes) {
    const fs::path folder = freshFolder("melt-twice");
    const Input input = writeInput(folder, kOddSize, kAnimated.frames);
    for (const char* name : {"first", "second"})
        expectRunOk(runMelt(meltRun(kAnimated, input, kOddSize, folder, (folder / (std::string(name) + "_%04d.png")).string()),
                            folder, name, frameFile(folder, name, 1)),
                    folder, name);
    for (int n = 1; n <= kAnimated.frames; ++n) {
        const std::string first = readText(frameFile(folder, "first", n));
        EXPECT_FALSE(first.empty()) << frameFile(folder, "first", n);
        EXPECT_TRUE(first == readText(frameFile(folder, "second", n))) << "frame " << n << " differs";
    }
}

// A render that starts at a later in point (what a seek does) draws the
// same still-look frames as the full render.
TEST(MeltRenders, ALaterInPointDrawsTheSameStillFrames) {
    const fs::path folder = freshFolder("melt-in-point");
    Look longer = kStill;
    longer.frames = 5;
    const Input input = writeInput(folder, kOddSize, longer.frames);
    const int in = 3;
    expectRunOk(runMelt(meltRun(longer, input, kOddSize, folder, (folder / "full_%04d.png").string()), folder, "full",
                        frameFile(folder, "full", 1)),
                folder, "full");
    expectRunOk(runMelt(meltRun(longer, input, kOddSize, folder, (folder / "later_%04d.png").string(), {}, {}, in),
                        folder, "later", frameFile(folder, "later", 1)),
                folder, "later");
    for (int n = in; n < longer.frames; ++n) {
        Image full, later;
        ASSERT_TRUE(hostkit::readPng(frameFile(folder, "full", n + 1), full));
        ASSERT_TRUE(hostkit::readPng(frameFile(folder, "later", n - in + 1), later));
        EXPECT_EQ(hostkit::maxDifference(full, later), 0.0f) << "frame " << n;
    }
}

}  // namespace
