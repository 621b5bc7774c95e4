// rezodi-bench: frame costs of the Tarvix Rezodi plug-in per style, Custom
// mode and resolution, against a passthrough copy and a textbook one-pass
// dither drawn in the same context. The library is loaded and driven only
// through plugMain, on a headless OpenGL 4.1 core context.
#include "bench/Cases.h"
#include "bench/LiveReport.h"
#include "bench/Measure.h"
#include "bench/PixelCheck.h"
#include "bench/Report.h"
#include "tools/hostkit/Instance.h"
#include "tools/hostkit/LoadedPlugin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace {

// Lets a script tell a mistyped command from a failed measurement or file, for which failed()
// returns 1.
constexpr int kBadCommand = 2;
// Animated looks repeat exactly from run to run with a fixed time step.
constexpr double kFixedStep = 1.0 / 60.0;

// The defaults and the values of --quick are spelled out here by hand. The latter are set in
// parseArguments and the default resolutions in main, so change the text along with them.
const char* const kUsage =
    "usage: rezodi-bench [options]\n"
    "  --resolutions LIST  720p, 1080p, 4k or WxH, comma-separated (default 720p,1080p,4k)\n"
    "  --cases LIST        cases whose name or group contains one of these words\n"
    "                      (style, mode, combined, resolution; baselines always run)\n"
    "  --frames N          measured frames per case and resolution (default 30)\n"
    "  --warmup N          frames before the first measured one (default 5)\n"
    "  --rounds N          passes over all cases and resolutions the frames are split into (default 3)\n"
    "  --quick             10 frames, 3 warm-up, 2 rounds, 1080p only unless --resolutions says otherwise\n"
    "  --set NAME=VALUE    a control added to every effect case (repeatable), as rezodi-render\n"
    "                      takes it: any case, a number, an option's label or position,\n"
    "                      on/off, or #rrggbb for a colour\n"
    "  --no-count          skip counting GL calls\n"
    "  --report FILE       write the Markdown report\n"
    "  --chart-image PATH  picture linked from the report (relative to it)\n"
    "  --notes FILE        Markdown appended to the report\n"
    "  --chart-data FILE   write the 1080p medians for the chart\n"
    "  --pixels-out DIR    no timing: record the output of many looks, bit for bit\n"
    "  --pixels-ref DIR    no timing: compare the output with such a record\n"
    "  --plugin PATH       the library to load (default: $REZODI_PLUGIN, else the one beside\n"
    "                      this tool, else the one this build made)\n"
    "  --against PATH      another build of the library, measured in the same rounds\n"
    "                      (with --live: each scenario of each build in a process of its own)\n"
    "  --live              instead of the steady cases: every frame timed while the looks change\n"
    "                      (styles in order, a \"Mode\" sweep, two styles alternated, four layers)\n"
    "  --with-live         the steady cases and the live scenarios, in one report\n"
    "  --live-size WxH     output size of the live scenarios (default 1920x1080)\n"
    "  --live-rounds N     rounds of the styles and of the sweep (default 3)\n"
    "  --live-limit N      at most N styles and N modes per live scenario (default all)\n"
    "  --live-data FILE    write every live frame for the picture\n"
    "  --live-chart-image PATH  the live picture linked from the report (relative to it)\n"
    "  --shader-cache      leave the driver's shader cache as the environment has it\n"
    "                      (by default it is switched off, as on a machine new to the plug-in)\n"
    "  --list              print the cases and stop\n"
    "  -v, --verbose       progress per case\n";

// Accepts a whole decimal number from min to 100000 and leaves value untouched otherwise. "12x"
// fails because strtol stops at the x; an empty argument reads as 0, which the minimum of 1 used
// by the callers turns away.
bool parseCount(const char* text, int& value, int min) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!end || *end || v < min || v > 100000) return false;
    value = static_cast<int>(v);
    return true;
}

bool parseSetting(const std::string& text, std::vector<std::string>& out) {
    const std::size_t eq = text.find('=');
    // A name is required but a value is not: "=3" is refused here, while "Mode=" passes.
    if (eq == std::string::npos || eq == 0) return false;
    out.push_back(text);  // checked against the plug-in's controls once it is loaded
    return true;
}

