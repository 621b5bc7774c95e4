/*
 * Times frames of the effect and of baseline programs at several resolutions, and can count the GL
 * calls a frame makes. measure() is the way in: it obtains the GL context, loads one or two builds
 * of the plug-in, builds the case list and hands it to a Runner. The Runner keeps its instances
 * alive through interleaved rounds, gathers raw samples and reduces them to medians and
 * percentiles only at the end. The smaller functions supply surfaces, settings, statistics and
 * facts about the machine. Failures travel as a false or null return with a message in the
 * caller's error string.
 */
#include "bench/Measure.h"

#include "bench/GlCallCounter.h"
#include "tools/hostkit/Controls.h"
#include "tools/hostkit/EglContext.h"
#include "tools/hostkit/GlUtil.h"
#include "tools/hostkit/Instance.h"
#include "tools/hostkit/LoadedPlugin.h"
#include "tools/hostkit/TestPictures.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <thread>

// The effect's own entry, from the copy linked into the benchmark.
FFGL_EXPORT ffgl::FFMixed plugMain(uint32_t code, ffgl::FFMixed input, void* instance);

namespace bench {

using hostkit::gl;

namespace {

// Both options_ and run_ are references, so they must outlive the object. run_.cases may be filled
// after construction, but has to be complete before measureAll or countCalls: their result lists
// are sized from it and matched to it by index alone.
class Runner {
public:
    Runner(const MeasureOptions& options, BenchRun& run, const hostkit::Plugin& library,
           const hostkit::Plugin* against)
        : options_(options), run_(run), shipped_(library), against_(against ? *against : hostkit::Plugin()) {}

    // Every resolution in every round, so that a slow spell of the machine
    // falls on all of them alike: the cost per megapixel compares sizes.
    bool measureAll(const std::vector<Resolution>& sizes, std::string& error) {
        // Held by pointer, so that growing the list never moves an instance or surface already set
        // up. Every size is set up before the first round, so the surfaces and instances of all of
        // them exist at the same time.
        std::vector<std::unique_ptr<SizeRun>> runs;
        for (const Resolution& size : sizes) {
            auto r = std::make_unique<SizeRun>(shipped_, against_);
            if (!createSurfaces(r->surfaces, size)) {
                error = "rezodi-bench: cannot make a " + std::to_string(size.width) + "x" +
                        std::to_string(size.height) + " input and framebuffer";
                return false;
            }
            r->result.size = size;
            r->result.byCase.resize(run_.cases.size());
            if (!timeInstantiation(r->shipped, size, r->result.instantiateMs, error)) return false;
            if (comparing()) {
                r->result.againstByCase.resize(run_.cases.size());
                if (!timeInstantiation(r->against, size, r->result.againstInstantiateMs, error)) return false;
            }
            runs.push_back(std::move(r));
        }

        // Capping rounds at the frame count gives each round at least one measured frame; the
        // lower bound of 1 keeps the division below valid when either option is zero. 50 frames in
        // 4 rounds split into 13, 13, 12 and 12.
        const int rounds = std::max(1, std::min(options_.rounds, options_.frames));
        for (int round = 0; round < rounds; ++round) {
            // The measured frames spread evenly; earlier rounds take the remainder.
            const int frames = options_.frames / rounds + (round < options_.frames % rounds ? 1 : 0);
            // Round 0 needs at least one warm-up frame whatever the option says, because
            // measureRound takes firstFrameMs from it.
            const int warmup = round == 0 ? std::max(1, options_.warmup) : laterWarmup(options_);
            if (options_.verbose) std::fprintf(stderr, "rezodi-bench: round %d of %d\n", round + 1, rounds);
            for (std::unique_ptr<SizeRun>& r : runs)
                if (!measureRound(*r, round, frames, warmup, error)) return false;
        }

        // Statistics wait until here because each round only appends samples; a median per round
        // could not be merged afterwards. The result is moved out last, after the verbose lines
        // have read it. Without a second build againstByCase is empty and its pass does nothing.
        for (std::unique_ptr<SizeRun>& r : runs) {
            r->shipped.destroy();
            r->against.destroy();
            for (auto* list : {&r->result.byCase, &r->result.againstByCase}) {
                for (Measurement& m : *list) {
                    m.medianMs = median(m.frameMs);
                    m.p90Ms = percentile90(m.frameMs);
                    m.cpuMedianUs = median(m.cpuUs);
                    m.workMedianMs = median(m.workMs);
                }
            }
            if (options_.verbose) {
                for (std::size_t i = 0; i < run_.cases.size(); ++i)
                    std::fprintf(stderr, "rezodi-bench: %dx%d %-34s median %.2f ms\n", r->result.size.width,
                                 r->result.size.height, run_.cases[i].name.c_str(), r->result.byCase[i].medianMs);
            }
            run_.runs.push_back(std::move(r->result));
        }
        // Asked once, after all the timing, so the query costs no measured frame. The figures are
        // already in run_ by now, so callers must go by the return value and not by whether
        // figures are present.
        if (const std::string errors = hostkit::glErrors(); !errors.empty()) {
            error = "rezodi-bench: GL errors: " + errors;
            return false;
        }
        return true;
    }

