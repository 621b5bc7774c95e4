// End-to-end runs of rezodi-render: each test starts the built tool the way a
// user does and compares what it wrote with the plug-in's own output, rendered
// here through testsupport::EffectSession from the same picture and controls.
#include "tests/support/TestSupport.h"
#include "tools/render/Gallery.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testsupport::EffectSession;
using testsupport::Image;

// ---------------------------------------------------------------- running the tool

struct ToolRun {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

std::string readFile(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// Starts `program` with args, standard output and error going to files in
// `dir`; env entries "NAME=VALUE" replace or add variables.
pid_t start(const std::string& program, const std::vector<std::string>& args, const fs::path& dir,
            const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& o : env) replaced = replaced || o.substr(0, o.find('=')) == name;
        if (!replaced) vars.push_back(entry);
    }
    vars.insert(vars.end(), env.begin(), env.end());
    std::vector<char*> cenv;
    for (std::string& v : vars) cenv.push_back(v.data());
    cenv.push_back(nullptr);

    const std::string outPath = (dir / "stdout.txt").string();
    const std::string errPath = (dir / "stderr.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int r = posix_spawn(&pid, program.c_str(), &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    return r == 0 ? pid : -1;
}

// Waits for the process; one still running after `limit` is killed and
// reported as status -1.
ToolRun finish(pid_t pid, const fs::path& dir, std::chrono::seconds limit = std::chrono::seconds(600)) {
    ToolRun run;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pid_t r = 0;
    while (pid > 0 && (r = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (r == 0 && pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    } else if (r == pid) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    }
    run.out = readFile(dir / "stdout.txt");
    run.err = readFile(dir / "stderr.txt");
    return run;
}

ToolRun runTool(const std::vector<std::string>& args, const fs::path& dir, const std::vector<std::string>& env = {}) {
    return finish(start(REZODI_RENDER_TOOL, args, dir, env), dir);
}

bool haveFfmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1") == 0; }

bool runQuiet(const std::vector<std::string>& argv, const fs::path& dir) {
    std::vector<std::string> args(argv.begin() + 1, argv.end());
    const std::string program = argv[0][0] == '/' ? argv[0] : "/usr/bin/" + argv[0];
    return finish(start(program, args, dir), dir).status == 0;
}

// A fresh folder per test, under the build's test-output/.
fs::path workDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& ch : name)
        if (ch == '/') ch = '_';
    const fs::path dir = fs::path(testsupport::outputDir()) / "render" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Temporary files the tool might have left behind.
std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".rezodi-") != std::string::npos) found.push_back(e.path().string());
    return found;
}

// The plug-in in this process steps its clock like the tool's does (it reads
// the variable once, at its first frame). The text matches the tool's.
void useFixedStep(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", seconds);
    setenv("TARVIX_FIXED_DT", text, 1);
}

// ---------------------------------------------------------------- pictures

// Smooth ramps and a few hard edges, on 8-bit values so a PNG keeps them exactly.
// With alpha: transparent left third (colour left in it), half-covered middle.
Image testPicture(int w, int h, bool withAlpha) {
    Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = img.at(x, y);
            const float v[4] = {static_cast<float>(x) / (w - 1), static_cast<float>(y) / (h - 1),
                                (x / 8 + y / 8) % 2 ? 0.85f : 0.2f,
                                !withAlpha ? 1.0f : x < w / 3 ? 0.0f : x < 2 * w / 3 ? 128 / 255.0f : 1.0f};
            for (int c = 0; c < 4; ++c) p[c] = std::round(v[c] * 255.0f) / 255.0f;
        }
    return img;
}

// The picture as an 8-bit premultiplied host texture holds it.
Image hostTexture(const Image& straight) {
    Image t = straight;
    for (size_t i = 0; i < t.rgba.size(); i += 4) {
        const long a = std::lround(t.rgba[i + 3] * 255.0f);
        for (int c = 0; c < 3; ++c) {
            const long v = std::lround(t.rgba[i + c] * 255.0f);
            t.rgba[i + c] = static_cast<float>(a == 255 ? v : (v * a + 127) / 255) / 255.0f;
        }
    }
    return t;
}

