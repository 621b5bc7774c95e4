// End-to-end runs of rezodi-render: each test starts the built tool the way a
// user does and compares what it wrote with the plug-in's own output, rendered
// here through testsupport::EffectSession from the same picture and controls.
#include "tests/support/TestSupport.h"
#include "tools/render/Gallery.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <libheif/heif.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <tuple>
#include <utility>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testsupport::EffectSession;
using testsupport::Image;
namespace pictures = testsupport::pictures;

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

// How a run is started beyond its arguments.
struct Launch {
    std::vector<std::string> env;  // "NAME=VALUE" entries replacing or adding variables
    std::string cwd;               // "" for the test's own
    long fileSizeLimit = 0;        // RLIMIT_FSIZE in bytes, 0 for none
};

// Starts `program` with args in a process group of its own, standard output
// and error going to files in `dir`. A file size limit is set by util-linux's
// prlimit, which then runs the program in its place (posix_spawn, unlike a
// fork of this multi-threaded process, keeps the leak checker's view of it
// sound).
pid_t start(std::string program, std::vector<std::string> args, const fs::path& dir, const Launch& launch = {}) {
    if (launch.fileSizeLimit > 0) {
        args.insert(args.begin(), {"--fsize=" + std::to_string(launch.fileSizeLimit), program});
        program = "/usr/bin/prlimit";
    }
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
        for (const std::string& o : launch.env) replaced = replaced || o.substr(0, o.find('=')) == name;
        if (!replaced) vars.push_back(entry);
    }
    vars.insert(vars.end(), launch.env.begin(), launch.env.end());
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
    if (!launch.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, launch.cwd.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int r = posix_spawn(&pid, program.c_str(), &actions, &attributes, cargv.data(), cenv.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return r == 0 ? pid : -1;
}

// Waits for the process; one still running after `limit` is killed with its
// whole process group and reported as status -1.
ToolRun finish(pid_t pid, const fs::path& dir, std::chrono::seconds limit = std::chrono::seconds(600)) {
    ToolRun run;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pid_t r = 0;
    while (pid > 0 && (r = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (r == 0 && pid > 0) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
    } else if (r == pid) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    }
    run.out = readFile(dir / "stdout.txt");
    run.err = readFile(dir / "stderr.txt");
    return run;
}

ToolRun runTool(const std::vector<std::string>& args, const fs::path& dir, const Launch& launch = {},
                std::chrono::seconds limit = std::chrono::seconds(600)) {
    return finish(start(REZODI_RENDER_TOOL, args, dir, launch), dir, limit);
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

// ---------------------------------------------------------------- pictures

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
    hostkit::Tolerance tolerance;
    tolerance.perChannel = 2.5f / 255.0f;
    tolerance.allowedPixels = static_cast<long>(actual.width) * actual.height / 100;
    tolerance.colourFromAlpha = 0.02f;
    tolerance.diffGain = 4.0f;
    return testsupport::picturesMatch(actual, expected, tolerance, tag, dir.string());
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

// The rows the tool gives "Resolution" when the command line leaves it: the
// cells the default 150 rows make on a 1080p picture, within 24 .. 600.
int rowsFor(int height) { return std::clamp(static_cast<int>(std::lround(150.0 * height / 1080.0)), 24, 600); }

// The plug-in library with its fixed time step set to `step`. A library reads
// the step once per process, at its first frame, so each step gets a copy of
// its own (a copy loads as a separate library, with state of its own); one
// library for every test in this process would keep the first test's step.
const hostkit::Plugin& pluginAtStep(double step) {
    static auto* copies = new std::map<long long, hostkit::LoadedPlugin*>;
    const long long key = std::llround(step * 1e9);
    hostkit::setFixedStep(step);
    if (auto it = copies->find(key); it != copies->end()) return *it->second;
    const fs::path copy = fs::path(testsupport::outputDir()) / "render" / ("plugin-step-" + std::to_string(key) + ".so");
    // Tests run side by side in processes of their own: a copy written in
    // place would change the pages of one another process has mapped, so each
    // writes its own file and renames it into place.
    const fs::path own = copy.string() + "." + std::to_string(getpid());
    fs::create_directories(copy.parent_path());
    fs::copy_file(testsupport::pluginPath(), own, fs::copy_options::overwrite_existing);
    fs::rename(own, copy);
    auto* plugin = new hostkit::LoadedPlugin(copy.string());
    if (!plugin->ok()) {
        ADD_FAILURE() << "plugin copy: " << plugin->error();
        std::abort();
    }
    return *copies->emplace(key, plugin).first->second;
}

// What the plug-in draws from `picture` with the settings after `frames`
// frames of `step` seconds, with "Resolution" as the tool chooses it unless
// the settings say.
Image pluginOutput(const Image& picture, std::vector<Setting> settings, double step, int frames = 1) {
    bool resolution = false;
    for (const Setting& setting : settings) resolution = resolution || setting.first == "Resolution";
    if (!resolution) settings.insert(settings.begin(), {"Resolution", std::to_string(rowsFor(picture.height))});
    const Image texture = hostTexture(picture);
    const hostkit::Plugin& plugin = pluginAtStep(step);
    EffectSession s(plugin, texture, GL_RGBA8);
    EXPECT_TRUE(s.instantiate());
    // The tool hands over 8-bit textures, like most hosts; the session makes
    // float ones. Filtering differs between the two by up to one 8-bit step,
    // enough to move a character ramp, so the session's texture is redefined
    // as 8-bit (its sampling parameters stay).
    const std::vector<uint8_t> bytes = hostkit::toBytes(texture);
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
    EXPECT_TRUE(hostkit::readPng(path.string(), img)) << path;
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
    const Image picture = pictures::rampsOn8BitValues(64, 48, c.alpha);
    ASSERT_TRUE(hostkit::writePng((dir / "in.png").string(), picture));

    std::vector<std::string> args = {(dir / "in.png").string(), "-o", (dir / "out.png").string(), "--fps", "50"};
    if (*c.style) args.insert(args.end(), {"--style", c.style});
    const std::vector<std::string> sets = setArgs(c.settings);
    args.insert(args.end(), sets.begin(), sets.end());
    const ToolRun run = runTool(args, dir);
    ASSERT_EQ(run.status, 0) << run.err;

    std::vector<Setting> all = c.settings;
    if (*c.style) all.insert(all.begin(), {"Style", c.style});
    EXPECT_TRUE(matches(readOutput(dir / "out.png"), pluginOutput(picture, all, 0.02), dir, c.name));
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
    const Image picture = pictures::rampsOn8BitValues(50, 30, false);
    ASSERT_TRUE(hostkit::writePng((dir / "in.png").string(), picture));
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
    const Image picture = pictures::rampsOn8BitValues(48, 32, false);
    ASSERT_TRUE(hostkit::writePng((dir / "in.png").string(), picture));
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

    std::vector<int> labelInk;
    for (uint32_t i = 0; i < styles; ++i) {
        const std::string name = plugin.optionLabel(static_cast<uint32_t>(styleIndex), i);
        std::vector<Setting> all = settings;
        all.push_back({"Style", name});
        // Tile i's top row is tileY(i) from the sheet's top; images here are bottom-up.
        const int n = static_cast<int>(i);
        const int bottom = sheet.height - (layout.tileY(n) + layout.tileHeight);
        EXPECT_TRUE(matches(crop(sheet, layout.tileX(n), bottom, 48, 32), pluginOutput(picture, all, 0.02), dir,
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
    const Image picture = pictures::rampsOn8BitValues(64, 48, false);
    ASSERT_TRUE(hostkit::writePng((dir / "in.png").string(), picture));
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
    EXPECT_TRUE(matches(frames[2], pluginOutput(picture, settings, c.pluginStep, 3 * c.stepsPerFrame), dir, "frame3"));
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
    const Image picture = pictures::rampsOn8BitValues(64, 48, false);
    ASSERT_TRUE(hostkit::writePng((dir / "in.png").string(), picture));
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
    // At the video's own 10 frames per second.
    EXPECT_TRUE(matches(readOutput(dir / "seq_0002.png"), pluginOutput(picture, settings, 0.1, 2), dir, "frame2"));
}

// A user's decimal-comma locale in the environment of the tool and of the
// ffmpeg and ffprobe it runs: the same frames as in the C locale, from a clip
// whose rate, duration and start are fractions and settings that are too.
TEST_F(RenderTool, CommaLocalesRenderTheCLocalesFrames) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path dir = workDir();
    ASSERT_TRUE(hostkit::writePng((dir / "in.png").string(), pictures::rampsOn8BitValues(64, 48, false)));
    ASSERT_TRUE(runQuiet({"ffmpeg", "-v", "error", "-y", "-loop", "1", "-framerate", "25/2", "-i",
                          (dir / "in.png").string(), "-frames:v", "6", "-c:v", "ffv1", "-pix_fmt", "bgra",
                          (dir / "in.mkv").string()},
                         dir));
    const auto render = [&](const char* locale) {
        const std::string name = testsupport::localeTestName(locale);
        std::vector<std::string> env;
        if (locale) env = {std::string("LANG=") + locale, std::string("LC_ALL=") + locale};
        const ToolRun run = runTool({(dir / "in.mkv").string(), "-o", (dir / (name + ".png")).string(), "--start",
                                     "0.08", "--set", "Style=Melt Glitch", "--set", "Glitch=0.35"},
                                    dir, Launch{env, "", 0});
        EXPECT_EQ(run.status, 0) << name << ": " << run.err;
        return name;
    };
    const std::string reference = render(nullptr);
    ASSERT_TRUE(fs::exists(dir / (reference + "_0005.png")));
    for (const char* locale : testsupport::kCommaLocales) {
        if (!testsupport::localeInstalled(locale)) {
            ADD_FAILURE() << "the locale " << locale << " is not installed (make deps generates it)";
            continue;
        }
        const std::string name = render(locale);
        for (int n = 1; n <= 6; ++n) {
            const std::string file = "_000" + std::to_string(n) + ".png";
            ASSERT_EQ(fs::exists(dir / (name + file)), fs::exists(dir / (reference + file))) << name << file;
            if (!fs::exists(dir / (reference + file))) continue;
            const Image a = readOutput(dir / (name + file)), b = readOutput(dir / (reference + file));
            EXPECT_TRUE(a.width == b.width && a.height == b.height && a.rgba == b.rgba) << name << file;
        }
    }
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
    ASSERT_TRUE(hostkit::writePng(in, pictures::rampsOn8BitValues(32, 24, false)));
    const std::string inBytes = readFile(in);
    writeFile(dir / "garbage.png", "this is no picture");
    writeFile(dir / "a-file", "");
    writeFile(dir / "cut.png", inBytes.substr(0, inBytes.size() / 2));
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
        {"unknown output type", {in, "-o", (dir / "out.bmp").string()}, 2, {".png, .jpg"}},
        {"still to video without frames", {in, "-o", mp4}, 2, {"--frames"}},
        {"no ffmpeg for a video", {in, "-o", mp4, "--frames", "3"}, 1, {"ffmpeg"}, {"PATH=/nonexistent"}},
        {"plug-in missing", {in, "-o", png, "--plugin", (dir / "none.so").string()}, 1, {"plug-in", "none.so"}},
        {"plug-in refuses", {in, "-o", png, "--plugin", REZODI_REFUSING_PLUGIN}, 1, {"instantiate"}},
        {"gallery of a style", {in, "-o", png, "--gallery", "--style", "CGA"}, 2, {"--gallery"}},
        {"unknown option", {in, "-o", png, "--colour", "red"}, 2, {"--colour"}},
        {"colour as one number", {in, "-o", png, "--set", "Color Top=0.5"}, 2, {"#rrggbb", "Color Top_red"}},
        {"truncated picture", {(dir / "cut.png").string(), "-o", png}, 1, {"cut.png", "cut short"}},
        {"1-pixel video", {in, "-o", mp4, "--frames", "2", "--size", "1x1"}, 2, {"2x2"}},
        {"GIF too fast", {in, "-o", (dir / "out.gif").string(), "--frames", "2", "--fps", "1000"}, 2, {"50"}},
        {"trimming a still", {in, "-o", png, "--start", "1"}, 2, {"--start"}},
        {"bad start", {in, "-o", png, "--start", "1:x"}, 2, {"--start", "seconds"}},
    };
    for (const Case& c : cases) {
        writeFile(png, "keep");
        writeFile(mp4, "keep");
        const ToolRun run = runTool(c.args, dir, Launch{c.env, "", 0});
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

// ---------------------------------------------------------------- ffmpeg, watched and broken

// A folder with an "ffmpeg" that notes its process id and runs the real one,
// or breaks as REZODI_TEST_BREAK says: "encoder" fails at once, "decoder"
// stops inside the first frame. With REZODI_TEST_MEMORY set, the real one runs
// under GNU time, which adds its peak memory in KiB to that file.
class FfmpegSpy {
public:
    explicit FfmpegSpy(const fs::path& work) : dir_(work / "spy"), pids_(work / "ffmpeg-pids.txt") {
        fs::create_directories(dir_);
        writeFile(dir_ / "ffmpeg",
                  "#!/bin/sh\n"
                  "echo $$ >> \"$REZODI_TEST_PIDS\"\n"
                  "case \"$REZODI_TEST_BREAK:$*\" in\n"
                  "  encoder:*\"-i pipe:0\"*) echo 'ffmpeg: broken on purpose' >&2; exit 1 ;;\n"
                  "  decoder:*fps=*pipe:1) head -c 1000 /dev/zero; exit 1 ;;\n"
                  "esac\n"
                  "if [ -n \"$REZODI_TEST_MEMORY\" ]; then\n"
                  "  exec /usr/bin/time -f %M -a -o \"$REZODI_TEST_MEMORY\" /usr/bin/ffmpeg \"$@\"\n"
                  "fi\n"
                  "exec /usr/bin/ffmpeg \"$@\"\n");
        fs::permissions(dir_ / "ffmpeg", fs::perms::owner_all);
        fs::remove(pids_);
    }
    Launch launch(const std::string& breakMode = "", const fs::path& memory = {}) const {
        const char* path = std::getenv("PATH");
        return Launch{{"PATH=" + dir_.string() + ":" + (path ? path : "/usr/bin:/bin"),
                       "REZODI_TEST_PIDS=" + pids_.string(), "REZODI_TEST_BREAK=" + breakMode,
                       "REZODI_TEST_MEMORY=" + memory.string()},
                      "",
                      0};
    }
    // The ffmpeg processes started so far that are still running.
    std::vector<std::string> stillRunning() const {
        std::vector<std::string> alive;
        std::istringstream pids(readFile(pids_));
        std::string pid;
        while (pids >> pid) {
            const std::string stat = readFile("/proc/" + pid + "/stat");
            const size_t paren = stat.rfind(')');
            if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z') alive.push_back(pid);
        }
        return alive;
    }
    size_t started() const {
        std::istringstream pids(readFile(pids_));
        size_t n = 0;
        std::string pid;
        while (pids >> pid) ++n;
        return n;
    }

private:
    fs::path dir_;
    fs::path pids_;
};

// A clip made by ffmpeg's own test source: size, rate and seconds.
bool makeClip(const fs::path& path, const fs::path& dir, const std::string& size, int rate, double seconds) {
    return runQuiet({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc=size=" + size + ":rate=" + std::to_string(rate), "-t", std::to_string(seconds), "-c:v",
                     "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path.string()},
                    dir);
}

std::string joined(const std::vector<std::string>& items) {
    std::string s;
    for (const std::string& i : items) s += (s.empty() ? "" : " ") + i;
    return s;
}

// ---------------------------------------------------------------- early exits and interrupts

using EarlyExitTest = RenderToolWith<const char*>;

// Every way a video job can stop early ends its ffmpeg children and exits
// with status 1 at once, for every kind of output: a decoder left blocked on
// a full pipe must not keep the run waiting.
TEST_P(EarlyExitTest, EndsTheChildrenAndTheRun) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string name = GetParam();
    const fs::path dir = workDir();
    // 8 seconds at 25 frames per second: far more than a pipe holds.
    ASSERT_TRUE(makeClip(dir / "in.mp4", dir, "64x48", 25, 8));
    const FfmpegSpy spy(dir);
    struct Situation {
        const char* what;
        std::vector<std::string> extra;
        std::string breakMode;
        bool folderMissing;
    };
    const std::vector<Situation> situations = {
        {"unwritable output", {}, "", true},
        {"plug-in fails", {"--plugin", REZODI_REFUSING_PLUGIN}, "", false},
        {"encoder fails", {}, "encoder", false},
        {"bad frame", {}, "decoder", false},
    };
    for (const Situation& s : situations) {
        if (s.breakMode == "encoder" && name == "out.png") continue;  // no encoder but our own
        const std::string what = name + ", " + s.what;
        writeFile(dir / name, "keep");
        const fs::path out = s.folderMissing ? dir / "missing" / name : dir / name;
        std::vector<std::string> args = {(dir / "in.mp4").string(), "-o", out.string(), "-q"};
        args.insert(args.end(), s.extra.begin(), s.extra.end());
        const ToolRun run = runTool(args, dir, spy.launch(s.breakMode), std::chrono::seconds(60));
        EXPECT_EQ(run.status, 1) << what << " (-1: still running after a minute): " << run.err;
        EXPECT_EQ(run.err.rfind("rezodi-render: ", 0), 0u) << what << ": " << run.err;
        EXPECT_TRUE(spy.stillRunning().empty()) << what << ": ffmpeg left running: " << joined(spy.stillRunning());
        EXPECT_TRUE(leftovers(dir).empty()) << what << ": " << joined(leftovers(dir));
        EXPECT_EQ(readFile(dir / name), "keep") << what;
        EXPECT_FALSE(fs::exists(dir / "out_0001.png")) << what;
    }
    EXPECT_GT(spy.started(), 0u);
}

INSTANTIATE_TEST_SUITE_P(RenderTool, EarlyExitTest,
                         ::testing::Values("out.png", "out.jpg", "out.webp", "out.mp4", "out.webm", "out.gif"),
                         [](const auto& info) { return std::string(info.param).substr(4); });

struct InterruptCase {
    const char* name;
    int signal;
    const char* output;
    bool videoIn;  // else a still animated for ever
    bool slow = false;  // a still at one frame per ten minutes: thousands of plug-in steps a frame
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

using InterruptTest = RenderToolWith<InterruptCase>;

// One SIGINT or SIGTERM ends the run soon with 128 + signal, its children
// ended and its temporary files gone, the older output kept.
TEST_P(InterruptTest, OneSignalEndsTheRunAndLeavesNoTraces) {
    const InterruptCase& c = GetParam();
    const bool png = std::string(c.output) == "out.png";
    if ((!png || c.videoIn) && !haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path dir = workDir();
    std::string in = (dir / "in.png").string();
    std::vector<std::string> args;
    if (c.videoIn) {
        in = (dir / "in.mp4").string();
        ASSERT_TRUE(makeClip(in, dir, "64x48", 25, 60));
        args = {in, "-o", (dir / c.output).string()};
    } else {
        ASSERT_TRUE(hostkit::writePng(in, pictures::rampsOn8BitValues(32, 24, false)));
        args = {in, "-o", (dir / c.output).string(), "--frames", "1000000"};
        if (c.slow) args.insert(args.end(), {"--fps", "1/600"});
    }
    const FfmpegSpy spy(dir);
    writeFile(dir / c.output, "keep");
    const pid_t pid = start(REZODI_RENDER_TOOL, args, dir, spy.launch());
    ASSERT_GT(pid, 0);
    // Wait until the run is well under way: its temporary files exist.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (leftovers(dir).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, c.signal);
    // A run that does not end soon is stuck, say on a pipe to ffmpeg.
    const ToolRun run = finish(pid, dir, std::chrono::seconds(20));
    EXPECT_EQ(run.status, 128 + c.signal) << "(-1: still running after 20 seconds) " << run.err;
    EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
    EXPECT_TRUE(leftovers(dir).empty()) << joined(leftovers(dir));
    EXPECT_TRUE(spy.stillRunning().empty()) << "ffmpeg left running: " << joined(spy.stillRunning());
    EXPECT_EQ(readFile(dir / c.output), "keep");
    EXPECT_FALSE(fs::exists(dir / "out_0001.png"));
    EXPECT_FALSE(fs::exists(dir / "out_0000001.png"));
}

INSTANTIATE_TEST_SUITE_P(RenderTool, InterruptTest,
                         ::testing::Values(InterruptCase{"StillToPngTerm", SIGTERM, "out.png", false},
                                           InterruptCase{"StillToMp4Int", SIGINT, "out.mp4", false},
                                           InterruptCase{"VideoToMp4Int", SIGINT, "out.mp4", true},
                                           InterruptCase{"VideoToGifTerm", SIGTERM, "out.gif", true},
                                           InterruptCase{"VideoToWebmInt", SIGINT, "out.webm", true},
                                           InterruptCase{"VideoToPngTerm", SIGTERM, "out.png", true},
                                           InterruptCase{"SlowRateStillToMp4Term", SIGTERM, "out.mp4", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- a full disk

struct FullDiskCase {
    const char* name;
    const char* output;  // written into the full folder
    std::vector<std::string> extra;
    bool tmpfs;  // a tiny tmpfs; else a file size limit on the run
};

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

using FullDiskTest = RenderToolWith<FullDiskCase>;

// Noise does not compress: every output of it is tens of kilobytes.
Image noisePicture(int w, int h) {
    Image img(w, h);
    uint32_t state = 12345;
    for (float& v : img.rgba) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(state >> 24) / 255.0f;
    }
    for (size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = 1.0f;
    return img;
}

// A run that cannot write its output whole fails with status 1 and leaves
// the older file as it was: never "wrote" with an empty or cut file.
TEST_P(FullDiskTest, AFullDiskFailsAndKeepsTheOldFile) {
    const FullDiskCase& c = GetParam();
    const std::string ext = fs::path(c.output).extension().string();
    if (ext != ".png" && !haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path dir = workDir();
    const fs::path full = dir / "full";
    fs::create_directories(full);
    const std::string in = (dir / "in.png").string();
    ASSERT_TRUE(hostkit::writePng(in, noisePicture(256, 192)));
    Launch launch{{"MESA_SHADER_CACHE_DISABLE=true"}, "", 0};
    struct Unmount {
        std::string path;
        ~Unmount() {
            if (!path.empty()) umount2(path.c_str(), MNT_DETACH);
        }
    } unmount;
    if (c.tmpfs) {
        // 16 KiB: room for the old file, not for the new one.
        if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=16k") != 0)
            GTEST_SKIP() << "mounting a tmpfs is refused here (" << std::strerror(errno)
                         << "); the file size limit variant covers this";
        unmount.path = full.string();
    } else {
        launch.fileSizeLimit = 4096;
    }
    // The older output (for a sequence, its first frame) must survive.
    const bool sequence = std::string(c.name).find("Sequence") != std::string::npos;
    const fs::path old = sequence ? full / "seq_0001.png" : full / c.output;
    writeFile(old, "keep");
    std::vector<std::string> args = {in, "-o", (full / c.output).string(), "--set", "Mix=0"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ToolRun run = runTool(args, dir, launch, std::chrono::seconds(120));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("cannot write"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("rezodi-render: wrote"), std::string::npos) << run.err;
    EXPECT_EQ(readFile(old), "keep");
    EXPECT_TRUE(leftovers(full).empty()) << joined(leftovers(full));
    EXPECT_FALSE(fs::exists(full / "seq_0002.png"));
}

std::vector<FullDiskCase> fullDiskCases() {
    const std::vector<FullDiskCase> kinds = {
        {"Png", "out.png", {}, false},
        {"PngSequence", "seq.png", {"--frames", "3"}, false},
        {"Jpeg", "out.jpg", {}, false},
        {"WebP", "out.webp", {}, false},
        {"Gallery", "sheet.png", {"--gallery", "--size", "64x48", "--set", "Resolution=24"}, false},
        {"Gif", "out.gif", {"--frames", "3"}, false},
        {"Mp4", "out.mp4", {"--frames", "3"}, false},
        {"WebM", "out.webm", {"--frames", "3"}, false},
    };
    std::vector<FullDiskCase> cases;
    for (bool tmpfs : {false, true})
        for (FullDiskCase c : kinds) {
            c.tmpfs = tmpfs;
            cases.push_back(c);
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(RenderTool, FullDiskTest, ::testing::ValuesIn(fullDiskCases()), [](const auto& info) {
    return std::string(info.param.name) + (info.param.tmpfs ? "OnTinyTmpfs" : "OverSizeLimit");
});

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
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg makes the test's JPEG";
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

// ---------------------------------------------------------------- colour of video output

// Eight patches in a 4 x 2 grid, clear of the extremes that clip.
const uint8_t kChart[8][3] = {{200, 40, 40},  {40, 200, 40},   {40, 40, 200},   {40, 200, 200},
                              {200, 40, 200}, {200, 200, 40}, {128, 128, 128}, {230, 230, 230}};

Image chartPicture(int w, int h) {
    Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int patch = (y * 2 / h) * 4 + x * 4 / w;
            for (int c = 0; c < 3; ++c) img.at(x, y)[c] = kChart[patch][c] / 255.0f;
            img.at(x, y)[3] = 1.0f;
        }
    return img;
}

std::map<std::string, std::string> probeValues(const fs::path& file, const std::string& entries, const fs::path& dir,
                                               const std::vector<std::string>& before = {}) {
    std::vector<std::string> args = {"-v", "error"};
    args.insert(args.end(), before.begin(), before.end());
    args.insert(args.end(), {"-select_streams", "v:0", "-show_entries", entries, "-of", "flat", file.string()});
    const ToolRun probe = finish(start("/usr/bin/ffprobe", args, dir), dir);
    std::map<std::string, std::string> values;
    std::istringstream lines(probe.out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('='), dot = line.rfind('.', eq);
        std::string v = line.substr(eq + 1);
        if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
        values[line.substr(dot + 1, eq - dot - 1)] = v;
    }
    return values;
}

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
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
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
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    if (!fs::exists("/usr/bin/time")) GTEST_SKIP() << "GNU time (Debian: time) measures the encoder's memory";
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
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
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
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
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

// ---------------------------------------------------------------- cell size

// Unless "Resolution" is given, it follows the output's height so that cells
// keep the size the default gives at 1080p; the run says what it chose.
TEST_F(RenderTool, DefaultResolutionFollowsTheOutputHeight) {
    const fs::path dir = workDir();
    struct Case {
        int width, height;
        int rows;
    };
    for (const Case& c : {Case{40, 540, 75}, Case{24, 1620, 225}, Case{64, 90, 24}}) {
        const Image picture = pictures::rampsOn8BitValues(c.width, c.height, false);
        ASSERT_TRUE(hostkit::writePng((dir / "in.png").string(), picture));
        const ToolRun run = runTool({(dir / "in.png").string(), "-o", (dir / "out.png").string(), "--style",
                                     "Game Boy", "--fps", "50"},
                                    dir);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("Resolution " + std::to_string(c.rows) + " rows"), std::string::npos) << run.err;
        EXPECT_TRUE(matches(readOutput(dir / "out.png"),
                            pluginOutput(picture, {{"Style", "Game Boy"}, {"Resolution", std::to_string(c.rows)}}, 0.02),
                            dir, "height" + std::to_string(c.height)));
    }
}

// ---------------------------------------------------------------- more inputs and outputs

// WebP, TIFF and BMP are stills: one picture, or --frames of them; lossless,
// they come out as the same picture in a PNG does.
TEST_F(RenderTool, OtherStillFormatsAreStills) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path dir = workDir();
    const Image picture = pictures::rampsOn8BitValues(64, 48, false);
    ASSERT_TRUE(hostkit::writePng((dir / "in.png").string(), picture));
    const ToolRun png = runTool({(dir / "in.png").string(), "-o", (dir / "expected.png").string(), "--style", "CGA", "-q"}, dir);
    ASSERT_EQ(png.status, 0) << png.err;
    const Image expected = readOutput(dir / "expected.png");
    for (const char* name : {"in.webp", "in.tiff", "in.bmp"}) {
        std::vector<std::string> make = {"ffmpeg", "-v", "error", "-y", "-i", (dir / "in.png").string()};
        if (std::string(name) == "in.webp") make.insert(make.end(), {"-c:v", "libwebp", "-lossless", "1"});
        make.push_back((dir / name).string());
        ASSERT_TRUE(runQuiet(make, dir)) << name;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind("out", 0) == 0) fs::remove(e.path());
        const ToolRun one = runTool({(dir / name).string(), "-o", (dir / "out.png").string(), "--style", "CGA", "-q"}, dir);
        ASSERT_EQ(one.status, 0) << name << ": " << one.err;
        EXPECT_FALSE(fs::exists(dir / "out_0001.png")) << name;
        EXPECT_TRUE(matches(readOutput(dir / "out.png"), expected, dir, std::string(name).substr(3)));
        const ToolRun two = runTool({(dir / name).string(), "-o", (dir / "out.png").string(), "--frames", "2", "-q"}, dir);
        ASSERT_EQ(two.status, 0) << name << ": " << two.err;
        EXPECT_TRUE(fs::exists(dir / "out_0002.png")) << name;
        EXPECT_FALSE(fs::exists(dir / "out_0003.png")) << name;
    }
}

// JPEG and WebP out: one picture or a numbered sequence, like PNG. WebP is
// lossless; JPEG is near.
TEST_F(RenderTool, JpegAndWebPOutputs) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path dir = workDir();
    const Image picture = pictures::rampsOn8BitValues(64, 48, false);
    ASSERT_TRUE(hostkit::writePng((dir / "in.png").string(), picture));
    const Image expected = pluginOutput(picture, {{"Style", "Vaporwave"}}, 1.0 / 30);
    for (const char* name : {"out.webp", "out.jpg"}) {
        const ToolRun run = runTool({(dir / "in.png").string(), "-o", (dir / name).string(), "--style", "Vaporwave", "-q"}, dir);
        ASSERT_EQ(run.status, 0) << name << ": " << run.err;
        ASSERT_TRUE(runQuiet({"ffmpeg", "-v", "error", "-y", "-i", (dir / name).string(), "-pix_fmt", "rgba",
                              (dir / "back.png").string()},
                             dir));
        const Image back = readOutput(dir / "back.png");
        if (std::string(name) == "out.webp") {
            EXPECT_TRUE(matches(back, expected, dir, "webp"));
        } else {
            ASSERT_EQ(back.width, expected.width);
            double error = 0;
            for (size_t i = 0; i < back.rgba.size(); ++i) error += std::fabs(back.rgba[i] - expected.rgba[i]);
            EXPECT_LT(error / static_cast<double>(back.rgba.size()), 0.03) << "the JPEG is far from the picture";
        }
    }
    const ToolRun seq = runTool({(dir / "in.png").string(), "-o", (dir / "seq.jpg").string(), "--frames", "2", "-q"}, dir);
    ASSERT_EQ(seq.status, 0) << seq.err;
    EXPECT_TRUE(fs::exists(dir / "seq_0002.jpg"));
}

// A lossless clip whose frame k is flat grey 10 k, at 10 frames per second.
bool makeGreyClip(const fs::path& path, const fs::path& dir, int frames) {
    return runQuiet({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "nullsrc=size=32x24:rate=10,format=gbrp,geq=r=N*10:g=N*10:b=N*10", "-frames:v",
                     std::to_string(frames), "-c:v", "ffv1", path.string()},
                    dir);
}

float greyOf(const fs::path& png) {
    const Image img = readOutput(png);
    return img.rgba.empty() ? -1.0f : img.at(img.width / 2, img.height / 2)[0] * 255.0f;
}

// --start and --duration cut a part of a video; with --gallery, --start picks
// the frame shown; a numbered picture sequence is a video too.
TEST_F(RenderTool, PartsOfAVideoAndPictureSequences) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path dir = workDir();
    ASSERT_TRUE(makeGreyClip(dir / "in.mkv", dir, 20));
    const std::string in = (dir / "in.mkv").string();

    ToolRun run = runTool({in, "-o", (dir / "part.png").string(), "--start", "0.5", "--duration", "1", "--set", "Mix=0", "-q"}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(dir / "part_0010.png"));
    EXPECT_FALSE(fs::exists(dir / "part_0011.png"));
    EXPECT_NEAR(greyOf(dir / "part_0001.png"), 50.0f, 1.5f);
    EXPECT_NEAR(greyOf(dir / "part_0010.png"), 140.0f, 1.5f);

    run = runTool({in, "-o", (dir / "sheet.png").string(), "--gallery", "--start", "1.2", "--set", "Mix=0", "-q"}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    const render::GalleryLayout layout = render::galleryLayout(18, 32, 24);
    const Image sheet = readOutput(dir / "sheet.png");
    ASSERT_EQ(sheet.width, layout.sheetWidth);
    EXPECT_NEAR(sheet.at(layout.tileX(0) + 16, sheet.height - layout.tileY(0) - 12)[0] * 255.0f, 120.0f, 1.5f);

    run = runTool({in, "-o", (dir / "late.png").string(), "--start", "5"}, dir);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("past the end"), std::string::npos) << run.err;

    // The first three frames as pictures, read back as a sequence.
    ASSERT_TRUE(runQuiet({"ffmpeg", "-v", "error", "-y", "-i", in, "-frames:v", "3", (dir / "pic_%04d.png").string()}, dir));
    run = runTool({(dir / "pic_%04d.png").string(), "-o", (dir / "again.png").string(), "--set", "Mix=0", "-q"}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(fs::exists(dir / "again_0004.png"));
    EXPECT_NEAR(greyOf(dir / "again_0002.png"), 10.0f, 1.5f);
}

// Audio that ends before the video is padded: the video keeps every frame.
// Audio that runs longer is cut at the video's end.
TEST_F(RenderTool, AudioNeverShortensTheVideo) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path dir = workDir();
    for (const char* audioSeconds : {"0.4", "3"}) {
        ASSERT_TRUE(runQuiet({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=32x24:rate=10:duration=1",
                              "-f", "lavfi", "-i", std::string("sine=frequency=440:duration=") + audioSeconds, "-c:v",
                              "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", (dir / "in.mp4").string()},
                             dir));
        const ToolRun run = runTool({(dir / "in.mp4").string(), "-o", (dir / "out.mp4").string(), "-q"}, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        auto v = probeValues(dir / "out.mp4", "stream=nb_read_frames", dir, {"-count_frames"});
        EXPECT_EQ(v["nb_read_frames"], "10") << "audio of " << audioSeconds << " s";
        auto f = probeValues(dir / "out.mp4", "format=duration", dir);
        EXPECT_LT(std::atof(f["duration"].c_str()), 1.3) << "audio of " << audioSeconds << " s";
    }
}

// Names ffmpeg could take for something else: "a:b" for a protocol.
TEST_F(RenderTool, FileNamesWithColonsAreFiles) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path dir = workDir();
    ASSERT_TRUE(makeClip(dir / "clip:1.mp4", dir, "32x24", 10, 0.5));
    ASSERT_TRUE(hostkit::writePng((dir / "still:1.png").string(), pictures::rampsOn8BitValues(32, 24, false)));
    const Launch here{{}, dir.string(), 0};
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"clip:1.mp4", "-o", "out:1.mp4", "-q"},
          std::vector<std::string>{"clip:1.mp4", "-o", "out:2.png", "-q"},
          std::vector<std::string>{"still:1.png", "-o", "out:3.webm", "--frames", "2", "-q"}}) {
        const ToolRun run = runTool(args, dir, here);
        EXPECT_EQ(run.status, 0) << args[0] << " -> " << args[2] << ": " << run.err;
    }
    EXPECT_TRUE(fs::exists(dir / "out:1.mp4"));
    EXPECT_TRUE(fs::exists(dir / "out:2_0005.png"));
    EXPECT_TRUE(fs::exists(dir / "out:3.webm"));
}

TEST_F(RenderTool, VersionAndNoClobber) {
    const fs::path dir = workDir();
    const ToolRun version = runTool({"--version"}, dir);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("rezodi-render 1.", 0), 0u) << version.out;

    const std::string in = (dir / "in.png").string();
    ASSERT_TRUE(hostkit::writePng(in, pictures::rampsOn8BitValues(16, 12, false)));
    ToolRun run = runTool({in, "-o", (dir / "new.png").string(), "--no-clobber", "-q"}, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(dir / "new.png"));
    for (const char* name : {"out.png", "seq_0002.png"}) {
        writeFile(dir / name, "keep");
        const bool seq = std::string(name) != "out.png";
        std::vector<std::string> args = {in, "-o", (dir / (seq ? "seq.png" : name)).string(), "--no-clobber", "-q"};
        if (seq) args.insert(args.end(), {"--frames", "3"});
        run = runTool(args, dir);
        EXPECT_EQ(run.status, 2) << name << ": " << run.err;
        EXPECT_NE(run.err.find("--no-clobber"), std::string::npos) << run.err;
        EXPECT_EQ(readFile(dir / name), "keep");
        EXPECT_FALSE(fs::exists(dir / "seq_0001.png"));
        EXPECT_TRUE(leftovers(dir).empty());
    }
}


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
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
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
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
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
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    if (c.make[0] == "convert" && !haveImageMagick()) GTEST_SKIP() << "ImageMagick is not installed";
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
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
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
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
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
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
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
    if (!haveFfmpeg() || !haveImageMagick()) GTEST_SKIP() << "ffmpeg or ImageMagick is not installed";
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
    if (!haveImageMagick()) GTEST_SKIP() << "ImageMagick is not installed";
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
    if (std::system("heif-enc --help >/dev/null 2>&1") != 0) GTEST_SKIP() << "heif-enc is not installed";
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
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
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
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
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
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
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
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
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
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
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
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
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
