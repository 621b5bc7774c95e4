// rezodi-bench: frame costs of the Tarvix Rezodi plug-in per style, Custom
// mode and resolution, against a passthrough copy and a textbook one-pass
// dither drawn in the same context. The library is loaded and driven only
// through plugMain, on a headless OpenGL 4.1 core context.
#include "bench/Cases.h"
#include "bench/Measure.h"
#include "bench/PixelCheck.h"
#include "bench/Report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace {

constexpr int kBadCommand = 2;
// Animated looks repeat exactly from run to run with a fixed time step.
constexpr const char* kFixedStep = "0.016666666666666666";

const char* const kUsage =
    "usage: rezodi-bench [options]\n"
    "  --resolutions LIST  720p, 1080p, 4k or WxH, comma-separated (default 720p,1080p,4k)\n"
    "  --cases LIST        cases whose name or group contains one of these words\n"
    "                      (style, mode, combined, resolution; baselines always run)\n"
    "  --frames N          measured frames per case and resolution (default 30)\n"
    "  --warmup N          frames before the first measured one (default 5)\n"
    "  --rounds N          passes over all cases and resolutions the frames are split into (default 3)\n"
    "  --quick             10 frames, 3 warm-up, 2 rounds, 1080p only unless --resolutions says otherwise\n"
    "  --set NAME=VALUE    a control value added to every effect case (repeatable)\n"
    "  --no-count          skip counting GL calls\n"
    "  --report FILE       write the Markdown report\n"
    "  --chart-image PATH  picture linked from the report (relative to it)\n"
    "  --notes FILE        Markdown appended to the report\n"
    "  --chart-data FILE   write the 1080p medians for the chart\n"
    "  --pixels-out DIR    no timing: record the output of many looks, bit for bit\n"
    "  --pixels-ref DIR    no timing: compare the output with such a record\n"
    "  --plugin PATH       the library to load (default: the one built beside this tool)\n"
    "  --against PATH      another build of the library, measured in the same rounds\n"
    "  --list              print the cases and stop\n"
    "  -v, --verbose       progress per case\n";

bool parseCount(const char* text, int& value, int min) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!end || *end || v < min || v > 100000) return false;
    value = static_cast<int>(v);
    return true;
}

bool parseSetting(const std::string& text, bench::Settings& out) {
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    char* end = nullptr;
    const float value = std::strtof(text.c_str() + eq + 1, &end);
    if (!end || *end) return false;
    out.emplace_back(text.substr(0, eq), value);
    return true;
}

bool parseResolutions(const std::string& list, std::vector<bench::Resolution>& out) {
    out.clear();
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (item == "720p") out.push_back({1280, 720});
        else if (item == "1080p") out.push_back({1920, 1080});
        else if (item == "4k" || item == "4K" || item == "2160p") out.push_back({3840, 2160});
        else {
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

}  // namespace

int main(int argc, char** argv) {
    bench::MeasureOptions options;
    options.pluginPath = REZODI_DEFAULT_PLUGIN;
    options.resolutions = {{1280, 720}, {1920, 1080}, {3840, 2160}};
    std::string filters, report, chartImage, notes, chartData, pixelsOut, pixelsRef;
    bool quick = false, resolutionsGiven = false, list = false;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&](const char*& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        const char* v = nullptr;
        bool ok = true;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--resolutions") {
            ok = value(v) && parseResolutions(v, options.resolutions);
            resolutionsGiven = true;
        } else if (arg == "--cases") {
            ok = value(v) && (filters = v, true);
        } else if (arg == "--frames") {
            ok = value(v) && parseCount(v, options.frames, 1);
        } else if (arg == "--warmup") {
            ok = value(v) && parseCount(v, options.warmup, 1);
        } else if (arg == "--rounds") {
            ok = value(v) && parseCount(v, options.rounds, 1);
        } else if (arg == "--quick") {
            quick = true;
        } else if (arg == "--set") {
            ok = value(v) && parseSetting(v, options.extraSettings);
        } else if (arg == "--no-count") {
            options.countCalls = false;
        } else if (arg == "--report") {
            ok = value(v) && (report = v, true);
        } else if (arg == "--chart-image") {
            ok = value(v) && (chartImage = v, true);
        } else if (arg == "--notes") {
            ok = value(v) && (notes = v, true);
        } else if (arg == "--chart-data") {
            ok = value(v) && (chartData = v, true);
        } else if (arg == "--pixels-out") {
            ok = value(v) && (pixelsOut = v, true);
        } else if (arg == "--pixels-ref") {
            ok = value(v) && (pixelsRef = v, true);
        } else if (arg == "--plugin") {
            ok = value(v) && (options.pluginPath = v, true);
        } else if (arg == "--against") {
            ok = value(v) && (options.againstPath = v, true);
        } else if (arg == "--list") {
            list = true;
        } else if (arg == "-v" || arg == "--verbose") {
            options.verbose = true;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "rezodi-bench: bad argument \"%s\"\n%s", arg.c_str(), kUsage);
            return kBadCommand;
        }
    }
    if (quick) {
        options.frames = 10;
        options.warmup = 3;
        options.rounds = 2;
        if (!resolutionsGiven) options.resolutions = {{1920, 1080}};
    }

    setenv("TARVIX_FIXED_DT", kFixedStep, 1);  // read once, at the plug-in's first frame
    // First frames show the driver's full compile cost, as on a machine that
    // has never run the plug-in, unless the caller decides otherwise.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    if (!pixelsOut.empty() || !pixelsRef.empty()) return bench::pixelCheck(options.pluginPath, pixelsOut, pixelsRef, filters);

    if (list) {
        // The case names need the plug-in's option labels: measure nothing, list.
        bench::MeasureOptions none = options;
        none.resolutions.clear();
        none.countCalls = false;
        bench::BenchRun run;
        std::string error;
        if (!bench::measure(none, filters, run, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        for (const bench::Case& c : run.cases) std::printf("%-10s %s\n", bench::groupName(c.group), c.name.c_str());
        return 0;
    }

    bench::BenchRun run;
    std::string error;
    if (!bench::measure(options, filters, run, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    bench::printTables(stdout, run);
    if (!report.empty() && !bench::writeMarkdown(report, run, chartImage, notes, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (!chartData.empty() && !bench::writeChartData(chartData, run, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
