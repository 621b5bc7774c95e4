/*
 * Times an effect plug-in while its looks change, one scenario per forked child process.
 * measureLive() in the parent counts the plans and calls runInChild() for each; the child builds
 * the plans again from the plug-in's real labels, picks one by index, draws it and writes the
 * figures as text lines into a pipe, which the parent parses back into a LiveScenario. livePlans()
 * must therefore list its scenarios in the same order whatever the labels, and serialise() and
 * parse() must change together.
 */
#include "bench/Live.h"

#include "tools/hostkit/EglContext.h"
#include "tools/hostkit/Instance.h"
#include "tools/hostkit/LoadedPlugin.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace bench {

namespace {

constexpr int kStyleFrames = 8;       // a style held in scenarios (a) and (d)
constexpr int kAlternateFrames = 4;   // each style's turn in scenario (c)
constexpr int kAlternateTotal = 120;  // frames of scenario (c)
constexpr int kLayers = 4;            // instances of scenario (d)

// A limit of 0 or less, or one at or beyond the list's size, keeps the whole list, so begin() +
// limit stays within it. Only a prefix is taken, which leaves each label at the index the plug-in
// gave it.
std::vector<std::string> firstOf(const std::vector<std::string>& list, int limit) {
    if (limit <= 0 || static_cast<std::size_t>(limit) >= list.size()) return list;
    return {list.begin(), list.begin() + limit};
}

// An option's value is the index of its label, so the list must start at the plug-in's first
// style: the third entry becomes {"Style", 2.0}.
std::vector<LiveLook> styleLooks(const std::vector<std::string>& styles) {
    std::vector<LiveLook> looks;
    for (std::size_t i = 0; i < styles.size(); ++i) looks.push_back({styles[i], {{"Style", static_cast<float>(i)}}});
    return looks;
}

// Every look in order, `frames` each, `rounds` times.
std::vector<std::pair<int, int>> inOrder(std::size_t looks, int frames, int rounds) {
    std::vector<std::pair<int, int>> segments;
    for (int r = 0; r < rounds; ++r)
        for (std::size_t i = 0; i < looks; ++i) segments.emplace_back(static_cast<int>(i), frames);
    return segments;
}

}  // namespace

LiveScenario workView(const LiveScenario& s) {
    // Functions that read frameMs, heldMs or instantiateMs, such as firstFramesMs() and
    // liveFigures(), thus give CPU time figures without a second version of themselves.
    LiveScenario work = s;
    work.frameMs = s.frameWorkMs;
    work.heldMs = s.heldWorkMs;
    work.instantiateMs = s.instantiateWorkMs;
    return work;
}

double firstFramesMs(const LiveScenario& s) {
    double sum = s.instantiateMs;
    for (const double ms : s.frameMs) sum += ms;
    return sum;
}