    // The same cases through the linked copy, with its GL table wrapped.
    bool countCalls(const Resolution& size, std::string& error) {
        Surfaces surfaces;
        if (!createSurfaces(surfaces, size)) {
            error = "rezodi-bench: cannot make the surfaces for counting";
            return false;
        }
        const hostkit::Plugin linkedCode(&plugMain);
        linkedCode.initialise();
        hostkit::Instance linked(linkedCode);
        if (!instantiate(linked, size, error)) return false;
        glcalls::install();  // the instantiation has loaded the table
        // One entry per case, baselines included, so that indices match run_.cases; a baseline
        // keeps its default entry because the loop below skips it.
        run_.calls.assign(run_.cases.size(), CallCount{});
        // A look's own build is made in its third frame in a row on a driver
        // that compiles inside the call; steady frames come after it.
        constexpr int kWarmFrames = 4, kCountedFrames = 3;
        // There a new context's first steady frames also compile the
        // stand-ins, one every few frames: they pass before any counted frame.
        constexpr int kSettleFrames = 60;
        for (int f = 0; f < kSettleFrames; ++f) surfaces.draw(linked);
        for (std::size_t i = 0; i < run_.cases.size(); ++i) {
            const Case& c = run_.cases[i];
            if (c.group == Group::Baseline) continue;
            if (!apply(linked, c.settings, error)) return false;
            CallCount& count = run_.calls[i];
            // Seven frames per case: 0 to 3 run uncounted after the change of settings, 4 to 6 are
            // counted one at a time.
            for (int f = 0; f < kWarmFrames + kCountedFrames; ++f) {
                if (f >= kWarmFrames) glcalls::startCounting();
                surfaces.draw(linked);
                if (f < kWarmFrames) continue;
                const GlCallTally tally = glcalls::stopCounting();
                // Each counted frame is compared with the one before it, and one difference clears
                // `fixed` for the case. Totals of 40, 40 and 42 leave it false with perFrame at
                // 42, the last frame's total. byFunction likewise holds the last frame, while
                // uniformLookups is a sum over all the counted frames.
                if (count.counted && tally.total != count.perFrame) count.fixed = false;
                count.counted = true;
                count.perFrame = tally.total;
                count.uniformLookups += tally.uniformLookups;
                count.byFunction = tally.byFunction;
            }
        }
        // The instance goes before the code it belongs to is deinitialised.
        linked.destroy();
        linkedCode.deinitialise();
        gl.glFinish();
        run_.countedAt = size;
        return true;
    }

    bool createBaselines(std::string& error) { return baselines_.create(error); }
    // The bench:: is required: inside the class the plain name finds this one-argument member,
    // which hides the function of the namespace.
    std::vector<std::string> optionLabels(const std::string& name) const { return bench::optionLabels(shipped_, name); }

private:
    // Decided by the path, not by against_, which is a default Plugin when no second build was
    // given. measure() keeps the two in step by loading that build exactly when the path is not
    // empty.
    bool comparing() const { return !options_.againstPath.empty(); }

    // One resolution's surfaces, instances and figures.
    struct SizeRun {
        SizeRun(const hostkit::Plugin& shipped, const hostkit::Plugin& against) : shipped(shipped), against(against) {}
        Surfaces surfaces;
        hostkit::Instance shipped;
        hostkit::Instance against;
        ResolutionRun result;
    };