bool parseResolutions(const std::string& list, std::vector<bench::Resolution>& out) {
    // Replaces the defaults rather than adding to them. After a failure the list may be partly
    // filled, so callers must give up on it.
    out.clear();
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (item == "720p") out.push_back({1280, 720});
        else if (item == "1080p") out.push_back({1920, 1080});
        else if (item == "4k" || item == "4K" || item == "2160p") out.push_back({3840, 2160});
        else {
            // Exactly three conversions must succeed. "800x600" gives 800, 'x' and 600; "800x600p"
            // also fills rest and so counts four, and an empty item between two commas counts
            // none. Both are refused, as is a side outside 1 to 16384.
            int w = 0, h = 0;
            char x = 0, rest = 0;
            if (std::sscanf(item.c_str(), "%d%c%d%c", &w, &x, &h, &rest) != 3 || x != 'x' || w < 1 || h < 1 ||
                w > 16384 || h > 16384)
                return false;
            out.push_back({w, h});
        }
    }
    return !out.empty();
}

// Everything the command line asks for.
struct Command {
    bench::MeasureOptions options;
    bench::LiveOptions live;
    // An empty string means the option was not given; later steps test for that instead of keeping
    // separate flags.
    std::string filters, report, chartImage, notes, chartData, pixelsOut, pixelsRef, liveData, liveChartImage;
    bool quick = false, resolutionsGiven = false, list = false;
    bool liveOnly = false, withLive = false, shaderCache = false;
};

// Reuses the list parser, so names such as 720p work here too, but a list of two sizes is refused.
// size changes only on success.
bool parseLiveSize(const char* text, bench::Resolution& size) {
    std::vector<bench::Resolution> one;
    if (!parseResolutions(text, one) || one.size() != 1) return false;
    size = one[0];
    return true;
}

// False on an argument it does not know; `help` set for --help.
bool parseArguments(int argc, char** argv, Command& c, bool& help, std::string& bad) {
    // Stops at the first bad argument and names it in bad. --help only sets a flag and parsing
    // goes on, so a bad argument after it still counts as an error.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read a value as an
        // option. It fails when the option comes last on the line.
        const auto value = [&](const char*& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        // The comma expression makes the assignment yield true, so the result depends only on
        // whether a value was there.
        const auto text = [&](std::string& out) {
            const char* v = nullptr;
            return value(v) && (out = v, true);
        };
        const char* v = nullptr;
        bool ok = true;
        // Kept apart from the chain below, whose own branch for this option parses the list. The
        // flag lets --quick tell a list that was asked for from the defaults.
        if (arg == "--resolutions") c.resolutionsGiven = true;
        if (arg == "--help" || arg == "-h") help = true;
        else if (arg == "--resolutions") ok = value(v) && parseResolutions(v, c.options.resolutions);
        else if (arg == "--cases") ok = text(c.filters);
        else if (arg == "--frames") ok = value(v) && parseCount(v, c.options.frames, 1);
        else if (arg == "--warmup") ok = value(v) && parseCount(v, c.options.warmup, 1);
        else if (arg == "--rounds") ok = value(v) && parseCount(v, c.options.rounds, 1);
        else if (arg == "--quick") c.quick = true;
        else if (arg == "--set") ok = value(v) && parseSetting(v, c.options.sets);
        else if (arg == "--no-count") c.options.countCalls = false;
        else if (arg == "--report") ok = text(c.report);
        else if (arg == "--chart-image") ok = text(c.chartImage);
        else if (arg == "--notes") ok = text(c.notes);
        else if (arg == "--chart-data") ok = text(c.chartData);
        else if (arg == "--pixels-out") ok = text(c.pixelsOut);
        else if (arg == "--pixels-ref") ok = text(c.pixelsRef);
        else if (arg == "--plugin") ok = text(c.options.pluginPath);
        else if (arg == "--against") ok = text(c.options.againstPath);
        else if (arg == "--live") c.liveOnly = true;
        else if (arg == "--with-live") c.withLive = true;
        else if (arg == "--live-size") ok = value(v) && parseLiveSize(v, c.live.size);
        else if (arg == "--live-rounds") ok = value(v) && parseCount(v, c.live.rounds, 1);
        else if (arg == "--live-limit") ok = value(v) && parseCount(v, c.live.limit, 1);
        else if (arg == "--live-data") ok = text(c.liveData);
        else if (arg == "--live-chart-image") ok = text(c.liveChartImage);
        else if (arg == "--shader-cache") c.shaderCache = true;
        else if (arg == "--list") c.list = true;
        else if (arg == "-v" || arg == "--verbose") c.options.verbose = true;
        else ok = false;
        if (!ok) {
            bad = arg;
            return false;
        }
    }
    // Applied after the loop so that the order of the arguments does not matter: the sizes from
    // --resolutions survive, while these three numbers replace --frames, --warmup and --rounds
    // wherever they stand.
    if (c.quick) {
        c.options.frames = 10;
        c.options.warmup = 3;
        c.options.rounds = 2;
        if (!c.resolutionsGiven) c.options.resolutions = {{1920, 1080}};
    }
    // Options that both kinds of run share are parsed once into the steady options and copied
    // here, after all arguments have been read.
    c.live.pluginPath = c.options.pluginPath;
    c.live.againstPath = c.options.againstPath;
    c.live.verbose = c.options.verbose;
    return true;
}