std::vector<LivePlan> livePlans(const std::vector<std::string>& allStyles, const std::vector<std::string>& allModes,
                                int rounds, int limit) {
    // Taken from the full list, before the limit cuts it: with 12 styles it is 11, even in a run
    // that keeps 2 of them.
    const float custom = static_cast<float>(allStyles.size()) - 1.0f;  // "Custom" is the last style
    const std::vector<LiveLook> styles = styleLooks(firstOf(allStyles, limit));
    const std::vector<std::string> modes = firstOf(allModes, limit);
    std::vector<LivePlan> plans;

    plans.push_back({'a', "the styles in order, " + std::to_string(kStyleFrames) + " frames each", 1, styles,
                     inOrder(styles.size(), kStyleFrames, rounds), {}});

    LivePlan sweep{'b', "Style \"Custom\", \"Mode\" stepped one value per frame", 1, {}, {}, {}};
    for (std::size_t m = 0; m < modes.size(); ++m)
        sweep.looks.push_back({"Custom: " + modes[m], {{"Style", custom}, {"Mode", static_cast<float>(m)}}});
    sweep.segments = inOrder(modes.size(), 1, rounds);
    plans.push_back(sweep);

    LivePlan pair{'c', "two styles alternated every " + std::to_string(kAlternateFrames) + " frames", 1, {}, {}, {}};
    pair.looks = styleLooks(firstOf(allStyles, 2));  // two styles, whatever the limit
    // 120 frames in turns of 4 make 30 segments, with looks 0, 1, 0, 1 and so on. The empty test
    // also keeps the remainder from dividing by 0 when the plug-in lists no styles; with a single
    // style every segment draws look 0.
    for (int f = 0; f < kAlternateTotal && !pair.looks.empty(); f += kAlternateFrames)
        pair.segments.emplace_back((f / kAlternateFrames) % static_cast<int>(pair.looks.size()), kAlternateFrames);
    plans.push_back(pair);

    // One round whatever `rounds` says, so each style is visited once by the layers.
    plans.push_back({'d', std::to_string(kLayers) + " instances switched together, " + std::to_string(kStyleFrames) +
                              " frames per style",
                     kLayers, styles, inOrder(styles.size(), kStyleFrames, 1), {}});
    // Every look of the scenarios shows the effect alone ("Mix" 1).
    const LiveLook leadIn{"lead-in", {{"Style", custom}, {"Mix", 0.5f}}};
    // Runs before (e) and (f) are added: (e) gets a lead-in of its own, and (f) must have none.
    for (LivePlan& p : plans) p.leadIn = leadIn;

    // A second instance on the style the first one draws, as a host adds a
    // layer: its first frames against its held ones.
    LivePlan joining{'e', "a second instance beside one drawing the same style, its first frames", 1, {}, {}, {}};
    joining.looks = styleLooks(firstOf(allStyles, 1));
    // Without a style, look 0 of the segment below would not exist, so the plan is left out.
    // measureLive() passes one label when it counts, and so counts all six plans.
    if (!joining.looks.empty()) {
        joining.segments.emplace_back(0, kStyleFrames);
        joining.leadIn = joining.looks.front();
        joining.joins = true;
        plans.push_back(joining);
    }

    // A layer added as the first of its context, in a process where nothing
    // was compiled: the first style's first frames from its instantiation.
    LivePlan fresh{'f', "a new instance in a fresh process, its first " + std::to_string(kLiveFirstFrames) + " frames",
                   1, {}, {}, {}};
    fresh.looks = styleLooks(firstOf(allStyles, 1));
    if (!fresh.looks.empty()) {
        fresh.segments.emplace_back(0, kLiveFirstFrames);
        fresh.fresh = true;
        plans.push_back(fresh);
    }
    return plans;
}

namespace {

// The instances of a scenario, each with its own input and framebuffer.
struct Layers {
    // Entry i of both lists belongs together: instance i draws with the input and framebuffer of
    // surfaces i.
    std::vector<std::unique_ptr<hostkit::Instance>> drivers;
    std::vector<std::unique_ptr<Surfaces>> surfaces;

