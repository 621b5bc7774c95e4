/*
 * Runs host programs as child processes for the tests, and reads the filter's parameters inside
 * the test process. Both run() and runMelt() first have pluginFolder() set up the environment,
 * once per process, which the children then inherit. runOnce() starts the program, sends its
 * output to a log and polls until it ends or has to be killed. runMelt() adds retries on top,
 * while filterParameters() loads the filter directly and starts no process.
 */
#include "tests/hosts/HostRuns.h"

#include "tests/frei0r/Frei0rHost.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

// Handed to posix_spawnp, so that the setenv calls in pluginFolder() reach the child; they must
// therefore come before the spawn.
extern char** environ;

namespace hosts {

fs::path freshFolder(const std::string& name) {
    const fs::path folder = fs::path(REZODI_TEST_OUTPUT_DIR) / "hosts" / name;
    std::error_code error;
    fs::remove_all(folder, error);
    fs::create_directories(folder);
    return folder;
}

// The static's initialiser runs on the first call only and changes the environment of the whole
// test process. The process id in the folder name keeps test programs running side by side apart.
const fs::path& pluginFolder() {
    static const fs::path folder = [] {
        const fs::path base = fs::path(REZODI_TEST_OUTPUT_DIR) / "hosts" / ("env-" + std::to_string(getpid()));
        std::error_code error;
        fs::remove_all(base, error);
        fs::create_directories(base / "frei0r");
        fs::create_directories(base / "home");
        // Throws if the link already exists, hence the removal above: a folder may remain from an
        // earlier process with the same id.
        fs::create_symlink(REZODI_FREI0R_FILTER, base / "frei0r" / fs::path(REZODI_FREI0R_FILTER).filename());
        setenv("FREI0R_PATH", (base / "frei0r").c_str(), 1);
        setenv("HOME", (base / "home").c_str(), 1);
        setenv("GST_REGISTRY", (base / "gst-registry.bin").c_str(), 1);
        // MLT's Qt module wants an X display for pictures; the runs read
        // videos through its avformat module and need none.
        unsetenv("DISPLAY");
        return base / "frei0r";
    }();
    return folder;
}

std::string readText(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

namespace {

// The threads a running process has (0 once it is gone).
int threadCount(pid_t pid) {
    std::error_code error;
    int count = 0;
    // The process can end at any moment during the walk, so errors go to the error code and end
    // the loop instead of throwing.
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end; !error && it != end;
         it.increment(error))
        ++count;
    return count;
}

// Outside every other result of runOnce(): exit codes are 0 to 255, signals 128 and up, and its
// own failures -1.
constexpr int kStuck = -2;

// One run of argv; kStuck when `stuckAfter` is set and the process kept a
// single thread that long (see runMelt()).
int runOnce(std::vector<std::string> args, const fs::path& folder, const std::string& logPath,
            std::chrono::seconds stuckAfter) {
    std::vector<char*> cargv;
    for (std::string& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The actions run in this order in the child: output must be open before it is duplicated to
    // stderr, and a relative log path is resolved before the change of folder.
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = -1;
    const int started = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        ADD_FAILURE() << "cannot start " << args[0] << " (is it installed? make test-hosts installs the hosts)";
        return -1;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::minutes(5);
    // The last moment more than one thread was seen, or the start. With a limit of 10 s, a process
    // whose second thread ends at 4 s counts as stuck shortly after 14 s.
    auto singleSince = start;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        const auto now = std::chrono::steady_clock::now();
        if (threadCount(pid) > 1) singleSince = now;
        const bool stuck = stuckAfter.count() > 0 && now - singleSince > stuckAfter;
        if (stuck || now > deadline) {
            // The blocking wait after the kill reaps the child, so no zombie stays behind.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            if (stuck) return kStuck;
            ADD_FAILURE() << args[0] << " did not end within 5 minutes; its output: " << logPath;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // As a shell reports it: a segmentation fault, signal 11, gives 139.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

}  // namespace

int run(const std::vector<std::string>& argv, const fs::path& folder, const std::string& log) {
    pluginFolder();
    return runOnce(argv, folder, (folder / (log + ".txt")).string(), std::chrono::seconds(0));
}

// Attempts 1 to 5 are repeated if melt gets stuck or exits with 0 without firstFrame; another
// status returns at once, so a crash is not retried. The sixth runs without the stuck check and
// its status is final, so kStuck never reaches the caller. firstFrame must not exist beforehand,
// or an empty run would pass as a good one. Each attempt truncates the log.
int runMelt(const std::vector<std::string>& argv, const fs::path& folder, const std::string& log,
            const fs::path& firstFrame) {
    pluginFolder();
    const std::string logPath = (folder / (log + ".txt")).string();
    constexpr int kTries = 6;
    for (int attempt = 1;; ++attempt) {
        const bool last = attempt == kTries;
        const int status = runOnce(argv, folder, logPath, last ? std::chrono::seconds(0) : std::chrono::seconds(10));
        if (last) return status;
        if (status == kStuck)
            std::fprintf(stderr, "melt kept its main thread alone for 10 s (its consumer's start race); run again\n");
        else if (status == 0 && !fs::exists(firstFrame))
            std::fprintf(stderr, "melt ended with no frame written (its consumer's start race); run again\n");
        else
            return status;
    }
}

const std::vector<Parameter>& filterParameters() {
    // Kept loaded: the process ends soon after.
    static frei0rtest::Frei0rLibrary library;
    // Built once; a failure is reported on the first call only, and later calls get the same empty
    // list.
    static const std::vector<Parameter> parameters = [] {
        std::vector<Parameter> list;
        if (!library.load(REZODI_FREI0R_FILTER) || !library.init()) {
            ADD_FAILURE() << "cannot use the filter: " << library.error();
            return list;
        }
        frei0r::PluginInfo plugin{};
        library.getPluginInfo(&plugin);
        // No frame is rendered on this instance, so the values read below are those a new one
        // starts with.
        void* instance = library.construct(64, 48);
        for (int i = 0; i < plugin.numParams; ++i) {
            frei0r::ParamInfo p{};
            library.getParamInfo(&p, i);
            Parameter parameter;
            parameter.name = p.name ? p.name : "";
            parameter.type = p.type;
            parameter.explanation = p.explanation ? p.explanation : "";
            // A colour is written as three floats, so it needs a structure of its own rather than
            // the single value the other types use.
            if (p.type == frei0r::kParamColor) {
                frei0r::ParamColor colour{};
                if (instance) library.getParamValue(instance, &colour, i);
                parameter.rgb[0] = colour.r, parameter.rgb[1] = colour.g, parameter.rgb[2] = colour.b;
            } else if (instance) {
                library.getParamValue(instance, &parameter.value, i);
            }
            list.push_back(parameter);
        }
        if (instance) library.destruct(instance);
        return list;
    }();
    return parameters;
}

}  // namespace hosts