// Prints the message and returns the exit status, so callers can report and leave in one
// statement.
int failed(const std::string& error) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
}

int listCases(const Command& c) {
    // The case names need the plug-in's option labels: measure nothing, list.
    bench::MeasureOptions none = c.options;
    // With no sizes there is nothing to time, yet measure still fills run.cases, already narrowed
    // by the filters. The work is done on a copy, so the command keeps its own settings.
    none.resolutions.clear();
    none.countCalls = false;
    bench::BenchRun run;
    std::string error;
    if (!bench::measure(none, c.filters, run, error)) return failed(error);
    for (const bench::Case& k : run.cases) std::printf("%-10s %s\n", bench::groupName(k.group), k.name.c_str());
    return 0;
}

// Runs the live part, then the steady part, printing each as soon as it is done, and writes the
// files last. If a file cannot be written, the numbers are already on the console. Budget verdicts
// do not affect the exit status.
int measureAndReport(const Command& c) {
    std::string error;
    bench::LiveRun live;
    bench::BenchRun steady;
    const bool liveToo = c.liveOnly || c.withLive;
    // The live scenarios fork their processes before this one makes a GL context.
    if (liveToo) {
        // This must stay ahead of measure below, which works with a GL context in this process; a
        // child forked after that would inherit its state.
        if (!bench::measureLive(c.live, live, error)) return failed(error);
        bench::printLive(stdout, live);
    }
    if (!c.liveOnly) {
        if (!bench::measure(c.options, c.filters, steady, error)) return failed(error);
        if (liveToo) std::printf("\n");
        bench::printTables(stdout, steady);
    }
    bench::ReportParts parts;
    // The parts point at the local runs above, so those must outlive the writing. A null pointer
    // tells writeMarkdown to leave out that half.
    parts.steady = c.liveOnly ? nullptr : &steady;
    parts.live = liveToo ? &live : nullptr;
    parts.chartImage = c.chartImage;
    parts.liveChartImage = c.liveChartImage;
    parts.notesPath = c.notes;
    if (!c.report.empty() && !bench::writeMarkdown(c.report, parts, error)) return failed(error);
    // Chart data is written only for the half that was measured: --chart-data has no effect with
    // --live, and --live-data none without a live run.
    if (!c.chartData.empty() && parts.steady && !bench::writeChartData(c.chartData, steady, error)) return failed(error);
    if (!c.liveData.empty() && parts.live && !bench::writeLiveChartData(c.liveData, live, error)) return failed(error);
    return 0;
}

// Settings read once, by the plug-in at its first frame and by the driver
// when it loads, so they come before either.
void prepareEnvironment(const Command& c) {
    hostkit::setFixedStep(kFixedStep);
    // First frames show the driver's full compile cost, as on a machine that
    // has never run the plug-in. Older Mesa knows only the second name.
    if (!c.shaderCache) {
        // The last argument makes setenv replace a value already in the environment, so a cache
        // setting from the user's shell does not change first-frame times unless --shader-cache is
        // given.
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        setenv("MESA_GLSL_CACHE_DISABLE", "true", 1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Command command;
    // Set before parsing, so that --resolutions or --quick can replace the list.
    command.options.resolutions = {{1280, 720}, {1920, 1080}, {3840, 2160}};
    bool help = false;
    std::string bad;
    // Usage goes to stderr with an error status here, but to stdout with status 0 when --help
    // asked for it.
    if (!parseArguments(argc, argv, command, help, bad)) {
        std::fprintf(stderr, "rezodi-bench: bad argument \"%s\"\n%s", bad.c_str(), kUsage);
        return kBadCommand;
    }
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }

    command.options.pluginPath = hostkit::findPlugin(command.options.pluginPath);
    // parseArguments copied the path as typed; this second copy gives the live run the path that
    // findPlugin settled on, so both halves load the same library.
    command.live.pluginPath = command.options.pluginPath;
    // Comes before every branch that loads the library, so that pixel checks, listing and timing
    // all run under the same fixed step and cache setting.
    prepareEnvironment(command);
    // The pixel options take precedence over --list and all timing, and their result becomes the
    // exit status.
    if (!command.pixelsOut.empty() || !command.pixelsRef.empty())
        return bench::pixelCheck(command.options.pluginPath, command.pixelsOut, command.pixelsRef, command.filters);
    if (command.list) return listCases(command);
    return measureAndReport(command);
}