    // `timing`, where given, gets the instantiate requests summed, each to
    // the end of glFinish.
    bool create(const hostkit::Plugin& plugin, int count, const Resolution& size, std::string& error,
                FrameTiming* timing = nullptr) {
        for (int i = 0; i < count; ++i) {
            drivers.push_back(std::make_unique<hostkit::Instance>(plugin));
            surfaces.push_back(std::make_unique<Surfaces>());
            if (!createSurfaces(*surfaces.back(), size)) {
                error = "rezodi-bench: cannot make the surfaces of a layer";
                return false;
            }
            bool ok = true;
            const FrameTiming t = timeFrame([&] { return instantiate(*drivers.back(), size, error); }, ok);
            if (!ok) return false;
            if (timing) {
                timing->ms += t.ms;
                timing->workMs += t.workMs;
            }
        }
        return true;
    }
    bool apply(const Settings& settings, std::string& error) {
        for (auto& d : drivers)
            if (!bench::apply(*d, settings, error)) return false;
        return true;
    }
    // One frame of every instance in turn, each call timed to the end of glFinish.
    bool frame(const Resolution& /*size*/, double& ms, double& workMs) {
        ms = workMs = 0.0;
        // A failed instance does not stop the loop: the others are still drawn, and the frame as a
        // whole counts as failed.
        bool all = true;
        for (std::size_t i = 0; i < drivers.size(); ++i) {
            const Surfaces& s = *surfaces[i];
            bool ok = true;
            const FrameTiming t = timeFrame(
                [&] {
                    return s.draw(*drivers[i]) == ffgl::kSuccess;
                },
                ok);
            ms += t.ms;
            workMs += t.workMs;
            all = all && ok;
        }
        return all;
    }
};

std::string failedFrame(const std::string& look) { return "rezodi-bench: the plug-in failed a frame of " + look; }

// The lead-in, untimed.
bool drawLeadIn(const LivePlan& plan, Layers& layers, const Resolution& size, std::string& error) {
    if (!layers.apply(plan.leadIn.settings, error)) return false;
    double ms = 0.0, work = 0.0;
    for (int f = 0; f < kLiveLeadIn; ++f) {
        if (layers.frame(size, ms, work)) continue;
        error = failedFrame(plan.leadIn.name);
        return false;
    }
    return true;
}

// Every segment with every frame timed.
bool drawSegments(const LivePlan& plan, Layers& layers, const Resolution& size, LiveScenario& out,
                  std::string& error) {
    double ms = 0.0, work = 0.0;
    for (const auto& [look, frames] : plan.segments) {
        const LiveLook& l = plan.looks[static_cast<std::size_t>(look)];
        // The change of settings itself is not timed, so the cost of a switch is what shows in the
        // frames that follow it.
        if (!layers.apply(l.settings, error)) return false;
        for (int f = 0; f < frames; ++f) {
            if (!layers.frame(size, ms, work)) {
                error = failedFrame(l.name);
                return false;
            }
            // The three lists grow together, one entry per frame; the report indexes them by the
            // same frame number.
            out.frameLook.push_back(look);
            out.frameMs.push_back(ms);
            out.frameWorkMs.push_back(work);
        }
    }
    return true;
}

// Every look drawn still after the rounds: the median of its held frames.
bool drawHeld(const LivePlan& plan, Layers& layers, const Resolution& size, LiveScenario& out, std::string& error) {
    // Goes through the looks rather than the segments, so heldMs[i] is the time of looks[i] and
    // each look is measured once, however often the segments drew it.
    for (const LiveLook& l : plan.looks) {
        if (!layers.apply(l.settings, error)) return false;
        std::vector<double> held, heldWork;
        for (int f = 0; f < kLiveHeldWarm + kLiveHeldFrames; ++f) {
            double ms = 0.0, work = 0.0;
            if (!layers.frame(size, ms, work)) {
                error = failedFrame(l.name);
                return false;
            }
            // Eleven frames are drawn per look: the first 3 are thrown away and the median is
            // taken over the other 8, where one slow frame moves it little.
            if (f < kLiveHeldWarm) continue;
            held.push_back(ms);
            heldWork.push_back(work);
        }
        out.heldMs.push_back(median(held));
        out.heldWorkMs.push_back(median(heldWork));
    }
    return true;
}

// One scenario of one build, in this process: the context, the library and
// the instances are all made for it.
bool runScenario(const LiveOptions& options, const std::string& plugin, std::size_t index, LiveScenario& out,
                 std::string& renderer, std::string& error) {
    const hostkit::EglContext* context = glContext(error);
    if (!context) return false;
    renderer = context->renderer() + "\t" + context->version();
    const hostkit::LoadedPlugin library(plugin);
    if (!pluginReady(library, error)) return false;
    bool ok = false;
    {
        // The plans are built here because reading the labels needs the library loaded, which must
        // not happen in the parent before it forks.
        const std::vector<LivePlan> plans =
            livePlans(optionLabels(library, "Style"), optionLabels(library, "Mode"), options.rounds, options.limit);
        const LivePlan& plan = plans.at(index);
        out.id = plan.id;
        out.title = plan.title;
        out.instances = plan.instances;
        for (const LiveLook& l : plan.looks) out.looks.push_back(l.name);
        Layers layers, joining;
        // When joining, `layers` holds the one instance that draws the lead-in and `joining` the
        // ones that are timed; otherwise `layers` is the timed set.
        Layers& timed = plan.joins ? joining : layers;
        FrameTiming made;
        // The && chain is the order of the scenario and stops at the first failure: make the
        // instances, draw the lead-in unless fresh, make the joining ones only after it, then draw
        // the timed segments, then the held frames. `made` is filled for a fresh scenario alone
        // and stays 0 in the others.
        ok = layers.create(library, plan.joins ? 1 : plan.instances, options.size, error,
                           plan.fresh ? &made : nullptr) &&
             (plan.fresh || drawLeadIn(plan, layers, options.size, error)) &&
             (!plan.joins || joining.create(library, plan.instances, options.size, error)) &&
             drawSegments(plan, timed, options.size, out, error) && drawHeld(plan, timed, options.size, out, error);
        out.instantiateMs = made.ms;
        out.instantiateWorkMs = made.workMs;
    }
    return ok;
}

// What a child hands back: a line per item, free text last on its line.
std::string serialise(const LiveScenario& s, const std::string& renderer) {
    std::ostringstream out;
    // 17 significant digits carry a double through text and back unchanged, so the parent compares
    // the same values the child measured.
    out.precision(17);
    out << "renderer " << renderer << "\n"
        << "scenario " << s.id << " " << s.instances << " " << s.title << "\n"
        << "instantiate " << s.instantiateMs << " " << s.instantiateWorkMs << "\n";
    for (const std::string& look : s.looks) out << "look " << look << "\n";
    for (std::size_t f = 0; f < s.frameMs.size(); ++f)
        out << "frame " << s.frameLook[f] << " " << s.frameMs[f] << " " << s.frameWorkMs[f] << "\n";
    for (std::size_t l = 0; l < s.heldMs.size(); ++l) out << "held " << s.heldMs[l] << " " << s.heldWorkMs[l] << "\n";
    return out.str();
}

// Skips the space after the key, then takes the line to its end, so titles and labels may contain
// spaces. With nothing left the stream fails, which parse() accepts only for the renderer.
std::string restOf(std::istringstream& in) {
    std::string rest;
    std::getline(in >> std::ws, rest);
    return rest;
}

bool parse(const std::string& text, LiveScenario& s, std::string& renderer, std::string& error) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        std::istringstream in(line);
        std::string key;
        in >> key;
        if (key == "renderer") {
            renderer = restOf(in);
        } else if (key == "scenario") {
            in >> s.id >> s.instances;
            s.title = restOf(in);
        } else if (key == "instantiate") {
            in >> s.instantiateMs >> s.instantiateWorkMs;
        } else if (key == "look") {
            s.looks.push_back(restOf(in));
        } else if (key == "frame") {
            int look = -1;
            double ms = 0.0, work = 0.0;
            in >> look >> ms >> work;
            s.frameLook.push_back(look);
            s.frameMs.push_back(ms);
            s.frameWorkMs.push_back(work);
        } else if (key == "held") {
            double ms = 0.0, work = 0.0;
            in >> ms >> work;
            s.heldMs.push_back(ms);
            s.heldWorkMs.push_back(work);
        } else if (key == "error") {
            error = restOf(in);
            return false;
        }
        // A missing or malformed number leaves the stream failed. A line with an unknown key
        // passes, since nothing beyond the key was read from it.
        if (!in && key != "renderer") {
            error = "rezodi-bench: unreadable scenario line \"" + line + "\"";
            return false;
        }
    }
    // The report uses frameLook to index looks and heldMs without further checks, so the index
    // range and the match of one held time per look are settled here. Empty text, as from a child
    // that crashed before writing, is turned down too, for want of frames.
    const bool looksKnown = std::all_of(s.frameLook.begin(), s.frameLook.end(), [&](int l) {
        return l >= 0 && static_cast<std::size_t>(l) < s.looks.size();
    });
    if (!looksKnown || s.heldMs.size() != s.looks.size() || s.frameMs.empty()) {
        error = "rezodi-bench: incomplete results of scenario (" + std::string(1, s.id) + ")";
        return false;
    }
    return true;
}