    // Runs every case once at one size, appending to the samples of earlier rounds. The cases
    // share one instance per build, so the settings are applied again each time and the warm-up
    // frames absorb the change before measuring starts.
    bool measureRound(SizeRun& r, int round, int frames, int warmup, std::string& error) {
        for (std::size_t i = 0; i < run_.cases.size(); ++i) {
            const Case& c = run_.cases[i];
            const bool both = comparing() && c.group != Group::Baseline;
            // With two builds, round 0 runs the shipped one first and round 1 the other; a
            // baseline does not involve the plug-in and runs once, filed under the shipped build.
            for (int k = 0; k < (both ? 2 : 1); ++k) {
                // Alternating which build goes first evens out a trend within a round.
                const int copy = both ? (k + round) % 2 : 0;
                hostkit::Instance& driver = copy == 0 ? r.shipped : r.against;
                Measurement& m = copy == 0 ? r.result.byCase[i] : r.result.againstByCase[i];
                if (c.group != Group::Baseline && !apply(driver, c.settings, error)) return false;
                for (int w = 0; w < warmup; ++w) {
                    const FrameTiming t = frame(c, driver, r.result.size, r.surfaces, error);
                    // frame() returns a timing, so the error string is the only sign of failure.
                    // It must therefore be empty on entry, or the first good frame would be taken
                    // for a failed one.
                    if (!error.empty()) return false;
                    if (round == 0 && w == 0) m.firstFrameMs = t.ms;
                }
                for (int f = 0; f < frames; ++f) {
                    const FrameTiming t = frame(c, driver, r.result.size, r.surfaces, error);
                    if (!error.empty()) return false;
                    m.frameMs.push_back(t.ms);
                    m.cpuUs.push_back(t.cpuUs);
                    m.workMs.push_back(t.workMs);
                }
            }
        }
        return true;
    }

    // Leaves `driver` with a live instance; `ms` is the median time of an
    // instantiate request (GL initialisation included) over a few tries.
    bool timeInstantiation(hostkit::Instance& driver, const Resolution& size, double& ms, std::string& error) {
        constexpr int kTries = 5;
        std::vector<double> times;
        for (int i = 0; i < kTries; ++i) {
            // Empties the GL queue before the clock starts, so that work left from earlier, such
            // as the previous try's destroy, is not charged to this one. The glFinish after the
            // request brings its own GL work into the time.
            gl.glFinish();
            const Clock::time_point start = Clock::now();
            if (!bench::instantiate(driver, size, error)) return false;
            gl.glFinish();
            times.push_back(msSince(start));
            // The last try is kept, as the rounds draw with it. Destroying happens after the time
            // is taken and so is not part of it.
            if (i + 1 < kTries) driver.destroy();
        }
        ms = median(times);
        return true;
    }

    // Both kinds of case go through the same timeFrame call, so their figures are comparable. For
    // a baseline `driver` is ignored and the program draws straight from the input to the
    // framebuffer.
    FrameTiming frame(const Case& c, const hostkit::Instance& driver, const Resolution& size, const Surfaces& s,
                      std::string& error) {
        bool ok = true;
        const FrameTiming t = timeFrame(
            [&] {
                if (c.group == Group::Baseline) {
                    baselines_.draw(c.baseline, s.input(), s.fbo(), size.width, size.height);
                    return true;
                }
                return s.draw(driver) == ffgl::kSuccess;
            },
            ok);
        if (!ok) error = "rezodi-bench: the plug-in failed a frame of " + c.name;
        return t;
    }

    const MeasureOptions& options_;
    BenchRun& run_;
    hostkit::Plugin shipped_;
    hostkit::Plugin against_;
    BaselinePrograms baselines_;
};

}  // namespace

// Takes the first "model name" line and drops the spaces after its colon. Where the file or such a
// line does not exist, the fallback text is returned.
std::string cpuModel() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) != 0) continue;
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) return line.substr(line.find_first_not_of(' ', colon + 1));
    }
    return "unknown CPU";
}

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &tm);
    return text;
}

// Either variable is enough. The comparison is exact, so only "true" and "1" count; this reads the
// environment and changes nothing.
bool shaderCacheDisabled() {
    for (const char* name : {"MESA_SHADER_CACHE_DISABLE", "MESA_GLSL_CACHE_DISABLE"}) {
        const char* value = std::getenv(name);
        if (value && (std::string(value) == "true" || std::string(value) == "1")) return true;
    }
    return false;
}

// Picture and output both take the size in `r`; the allocation sizes reach the input upload alone.
// If the upload fails, the output is not attempted.
bool createSurfaces(hostkit::HostSurface& s, const Resolution& r, GLenum format, int allocWidth, int allocHeight) {
    const std::vector<unsigned char> pixels = benchPicture(r.width, r.height);
    return s.uploadRGBA8(pixels.data(), r.width, r.height, allocWidth, allocHeight) &&
           s.createOutput(r.width, r.height, format);
}

// The pointer refers to the process-wide context, so the caller must not delete it.
const hostkit::EglContext* glContext(std::string& error) {
    const hostkit::EglContext& context = hostkit::processContext();
    if (!context.valid()) {
        error = "rezodi-bench: no OpenGL 4.1 core context: " + context.error();
        return nullptr;
    }
    return &context;
}

