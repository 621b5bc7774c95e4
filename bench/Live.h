// rezodi-bench --live: what a performer does between steady frames. One host
// times every frame while the looks change: the styles in order, a sweep of
// "Mode" one value per frame, two styles alternated, four layers in one
// context switched together, a second instance's first frames, and the first
// frames of an instance in a process new to the plug-in. Each scenario runs
// in a process of its own, so that nothing one scenario built (in the plug-in
// or in the driver) is there for the next: a first visit is a first visit.
#pragma once

#include "bench/Measure.h"

#include <string>
#include <vector>

namespace bench {

constexpr int kLiveLeadIn = 60;      // frames of the lead-in look (LivePlan::leadIn)
constexpr int kLiveHeldWarm = 3;     // frames of a look before its held ones: a build held back is made here
constexpr int kLiveHeldFrames = 8;   // held frames of a look, after the rounds
constexpr int kLiveFirstFrames = 5;  // timed frames of the instance of a fresh process
constexpr int kLiveFreshRuns = 3;    // fresh processes per build; the one of median cost is kept

// One look a scenario draws: the name printed and the controls that make it.
struct LiveLook {
    std::string name;
    Settings settings;
};

// A scenario as a list of segments: a look drawn for some frames in a row.
struct LivePlan {
    char id = 'a';
    std::string title;
    int instances = 1;  // drawn in turn in every frame, all on the same look
    std::vector<LiveLook> looks;
    std::vector<std::pair<int, int>> segments;  // look index, frames
    // Drawn untimed before the first segment, so that an instance's first
    // frame (render targets made, the grid passes compiled by the driver)
    // does not count as a switch: a look no scenario draws, for longer than
    // the plug-in's window of builds, so that its build is forgotten there.
    LiveLook leadIn;
    // The timed instances are made after the lead-in, beside the instance
    // that drew it (which draws no more): a layer added to a running set.
    bool joins = false;
    // No lead-in: the one instance is made when the scenario starts, its GL
    // initialisation timed with its first frames.
    bool fresh = false;
};

// `styles` and `modes` as the plug-in lists them ("Custom" last among the
// styles); `limit` > 0 keeps that many styles and modes, for short runs
// (the alternation always takes the first two styles).
std::vector<LivePlan> livePlans(const std::vector<std::string>& styles, const std::vector<std::string>& modes,
                                int rounds, int limit);

struct LiveScenario {
    char id = 'a';
    std::string title;
    int instances = 1;
    std::vector<std::string> looks;
    std::vector<int> frameLook;   // the look of every frame, in order
    std::vector<double> frameMs;  // every frame: its instances' frame calls, each to the end of glFinish, summed
    std::vector<double> heldMs;   // by look: median frame of the look drawn still after the rounds
    // The same in CPU time of all the process's threads (the driver's too),
    // which other load on the machine hardly changes.
    std::vector<double> frameWorkMs;
    std::vector<double> heldWorkMs;
    // The instantiate request of a fresh scenario's instance, 0 in the others.
    double instantiateMs = 0.0;
    double instantiateWorkMs = 0.0;
};

// The scenario with its CPU times in place of its frame times, for the same figures.
LiveScenario workView(const LiveScenario& s);

// The instantiate request and every frame of a scenario, summed: the cost of
// a fresh scenario's new instance.
double firstFramesMs(const LiveScenario& s);

struct LiveOptions {
    std::string pluginPath;
    std::string againstPath;  // a second build, measured scenario by scenario beside this one ("" for none)
    Resolution size{1920, 1080};
    int rounds = 3;
    int limit = 0;  // see livePlans
    bool verbose = false;
};

struct LiveRun {
    LiveOptions options;
    std::string renderer;
    std::string glVersion;
    std::string cpuModel;
    int cpus = 0;
    std::string date;
    bool shaderCacheOff = false;
    std::vector<LiveScenario> scenarios;  // this build
    std::vector<LiveScenario> against;    // the other build, the same scenarios; empty without one
    double totalSeconds = 0.0;
};

// Runs every scenario in a child process; the caller must not have made a
// GL context or loaded a plug-in yet (the children are forked from it).
bool measureLive(const LiveOptions& options, LiveRun& run, std::string& error);

}  // namespace bench