void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // write() may take fewer bytes than offered, since a pipe holds only so much, so the rest
        // is sent in further calls. On an error it stops without a report of its own.
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// Forks a child that runs the scenario and writes its results into a pipe.
bool runInChild(const LiveOptions& options, const std::string& plugin, std::size_t index, LiveScenario& out,
                std::string& renderer, std::string& error) {
    int fds[2];
    if (pipe(fds) != 0) {
        error = "rezodi-bench: no pipe for a scenario process";
        return false;
    }
    std::fflush(nullptr);  // or the child would print the parent's buffered text again
    const pid_t pid = fork();
    if (pid < 0) {
        error = "rezodi-bench: cannot start a scenario process";
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        // After the fork, out, renderer and error are the child's own copies, so results go back
        // as text and not through them.
        LiveScenario s;
        std::string rendererHere, failure;
        const bool ok = runScenario(options, plugin, index, s, rendererHere, failure);
        writeAll(fds[1], ok ? serialise(s, rendererHere) : "error " + failure + "\n");
        close(fds[1]);
        std::exit(ok ? 0 : 1);
    }
    // The parent's copy of the write end must be closed, or read() would never reach the end of
    // the pipe and the loop below would not finish.
    close(fds[1]);
    std::string text;
    char buffer[4096];
    // The pipe is emptied before the wait: a child with more to say than the pipe holds would
    // block in write() and never exit.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Parsed before the exit status is looked at, so a child's own error message wins over the
    // general one.
    if (!parse(text, out, renderer, error)) return false;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "rezodi-bench: the process of scenario (" + std::string(1, out.id) + ") failed";
        return false;
    }
    return true;
}