bool pluginReady(const hostkit::LoadedPlugin& plugin, std::string& error) {
    if (plugin.ok()) return true;
    error = "rezodi-bench: " + plugin.error();
    return false;
}

bool instantiate(hostkit::Instance& instance, const Resolution& size, std::string& error) {
    if (instance.create(static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height))) return true;
    error = "rezodi-bench: " + instance.error();
    return false;
}

bool apply(hostkit::Instance& instance, const Settings& settings, std::string& error) {
    if (instance.apply(settings)) return true;
    error = "rezodi-bench: " + instance.error();
    return false;
}

// Settings go by name while parsed changes carry an index, hence the lookup. Entries are appended
// to `out`, which a parse error leaves untouched; a rejected control found later can leave earlier
// entries in it, so use `out` only after true.
bool parseSets(const hostkit::Plugin& plugin, const std::vector<std::string>& sets, Settings& out,
               std::string& error) {
    hostkit::ControlSet controls;
    std::vector<hostkit::Assignment> changes;
    if (!controls.read(plugin, error)) {
        error = "rezodi-bench: " + error;
        return false;
    }
    for (const std::string& set : sets) {
        if (!controls.parse(set, changes, error)) {
            error = "rezodi-bench: --set: " + error;
            return false;
        }
    }
    for (const hostkit::Assignment& a : changes) {
        const char* name = plugin.parameterName(a.index);
        if (a.isText || !name) {
            error = "rezodi-bench: --set takes number, option, switch and colour controls only";
            return false;
        }
        out.emplace_back(name, a.value);
    }
    return true;
}

// Takes a copy, so sorting leaves the caller's samples in frame order. {5, 1, 3} gives 3 and {4,
// 1, 3, 2} gives 2.5; an empty list gives 0, which is then no measured time.
double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// For 25 values the rank is ceil(22.5) = 23, hence index 22 of the sorted copy; a single value is
// its own percentile. The result is always a time that occurred, never an interpolation.
double percentile90(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    // Nearest rank: the smallest value with at least 90 % of the frames at or below it.
    const auto rank = static_cast<std::size_t>(std::ceil(0.9 * static_cast<double>(values.size())));
    return values[std::max<std::size_t>(rank, 1) - 1];
}

std::vector<unsigned char> benchPicture(int width, int height) {
    return hostkit::toBytes(hostkit::pictures::wavesBlocksAndFadingEdge(width, height));
}

bool measure(const MeasureOptions& options, const std::string& filters, BenchRun& run, std::string& error) {
    // Started before any loading, so totalSeconds covers setup, timing and counting. It is set
    // only when the end is reached; the early returns leave it alone.
    const Clock::time_point start = Clock::now();
    run.options = options;
    run.date = utcNow();
    run.cpuModel = cpuModel();
    run.cpus = static_cast<int>(std::thread::hardware_concurrency());
    run.shaderCacheOff = shaderCacheDisabled();

    const hostkit::EglContext* context = glContext(error);
    if (!context) return false;
    run.renderer = context->renderer();
    run.glVersion = context->version();

    const hostkit::LoadedPlugin library(options.pluginPath);
    if (!pluginReady(library, error)) return false;
    std::unique_ptr<hostkit::LoadedPlugin> against;
    if (!options.againstPath.empty()) {
        against = std::make_unique<hostkit::LoadedPlugin>(options.againstPath);
        if (!pluginReady(*against, error)) return false;
    }
    bool ok = true;
    {
        // The block ends the Runner before the loaded libraries go. It is constructed before the
        // case list exists because the option labels that build the list are read through it.
        Runner runner(options, run, library, against.get());
        run.cases = filterCases(allCases(runner.optionLabels("Style"), runner.optionLabels("Mode")), filters);
        Settings extra;
        if (!parseSets(library, options.sets, extra, error)) return false;
        // Added to the shared case list, so timing and counting use the same extra settings.
        // Baselines get none, since they draw without the plug-in.
        for (Case& c : run.cases)
            if (c.group != Group::Baseline) c.settings.insert(c.settings.end(), extra.begin(), extra.end());
        ok = runner.createBaselines(error);
        if (ok) {
            std::fprintf(stderr, "rezodi-bench: %zu cases at %zu resolutions...\n", run.cases.size(),
                         options.resolutions.size());
            ok = runner.measureAll(options.resolutions, error);
        }
        // GL calls do not depend on the output size; a small one keeps this quick.
        if (ok && options.countCalls) ok = runner.countCalls({640, 360}, error);
    }
    run.totalSeconds = msSince(start) / 1000.0;
    return ok;
}

}  // namespace bench