Image straightened(const Image& premultiplied) {
    Image s = premultiplied;
    for (size_t i = 0; i < s.rgba.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            s.rgba[i + c] = s.rgba[i + 3] > 0 ? std::min(1.0f, s.rgba[i + c] / s.rgba[i + 3]) : 0.0f;
    return s;
}

Image crop(const Image& img, int x0, int y0, int w, int h) {
    Image out(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) std::copy_n(img.at(x0 + x, y0 + y), 4, out.at(x, y));
    return out;
}

// Pixels off by more than a couple of 8-bit steps must be rare: a wrong row
// order, premultiplication or control setting changes most of a dithered
// picture, while sampling an 8-bit texture instead of a float one may tip a
// pixel sitting exactly on a threshold. Writes both pictures and their
// difference beside the test's output on failure.
::testing::AssertionResult matches(const Image& actual, const Image& expected, const fs::path& dir,
                                   const std::string& tag) {
    if (actual.width != expected.width || actual.height != expected.height)
        return ::testing::AssertionFailure() << tag << ": size " << actual.width << "x" << actual.height
                                             << ", expected " << expected.width << "x" << expected.height;
    Image diff(actual.width, actual.height);
    long bad = 0;
    for (int y = 0; y < actual.height; ++y)
        for (int x = 0; x < actual.width; ++x) {
            const float* a = actual.at(x, y);
            const float* e = expected.at(x, y);
            float worst = std::fabs(a[3] - e[3]);
            if (e[3] > 0.02f)
                for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(a[c] - e[c]));
            float* d = diff.at(x, y);
            d[0] = d[1] = d[2] = std::min(1.0f, worst * 4.0f);
            d[3] = 1.0f;
            if (worst > 2.5f / 255.0f) ++bad;
        }
    const long allowed = static_cast<long>(actual.width) * actual.height / 100;
    if (bad <= allowed) return ::testing::AssertionSuccess();
    testsupport::writePng((dir / (tag + "-actual.png")).string(), actual);
    testsupport::writePng((dir / (tag + "-expected.png")).string(), expected);
    testsupport::writePng((dir / (tag + "-diff.png")).string(), diff);
    return ::testing::AssertionFailure() << tag << ": " << bad << " pixels differ (at most " << allowed
                                         << " may); pictures in " << dir;
}

// A control as a command-line setting, applied to the in-process session too.
using Setting = std::pair<std::string, std::string>;

void apply(EffectSession& s, const Setting& setting) {
    const auto& [name, value] = setting;
    if (value[0] == '#') {
        const long rgb = std::strtol(value.c_str() + 1, nullptr, 16);
        ASSERT_TRUE(s.setColor(name, static_cast<float>(rgb >> 16 & 255) / 255.0f,
                               static_cast<float>(rgb >> 8 & 255) / 255.0f, static_cast<float>(rgb & 255) / 255.0f));
    } else if (value == "on" || value == "off") {
        ASSERT_TRUE(s.set(name, value == "on" ? 1.0f : 0.0f));
    } else if (char* end = nullptr; std::strtof(value.c_str(), &end), *end == '\0') {
        ASSERT_TRUE(s.set(name, std::stof(value)));
    } else {
        ASSERT_TRUE(s.setOption(name, value)) << name << "=" << value;
    }
}

// What the plug-in draws from `picture` with the settings after `frames` frames.
Image pluginOutput(const Image& picture, const std::vector<Setting>& settings, int frames = 1) {
    const Image texture = hostTexture(picture);
    EffectSession s(texture, 0, 0, 0, 0, GL_RGBA8);
    EXPECT_TRUE(s.ok());
    // The tool hands over 8-bit textures, like most hosts; the session makes
    // float ones. Filtering differs between the two by up to one 8-bit step,
    // enough to move a character ramp, so the session's texture is redefined
    // as 8-bit (its sampling parameters stay).
    std::vector<uint8_t> bytes(texture.rgba.size());
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(std::lround(texture.rgba[i] * 255.0f));
    glBindTexture(GL_TEXTURE_2D, s.inputTexture());
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, texture.width, texture.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 bytes.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    for (const Setting& setting : settings) apply(s, setting);
    return straightened(s.render(frames));
}

std::vector<std::string> setArgs(const std::vector<Setting>& settings) {
    std::vector<std::string> args;
    for (const auto& [name, value] : settings) {
        args.push_back("--set");
        args.push_back(name + "=" + value);
    }
    return args;
}

Image readOutput(const fs::path& path) {
    Image img;
    EXPECT_TRUE(testsupport::readPng(path.string(), img)) << path;
    return img;
}

