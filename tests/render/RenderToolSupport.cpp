// The helpers of the renderer's end-to-end tests: starting the tool, folders
// for its output, and what the plug-in draws in-process for comparison.
#include "tests/render/RenderToolSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace rendertest {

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

// Starts `program` with args in a process group of its own, standard output
// and error going to files in `dir`. A file size limit is set by util-linux's
// prlimit, which then runs the program in its place (posix_spawn, unlike a
// fork of this multi-threaded process, keeps the leak checker's view of it
// sound).
pid_t start(std::string program, std::vector<std::string> args, const fs::path& dir, const Launch& launch) {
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
ToolRun finish(pid_t pid, const fs::path& dir, std::chrono::seconds limit) {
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

ToolRun runTool(const std::vector<std::string>& args, const fs::path& dir, const Launch& launch,
                std::chrono::seconds limit) {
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
Image pluginOutput(const Image& picture, std::vector<Setting> settings, double step, int frames) {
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
    hostkit::gl.glBindTexture(GL_TEXTURE_2D, s.inputTexture());
    hostkit::gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, texture.width, texture.height, 0, GL_RGBA,
                             GL_UNSIGNED_BYTE, bytes.data());
    hostkit::gl.glBindTexture(GL_TEXTURE_2D, 0);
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
                                               const std::vector<std::string>& before) {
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

}  // namespace rendertest
