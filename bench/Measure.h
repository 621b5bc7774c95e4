// The measuring part of rezodi-bench: frame times of the shipped library and
// of the baselines, the CPU time of the plugMain frame call, and the GL calls
// per frame counted on the copy of the effect linked into the benchmark.
#pragma once

#include "bench/Cases.h"
#include "tools/hostkit/EffectSurface.h"
#include "tools/hostkit/GlUtil.h"

#include <chrono>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace hostkit {
class EglContext;
class LoadedPlugin;
class Plugin;
}

namespace bench {

struct Resolution {
    int width = 0;
    int height = 0;
    double megapixels() const { return static_cast<double>(width) * height / 1.0e6; }
};

struct MeasureOptions {
    std::string pluginPath;
    std::string againstPath;  // a second build measured in the same rounds ("" for none)
    std::vector<Resolution> resolutions;
    int frames = 30;  // measured frames per case and resolution, split over the rounds
    int warmup = 5;   // before the first round of a case; later rounds use fewer
    int rounds = 3;   // passes over all cases and sizes, so that a busy spell of the machine hits all alike
    bool countCalls = true;
    bool verbose = false;
    // --set "NAME=VALUE" in the hosts' one grammar (hostkit::ControlSet), added
    // to every effect case after its own.
    std::vector<std::string> sets;
};

// Warm-up frames of a case before each round after the first.
inline int laterWarmup(const MeasureOptions& o) { return o.warmup < 1 ? 1 : (o.warmup > 3 ? 3 : o.warmup); }

struct Measurement {
    std::vector<double> frameMs;  // glFinish-bounded, from the frame call to the end of the GPU work
    std::vector<double> cpuUs;    // thread CPU time inside the frame call
    std::vector<double> workMs;   // CPU time of all the process's threads (the driver's too) over the frame
    double firstFrameMs = 0.0;    // the first frame of the case (programs compiled on first draw)
    double medianMs = 0.0;
    double p90Ms = 0.0;
    double cpuMedianUs = 0.0;
    double workMedianMs = 0.0;
};

struct ResolutionRun {
    Resolution size;
    double instantiateMs = 0.0;  // the instantiate request: GL initialisation of the effect
    std::vector<Measurement> byCase;
    double againstInstantiateMs = 0.0;
    std::vector<Measurement> againstByCase;  // the second build, effect cases only
};

struct CallCount {
    bool counted = false;
    long perFrame = 0;        // the last counted frame
    bool fixed = true;        // every counted frame made the same number of calls
    long uniformLookups = 0;  // over all counted frames
    std::vector<std::pair<std::string, long>> byFunction;  // one frame
};

struct BenchRun {
    std::string renderer;
    std::string glVersion;
    std::string cpuModel;
    int cpus = 0;
    std::string date;  // UTC, ISO 8601
    MeasureOptions options;
    std::vector<Case> cases;
    std::vector<ResolutionRun> runs;
    std::vector<CallCount> calls;  // by case
    Resolution countedAt;
    double totalSeconds = 0.0;
    bool shaderCacheOff = false;  // the driver compiled every program afresh
};

// The input texture (benchPicture) and host framebuffer of one output size,
// destroyed with the object.
using Surfaces = hostkit::Owned<hostkit::HostSurface>;
// The picture in a texture of allocWidth x allocHeight texels (0: its own
// size), the framebuffer in `format`.
bool createSurfaces(hostkit::HostSurface& s, const Resolution& r, GLenum format = GL_RGBA8, int allocWidth = 0,
                    int allocHeight = 0);

// One timed frame: from the frame call (or a baseline draw) to the end of
// glFinish, with the CPU time of the calling thread inside the call and of
// all the process's threads over the frame.
struct FrameTiming {
    double ms = 0.0;
    double cpuUs = 0.0;
    double workMs = 0.0;
};
using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double cpuUs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) * 1.0e6 + static_cast<double>(t.tv_nsec) / 1.0e3;
}

// `draw` answers false when the frame failed; the time is taken all the same.
// A template, so that a frame's call costs no allocation.
template <class Draw>
FrameTiming timeFrame(const Draw& draw, bool& ok) {
    FrameTiming t;
    const Clock::time_point start = Clock::now();
    const double work = cpuUs(CLOCK_PROCESS_CPUTIME_ID);
    const double cpu = cpuUs(CLOCK_THREAD_CPUTIME_ID);
    ok = draw();
    t.cpuUs = cpuUs(CLOCK_THREAD_CPUTIME_ID) - cpu;
    hostkit::gl.glFinish();
    t.ms = msSince(start);
    t.workMs = (cpuUs(CLOCK_PROCESS_CPUTIME_ID) - work) / 1000.0;
    return t;
}

// The driver's on-disk shader cache is off (either of Mesa's variables).
bool shaderCacheDisabled();
std::string cpuModel();
std::string utcNow();  // ISO 8601, minutes

// The process's GL context (hostkit::processContext), current on this
// thread. Null, with `error` set, when no OpenGL 4.1 core context can be had.
const hostkit::EglContext* glContext(std::string& error);

// The plug-in library at `path` (loaded and initialised by the object); false,
// with the benchmark's message in `error`, when either failed.
bool pluginReady(const hostkit::LoadedPlugin& plugin, std::string& error);

// An instance's requests with the benchmark's messages: instantiated at
// `size`; every parameter at its default, then `settings` by host name.
bool instantiate(hostkit::Instance& instance, const Resolution& size, std::string& error);
bool apply(hostkit::Instance& instance, const Settings& settings, std::string& error);

// The --set texts as settings by host name; false, with the benchmark's
// message, for a name or value the plug-in's controls do not take.
bool parseSets(const hostkit::Plugin& plugin, const std::vector<std::string>& sets, Settings& out,
               std::string& error);

// `filters`: see filterCases. False with `error` when the context, the
// library or an instance cannot be had.
bool measure(const MeasureOptions& options, const std::string& filters, BenchRun& run, std::string& error);

// The picture every case is drawn from, as RGBA8 bytes, rows bottom first:
// hostkit's wavesBlocksAndFadingEdge (bright blocks for melt, a red block, a
// band fading to transparent).
std::vector<unsigned char> benchPicture(int width, int height);

double median(std::vector<double> values);
double percentile90(std::vector<double> values);

}  // namespace bench
