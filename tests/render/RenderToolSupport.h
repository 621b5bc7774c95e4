// The helpers of the renderer's end-to-end tests: each test starts the built
// tool the way a user does and compares what it wrote with the plug-in's own
// output, rendered here through testsupport::EffectSession from the same
// picture and controls.
#pragma once

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace rendertest {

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

std::string readFile(const fs::path& path);
void writeFile(const fs::path& path, const std::string& text);

// How a run is started beyond its arguments.
struct Launch {
    std::vector<std::string> env;  // "NAME=VALUE" entries replacing or adding variables
    std::string cwd;               // "" for the test's own
    long fileSizeLimit = 0;        // RLIMIT_FSIZE in bytes, 0 for none
};

// Starts `program` with args in a process group of its own, standard output
// and error going to files in `dir`.
pid_t start(std::string program, std::vector<std::string> args, const fs::path& dir, const Launch& launch = {});
// Waits for the process; one still running after `limit` is killed with its
// whole process group and reported as status -1.
ToolRun finish(pid_t pid, const fs::path& dir, std::chrono::seconds limit = std::chrono::seconds(600));
ToolRun runTool(const std::vector<std::string>& args, const fs::path& dir, const Launch& launch = {},
                std::chrono::seconds limit = std::chrono::seconds(600));
bool haveFfmpeg();
bool runQuiet(const std::vector<std::string>& argv, const fs::path& dir);
// A fresh folder per test, under the build's test-output/.
fs::path workDir();
// Temporary files the tool might have left behind.
std::vector<std::string> leftovers(const fs::path& dir);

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
bool makeClip(const fs::path& path, const fs::path& dir, const std::string& size, int rate, double seconds);
std::string joined(const std::vector<std::string>& items);
// A lossless clip whose frame k is flat grey 10 k, at 10 frames per second.
bool makeGreyClip(const fs::path& path, const fs::path& dir, int frames);
// The grey of a picture file's centre, in 8-bit steps.
float greyOf(const fs::path& png);
// ffprobe's values of the first video stream's `entries`, by their last name.
std::map<std::string, std::string> probeValues(const fs::path& file, const std::string& entries, const fs::path& dir,
                                               const std::vector<std::string>& before = {});

// ---------------------------------------------------------------- pictures

// The picture as an 8-bit premultiplied host texture holds it.
Image hostTexture(const Image& straight);
Image straightened(const Image& premultiplied);
Image crop(const Image& img, int x0, int y0, int w, int h);
// Pixels off by more than a couple of 8-bit steps must be rare; writes both
// pictures and their difference beside the test's output on failure.
::testing::AssertionResult matches(const Image& actual, const Image& expected, const fs::path& dir,
                                   const std::string& tag);

// A control as a command-line setting, applied to the in-process session too.
using Setting = std::pair<std::string, std::string>;
void apply(EffectSession& s, const Setting& setting);

// The rows the tool gives "Resolution" when the command line leaves it.
int rowsFor(int height);
// The plug-in library with its fixed time step set to `step`, a copy of its
// own per step.
const hostkit::Plugin& pluginAtStep(double step);
// What the plug-in draws from `picture` with the settings after `frames`
// frames of `step` seconds, with "Resolution" as the tool chooses it unless
// the settings say.
Image pluginOutput(const Image& picture, std::vector<Setting> settings, double step, int frames = 1);
// Eight patches in a 4 x 2 grid, clear of the extremes that clip.
inline constexpr uint8_t kChart[8][3] = {{200, 40, 40},  {40, 200, 40},   {40, 40, 200},   {40, 200, 200},
                                         {200, 40, 200}, {200, 200, 40}, {128, 128, 128}, {230, 230, 230}};
Image chartPicture(int w, int h);

std::vector<std::string> setArgs(const std::vector<Setting>& settings);
Image readOutput(const fs::path& path);

// Every test that asked the plug-in anything lets it drop its prototype.
class RenderTool : public ::testing::Test {
protected:
    void TearDown() override { testsupport::plugin().deinitialise(); }
};

template <class Case>
class RenderToolWith : public RenderTool, public ::testing::WithParamInterface<Case> {};

}  // namespace rendertest