// The run whose instantiation and frames cost the median sum.
LiveScenario medianRun(std::vector<LiveScenario> runs) {
    // The held frames do not enter the sum. Of 3 runs index 1 is kept, of 1 run index 0; the list
    // must not be empty. A whole run is kept rather than medians of its parts, so its figures
    // belong together.
    std::sort(runs.begin(), runs.end(),
              [](const LiveScenario& a, const LiveScenario& b) { return firstFramesMs(a) < firstFramesMs(b); });
    return std::move(runs[runs.size() / 2]);
}

}  // namespace

bool measureLive(const LiveOptions& options, LiveRun& run, std::string& error) {
    const auto start = std::chrono::steady_clock::now();
    run.options = options;
    run.date = utcNow();
    run.cpuModel = cpuModel();
    run.cpus = static_cast<int>(std::thread::hardware_concurrency());
    run.shaderCacheOff = shaderCacheDisabled();
    const bool comparing = !options.againstPath.empty();
    const std::vector<LivePlan> plans = livePlans({"a"}, {"a"}, 1, 0);  // how many, whatever the labels
    for (std::size_t i = 0; i < plans.size(); ++i) {
        // A fresh process's first frames are one sample each: several, of
        // which the median is kept.
        const int runs = plans[i].fresh ? kLiveFreshRuns : 1;
        std::vector<LiveScenario> mine, theirs;
        // Alternating which build goes first evens out a drift of the machine's load.
        for (std::size_t k = 0; k < static_cast<std::size_t>(runs) * (comparing ? 2u : 1u); ++k) {
            // With two builds, scenario 0 starts with this build (0 + 0 is even) and scenario 1
            // with the other (1 + 0 is odd). The fresh one takes 2 * 3 = 6 turns, alternating, so
            // each build gets 3.
            const bool other = comparing && (i + k) % 2 == 1;
            LiveScenario out;
            std::string renderer;
            if (!runInChild(options, other ? options.againstPath : options.pluginPath, i, out, renderer, error))
                return false;
            const std::size_t tab = renderer.find('\t');
            run.renderer = renderer.substr(0, tab);
            run.glVersion = tab == std::string::npos ? "" : renderer.substr(tab + 1);
            if (options.verbose)
                std::fprintf(stderr, "rezodi-bench: live (%c)%s %zu frames\n", out.id, other ? " other build" : "",
                             out.frameMs.size());
            (other ? theirs : mine).push_back(std::move(out));
        }
        // Both lists gain one entry per scenario, so scenarios[i] and against[i] are the same
        // scenario, which the report's comparison tables count on.
        run.scenarios.push_back(medianRun(std::move(mine)));
        if (comparing) run.against.push_back(medianRun(std::move(theirs)));
    }
    run.totalSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return true;
}

}  // namespace bench