// Every test that asked the plug-in anything lets it drop its prototype.
class RenderTool : public ::testing::Test {
protected:
    void TearDown() override { testsupport::plugin().deinitialise(); }
};

template <class Case>
class RenderToolWith : public RenderTool, public ::testing::WithParamInterface<Case> {};

// ---------------------------------------------------------------- stills

struct StillCase {
    const char* name;
    bool alpha;
    const char* style;  // through --style; "" for none
    std::vector<Setting> settings;
};

void PrintTo(const StillCase& c, std::ostream* os) { *os << c.name; }

using StillTest = RenderToolWith<StillCase>;

TEST_P(StillTest, MatchesThePluginsOwnOutput) {
    const StillCase& c = GetParam();
    const fs::path dir = workDir();
    const Image picture = testPicture(64, 48, c.alpha);
    ASSERT_TRUE(testsupport::writePng((dir / "in.png").string(), picture));

    std::vector<std::string> args = {(dir / "in.png").string(), "-o", (dir / "out.png").string(), "--fps", "50"};
    if (*c.style) args.insert(args.end(), {"--style", c.style});
    const std::vector<std::string> sets = setArgs(c.settings);
    args.insert(args.end(), sets.begin(), sets.end());
    const ToolRun run = runTool(args, dir);
    ASSERT_EQ(run.status, 0) << run.err;

    useFixedStep(0.02);
    std::vector<Setting> all = c.settings;
    if (*c.style) all.insert(all.begin(), {"Style", c.style});
    EXPECT_TRUE(matches(readOutput(dir / "out.png"), pluginOutput(picture, all), dir, c.name));
}

INSTANTIATE_TEST_SUITE_P(
    RenderTool, StillTest,
    ::testing::Values(
        StillCase{"GameBoyWithGap", false, "Game Boy", {{"Pixel Gap", "0.4"}, {"Resolution", "40"}}},
        StillCase{"CustomHalftone",
                  false,
                  "",
                  {{"Style", "Custom"},
                   {"Mode", "Halftone Dots"},
                   {"Color Dark", "#102030"},
                   {"Color Top", "#f0e0d0"},
                   {"Colors Used", "3"},
                   {"Resolution", "24"}}},
        // Premultiplied on the way in, straight again in the PNG.
        StillCase{"TransparentInOut", true, "Newspaper", {{"Transparent BG", "on"}, {"Mix", "0.7"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenderTool, OutputSizeFollowsTheInputOrSize) {
    const fs::path dir = workDir();
    const Image picture = testPicture(50, 30, false);
    ASSERT_TRUE(testsupport::writePng((dir / "in.png").string(), picture));
    // A real encoder's JPEG (stb's writer trips the undefined-behaviour checker).
    const bool jpeg = haveFfmpeg() && runQuiet({"ffmpeg", "-v", "error", "-y", "-i", (dir / "in.png").string(),
                                                (dir / "in.jpg").string()},
                                               dir);

    struct Case {
        const char* input;
        std::vector<std::string> extra;
        int width, height;
    };
    for (const Case& c : {Case{"in.png", {}, 50, 30}, Case{"in.jpg", {}, 50, 30},
                          Case{"in.jpg", {"--size", "40x64"}, 40, 64}}) {
        if (!jpeg && std::string(c.input) == "in.jpg") continue;
        std::vector<std::string> args = {(dir / c.input).string(), "-o", (dir / "out.png").string(), "-q"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ToolRun run = runTool(args, dir);
        ASSERT_EQ(run.status, 0) << c.input << ": " << run.err;
        const Image out = readOutput(dir / "out.png");
        EXPECT_EQ(out.width, c.width) << c.input;
        EXPECT_EQ(out.height, c.height) << c.input;
    }
}

// ---------------------------------------------------------------- gallery

TEST_F(RenderTool, GalleryHoldsEveryStyleAsALabelledTile) {
    const fs::path dir = workDir();
    const Image picture = testPicture(48, 32, false);
    ASSERT_TRUE(testsupport::writePng((dir / "in.png").string(), picture));
    const std::vector<Setting> settings = {{"Resolution", "30"}};
    std::vector<std::string> args = {(dir / "in.png").string(), "-o", (dir / "sheet.png").string(), "--gallery",
                                     "--size", "48x32", "--fps", "50"};
    const std::vector<std::string> sets = setArgs(settings);
    args.insert(args.end(), sets.begin(), sets.end());
    const ToolRun run = runTool(args, dir);
    ASSERT_EQ(run.status, 0) << run.err;

    auto& plugin = testsupport::plugin();
    const int styleIndex = plugin.findParameter("Style");
    ASSERT_GE(styleIndex, 0);
    const uint32_t styles = plugin.optionCount(static_cast<uint32_t>(styleIndex));
    ASSERT_EQ(styles, 18u);
    const render::GalleryLayout layout = render::galleryLayout(18, 48, 32);
    const Image sheet = readOutput(dir / "sheet.png");
    ASSERT_EQ(sheet.width, layout.sheetWidth);
    ASSERT_EQ(sheet.height, layout.sheetHeight);

    useFixedStep(0.02);
    std::vector<int> labelInk;
    for (uint32_t i = 0; i < styles; ++i) {
        const std::string name = plugin.optionLabel(static_cast<uint32_t>(styleIndex), i);
        std::vector<Setting> all = settings;
        all.push_back({"Style", name});
        // Tile i's top row is tileY(i) from the sheet's top; images here are bottom-up.
        const int n = static_cast<int>(i);
        const int bottom = sheet.height - (layout.tileY(n) + layout.tileHeight);
        EXPECT_TRUE(matches(crop(sheet, layout.tileX(n), bottom, 48, 32), pluginOutput(picture, all), dir,
                            "tile" + std::to_string(i)))
            << name;
        // The name is written in light ink in the band under the tile.
        int ink = 0;
        for (int y = bottom - layout.labelHeight; y < bottom; ++y)
            for (int x = layout.tileX(n); x < layout.tileX(n) + layout.tileWidth; ++x)
                ink += sheet.at(x, y)[0] > 0.8f && sheet.at(x, y)[1] > 0.8f;
        EXPECT_GT(ink, 20) << "no label under " << name;
        labelInk.push_back(ink);
    }
    // "Game Boy" and "Original Pixels" cannot be written with the same ink.
    EXPECT_NE(labelInk[5], labelInk[16]);
}

// ---------------------------------------------------------------- animation

struct AnimationCase {
    const char* name;
    const char* fps;
    double pluginStep;  // the step the tool must give the plug-in
    int stepsPerFrame;  // plug-in frames per output frame (a step is at most 0.1 s)
    bool glitch;
};

void PrintTo(const AnimationCase& c, std::ostream* os) { *os << c.name; }

using AnimationTest = RenderToolWith<AnimationCase>;

TEST_P(AnimationTest, FramesOfAStillFollowEffectTime) {
    const AnimationCase& c = GetParam();
    const fs::path dir = workDir();
    const Image picture = testPicture(64, 48, false);
    ASSERT_TRUE(testsupport::writePng((dir / "in.png").string(), picture));
    const std::vector<Setting> settings =
        c.glitch ? std::vector<Setting>{{"Style", "Melt Glitch"}, {"Glitch", "1"}, {"Shimmer", "1"}}
                 : std::vector<Setting>{{"Style", "CGA"}};
    std::vector<std::string> args = {(dir / "in.png").string(), "-o", (dir / "anim.png").string(), "--frames", "4",
                                     "--fps", c.fps};
    const std::vector<std::string> sets = setArgs(settings);
    args.insert(args.end(), sets.begin(), sets.end());
    const ToolRun run = runTool(args, dir);
    ASSERT_EQ(run.status, 0) << run.err;

    EXPECT_FALSE(fs::exists(dir / "anim.png"));
    EXPECT_FALSE(fs::exists(dir / "anim_0005.png"));
    std::vector<Image> frames;
    for (int n = 1; n <= 4; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "anim_%04d.png", n);
        ASSERT_TRUE(fs::exists(dir / name)) << name;
        frames.push_back(readOutput(dir / name));
    }
    for (size_t n = 1; n < frames.size(); ++n) {
        if (c.glitch)
            EXPECT_NE(frames[n].rgba, frames[n - 1].rgba) << "frames " << n << " and " << n + 1 << " are the same";
        else
            EXPECT_EQ(frames[n].rgba, frames[n - 1].rgba) << "frame " << n + 1 << " moved without any animation";
    }
    // Frame 3 is the plug-in's picture at effect time 3 / fps.
    useFixedStep(c.pluginStep);
    EXPECT_TRUE(matches(frames[2], pluginOutput(picture, settings, 3 * c.stepsPerFrame), dir, "frame3"));
}

INSTANTIATE_TEST_SUITE_P(RenderTool, AnimationTest,
                         ::testing::Values(AnimationCase{"Glitch10fps", "10", 0.1, 1, true},
                                           AnimationCase{"Glitch4fpsInSubsteps", "4", 0.25 / 3, 3, true},
                                           AnimationCase{"StillWithoutGlitch", "10", 0.1, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- video

// Frames of a lossless video come out as the plug-in draws the same picture.
TEST_F(RenderTool, LosslessVideoFramesMatchThePlugin) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path dir = workDir();
    const Image picture = testPicture(64, 48, false);
    ASSERT_TRUE(testsupport::writePng((dir / "in.png").string(), picture));
    ASSERT_TRUE(runQuiet({"ffmpeg", "-v", "error", "-y", "-loop", "1", "-framerate", "10", "-i",
                          (dir / "in.png").string(), "-frames:v", "3", "-c:v", "ffv1", "-pix_fmt", "bgra",
                          (dir / "in.mkv").string()},
                         dir));
    const std::vector<Setting> settings = {{"Style", "Retro Red Teal"}, {"Glitch", "0.5"}};
    std::vector<std::string> args = {(dir / "in.mkv").string(), "-o", (dir / "seq.png").string()};
    const std::vector<std::string> sets = setArgs(settings);
    args.insert(args.end(), sets.begin(), sets.end());
    const ToolRun run = runTool(args, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(fs::exists(dir / "seq_0003.png"));
    EXPECT_FALSE(fs::exists(dir / "seq_0004.png"));
    useFixedStep(0.1);  // the video's own 10 frames per second
    EXPECT_TRUE(matches(readOutput(dir / "seq_0002.png"), pluginOutput(picture, settings, 2), dir, "frame2"));
}

struct VideoCase {
    const char* extension;
    bool audio;
};

void PrintTo(const VideoCase& c, std::ostream* os) { *os << c.extension; }

using VideoTest = RenderToolWith<VideoCase>;

TEST_P(VideoTest, RoundTripKeepsFramesSizeAndAudio) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const VideoCase& c = GetParam();
    const fs::path dir = workDir();
    // One second at 10 frames per second, 66 x 50 (even sizes are kept whole).
    ASSERT_TRUE(runQuiet({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=66x50:rate=10", "-f",
                          "lavfi", "-i", "sine=frequency=440", "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                          "-c:a", "aac", (dir / "in.mp4").string()},
                         dir));
    const fs::path out = dir / (std::string("out") + c.extension);
    const ToolRun run = runTool({(dir / "in.mp4").string(), "-o", out.string(), "--style", "Halftone Pop"}, dir);
    ASSERT_EQ(run.status, 0) << run.err;

    const ToolRun probe = finish(start("/usr/bin/ffprobe",
                                   {"-v", "error", "-count_frames", "-show_entries",
                                    "stream=codec_type,width,height,nb_read_frames", "-of", "csv=p=0",
                                    out.string()},
                                   dir),
                             dir);
    ASSERT_EQ(probe.status, 0) << probe.err;
    EXPECT_NE(probe.out.find("video,66,50,10"), std::string::npos) << probe.out;
    EXPECT_EQ(probe.out.find("audio") != std::string::npos, c.audio) << probe.out;
}

INSTANTIATE_TEST_SUITE_P(RenderTool, VideoTest,
                         ::testing::Values(VideoCase{".mp4", true}, VideoCase{".webm", true},
                                           VideoCase{".gif", false}),
                         [](const auto& info) { return std::string(info.param.extension + 1); });

// ---------------------------------------------------------------- bad input

TEST_F(RenderTool, BadInputsFailWithAPlainMessageAndLoseNothing) {
    const fs::path dir = workDir();
    const std::string in = (dir / "in.png").string();
    ASSERT_TRUE(testsupport::writePng(in, testPicture(32, 24, false)));
    const std::string inBytes = readFile(in);
    writeFile(dir / "garbage.png", "this is no picture");
    writeFile(dir / "a-file", "");
    const std::string png = (dir / "out.png").string();
    const std::string mp4 = (dir / "out.mp4").string();

    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> said;  // pieces the message must hold
        std::vector<std::string> env = {};
    };
    const std::vector<Case> cases = {
        {"unknown control", {in, "-o", png, "--set", "Pixle Gap=0.4"}, 2, {"Pixle Gap", "\"Pixel Gap\"", "Mix"}},
        {"unknown label", {in, "-o", png, "--set", "Mode=Halftone"}, 2, {"\"Halftone Dots\"", "Posterize"}},
        {"unknown style", {in, "-o", png, "--style", "Gameboy"}, 2, {"\"Game Boy\"", "Custom"}},
        {"option position", {in, "-o", png, "--set", "Mode=10"}, 2, {"0 .. 9"}},
        {"out of range", {in, "-o", png, "--set", "Resolution=700"}, 2, {"Resolution", "24 .. 600"}},
        {"not a number", {in, "-o", png, "--set", "Contrast=high"}, 2, {"Contrast", "0.2 .. 3"}},
        {"bad colour", {in, "-o", png, "--set", "Color Dark=#12345"}, 2, {"#rrggbb"}},
        {"missing input", {(dir / "none.png").string(), "-o", png}, 1, {"none.png", "No such file"}},
        {"unreadable input", {(dir / "garbage.png").string(), "-o", png}, 1, {"garbage.png", "cannot read"}},
        {"unwritable output", {in, "-o", (dir / "a-file" / "out.png").string()}, 1, {"cannot write"}},
        {"output is the input", {in, "-o", in}, 2, {"is the input"}},
        {"unknown output type", {in, "-o", (dir / "out.bmp").string()}, 2, {".png, .mp4"}},
        {"still to video without frames", {in, "-o", mp4}, 2, {"--frames"}},
        {"no ffmpeg for a video", {in, "-o", mp4, "--frames", "3"}, 1, {"ffmpeg"}, {"PATH=/nonexistent"}},
        {"plug-in missing", {in, "-o", png, "--plugin", (dir / "none.so").string()}, 1, {"plug-in", "none.so"}},
        {"plug-in refuses", {in, "-o", png, "--plugin", REZODI_REFUSING_PLUGIN}, 1, {"instantiate"}},
        {"gallery of a style", {in, "-o", png, "--gallery", "--style", "CGA"}, 2, {"--gallery"}},
        {"unknown option", {in, "-o", png, "--colour", "red"}, 2, {"--colour"}},
    };
    for (const Case& c : cases) {
        writeFile(png, "keep");
        writeFile(mp4, "keep");
        const ToolRun run = runTool(c.args, dir, c.env);
        EXPECT_EQ(run.status, c.status) << c.what << ": " << run.err;
        for (const std::string& piece : c.said)
            EXPECT_NE(run.err.find(piece), std::string::npos) << c.what << ": \"" << piece << "\" not in " << run.err;
        EXPECT_EQ(run.err.rfind("rezodi-render: ", 0), 0u) << c.what << ": " << run.err;
        EXPECT_EQ(readFile(png), "keep") << c.what;
        EXPECT_EQ(readFile(mp4), "keep") << c.what;
        EXPECT_EQ(readFile(in), inBytes) << c.what;
        EXPECT_TRUE(leftovers(dir).empty()) << c.what << ": " << leftovers(dir)[0];
    }
}

// An interrupted run removes its temporary files and keeps the old output.
TEST_F(RenderTool, InterruptedRunLeavesNoTraces) {
    const fs::path dir = workDir();
    const std::string in = (dir / "in.png").string();
    ASSERT_TRUE(testsupport::writePng(in, testPicture(32, 24, false)));
    std::vector<std::string> outputs = {"out.png"};
    if (haveFfmpeg()) outputs.push_back("out.mp4");
    for (const std::string& name : outputs) {
        writeFile(dir / name, "keep");
        const pid_t pid = start(REZODI_RENDER_TOOL, {in, "-o", (dir / name).string(), "--frames", "1000000"}, dir);
        ASSERT_GT(pid, 0);
        // Wait until the run is well under way: its temporary files exist.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (leftovers(dir).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(pid, SIGTERM);
        // A run that does not end soon is stuck, say on a pipe to ffmpeg.
        const ToolRun run = finish(pid, dir, std::chrono::seconds(60));
        EXPECT_EQ(run.status, 128 + SIGTERM) << name << ": " << run.err;
        EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
        EXPECT_TRUE(leftovers(dir).empty()) << name << ": " << leftovers(dir)[0];
        EXPECT_EQ(readFile(dir / name), "keep") << name;
        EXPECT_FALSE(fs::exists(dir / "out_0000001.png"));
    }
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

}  // namespace
