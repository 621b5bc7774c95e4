/*
 * Turns the numbers of a finished benchmark run into text: console tables, a Markdown page and a
 * tab-separated file for the chart. Everything is computed from BenchRun by position, because the
 * measurements of each size and the call counts lie in the order of run.cases and one index serves
 * all of them. Small builders each return a list of checks or figures, empty when the run lacks
 * what they need, and budgetChecks and boundFigures collect these for both the console and the
 * page. Checks carry a verdict, while figures are only shown beside their former limit. The page
 * is put together in memory and written to disk last.
 */
#include "bench/Report.h"

#include "bench/LiveReport.h"
#include "host/NumberText.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

namespace bench {

namespace {

// Of these three limits only this one decides a check. The other two are printed beside a figure
// as its former budget, so changing them alters the text and no verdict.
constexpr double kStylesOverCopy = 3.0;       // median over styles, in passthrough copies
constexpr double kPerMegapixelSpread = 1.25;  // largest over smallest cost per megapixel
constexpr double kResolution600 = 1.3;        // "Resolution" 600 over 150

bool isEffect(const Case& c) { return c.group != Group::Baseline; }
bool isLook(const Case& c) { return c.group == Group::Style || c.group == Group::Mode; }

// The index found also fits byCase of every ResolutionRun. It is -1 when the run has no such
// baseline, so callers test the sign before casting to size_t; the cast would turn -1 into a huge
// index.
int findBaseline(const BenchRun& run, Baseline which) {
    for (std::size_t i = 0; i < run.cases.size(); ++i)
        if (run.cases[i].group == Group::Baseline && run.cases[i].baseline == which) return static_cast<int>(i);
    return -1;
}

// Points into run.runs, so the result holds only while that vector is left alone. Null means that
// this exact size was not measured, and callers then drop what depends on it.
const ResolutionRun* findRun(const BenchRun& run, int width, int height) {
    for (const ResolutionRun& r : run.runs)
        if (r.size.width == width && r.size.height == height) return &r;
    return nullptr;
}

// A median of per-case medians, in which each style counts once whatever it costs. Callers ask
// hasStyles first, so that median is not handed an empty list.
double medianOverStyles(const BenchRun& run, const ResolutionRun& r) {
    std::vector<double> values;
    for (std::size_t i = 0; i < run.cases.size(); ++i)
        if (run.cases[i].group == Group::Style) values.push_back(r.byCase[i].medianMs);
    return median(values);
}

bool hasStyles(const BenchRun& run) {
    return std::any_of(run.cases.begin(), run.cases.end(), [](const Case& c) { return c.group == Group::Style; });
}

// An empty cell stands for "not counted", which keeps it apart from a real count of 0. The number
// is that of the last counted frame, hence the mark when the frames did not agree.
std::string callsText(const BenchRun& run, std::size_t i) {
    if (i >= run.calls.size() || !run.calls[i].counted) return "";
    const CallCount& c = run.calls[i];
    return std::to_string(c.perFrame) + (c.fixed ? "" : " (varies)");
}

// Cells already formatted, shared by the console and the Markdown table so that both show the same
// rounding. The copy and textbook cells stay empty when that baseline is not in the run.
struct Row {
    std::string name, median, p90, perMp, copy, textbook, cpu, calls, work;
};

// Gives one row per case in the order of run.cases, without skipping any; callers rely on this
// when they use the row number to index byCase and run.cases.
std::vector<Row> rows(const BenchRun& run, const ResolutionRun& r) {
    const int copy = findBaseline(run, Baseline::PassthroughCopy);
    const int textbook = findBaseline(run, Baseline::TextbookDither);
    std::vector<Row> out;
    for (std::size_t i = 0; i < run.cases.size(); ++i) {
        const Measurement& m = r.byCase[i];
        Row row;
        row.name = run.cases[i].name;
        row.median = fmt("%.2f", m.medianMs);
        row.p90 = fmt("%.2f", m.p90Ms);
        // Worked from the unrounded median: 8.2944 ms at 1920x1080, which is 2.0736 megapixels,
        // gives 4.00.
        row.perMp = fmt("%.2f", m.medianMs / r.size.megapixels());
        // The passthrough copy is itself a case of the run, so its own row is divided by itself
        // and reads 1.00.
        if (copy >= 0) row.copy = fmt("%.2f", m.medianMs / r.byCase[static_cast<std::size_t>(copy)].medianMs);
        if (textbook >= 0)
            row.textbook = fmt("%.2f", m.medianMs / r.byCase[static_cast<std::size_t>(textbook)].medianMs);
        row.cpu = fmt("%.0f", m.cpuMedianUs);
        row.work = fmt("%.1f", m.workMedianMs);
        row.calls = callsText(run, i);
        out.push_back(row);
    }
    return out;
}

}  // namespace

// Reads the number of decimals out of the format and leaves the formatting to numtext::fixed. For
// "%.2f" the text between "%." and "f" is "2", so 3.14159 comes out with two decimals.
std::string fmt(const char* format, double value) {
    // "%.<n>f" only, the one kind the reports use.
    int decimals = -1;
    // A null format becomes an empty view, which fails the length test below and is treated like
    // any other unsupported format.
    const std::string_view f(format ? format : "");
    if (f.size() >= 4 && f.substr(0, 2) == "%." && f.back() == 'f') {
        const auto r = std::from_chars(f.data() + 2, f.data() + f.size() - 1, decimals);
        // The digits must reach right up to the "f". With "%.2lf" the parse stops at the "l", so
        // the format is refused although a 2 was read.
        if (r.ec != std::errc() || r.ptr != f.data() + f.size() - 1) decimals = -1;
    }
    assert(decimals >= 0 && "fmt takes a \"%.<n>f\" format");
    // With assertions compiled out, an unsupported format still yields a number, with six decimals
    // as printf's plain "%f" would give.
    return numtext::fixed(value, decimals < 0 ? 6 : decimals);
}

namespace {

// Compares each style and mode case with the textbook median at this size and names the dearest. A
// case equal to the limit counts as within. With a limit of 4.00 ms and looks at 3, 4 and 5 ms the
// text says 2 of 3 within, dearest 1.25x, and the check is missed. Without any look in the run
// there is no check at all.
std::vector<BudgetCheck> textbookCheck(const BenchRun& run, const ResolutionRun& hd, std::size_t textbook) {
    const double limit = hd.byCase[textbook].medianMs;
    int worst = -1, over = 0, looks = 0;
    for (std::size_t i = 0; i < run.cases.size(); ++i) {
        if (!isLook(run.cases[i])) continue;
        ++looks;
        const double ms = hd.byCase[i].medianMs;
        if (ms > limit) ++over;
        // The strict comparison keeps the earlier case on a tie, and worst < 0 takes the first
        // look, before there is anything to compare with.
        if (worst < 0 || ms > hd.byCase[static_cast<std::size_t>(worst)].medianMs) worst = static_cast<int>(i);
    }
    if (worst < 0) return {};
    const double ms = hd.byCase[static_cast<std::size_t>(worst)].medianMs;
    return {{"1920x1080: every style and Custom mode at most the textbook dither (" + fmt("%.2f", limit) +
                 " ms): " + std::to_string(looks - over) + " of " + std::to_string(looks) + " within; dearest \"" +
                 run.cases[static_cast<std::size_t>(worst)].name + "\" " + fmt("%.2f", ms) + " ms = " +
                 fmt("%.2f", ms / limit) + "x",
             over == 0}};
}

// The verdict uses the unrounded ratio, so 3.001 is printed as "3.00x" and still misses the limit,
// while exactly 3 meets it.
BudgetCheck copyCheck(const BenchRun& run, const ResolutionRun& hd, std::size_t copy) {
    const double styles = medianOverStyles(run, hd);
    const double ratio = styles / hd.byCase[copy].medianMs;
    return {"1920x1080: median over styles " + fmt("%.2f", styles) + " ms = " + fmt("%.2f", ratio) +
                "x the passthrough copy (at most " + fmt("%.1f", kStylesOverCopy) + "x)",
            ratio <= kStylesOverCopy};
}

// Folds the counts of all cases into one check: a single case with a varying count, or a single
// uniform-location query in any counted frame, misses it. Cases that were not counted have no say,
// and if none was counted the check is left out instead of passing.
std::vector<BudgetCheck> callsCheck(const BenchRun& run) {
    bool counted = false, fixed = true;
    long lookups = 0;
    for (const CallCount& c : run.calls) {
        if (!c.counted) continue;
        counted = true;
        fixed = fixed && c.fixed;
        lookups += c.uniformLookups;
    }
    if (!counted) return {};
    return {{std::string("steady frames: GL calls per frame ") + (fixed ? "fixed" : "NOT fixed") +
                 ", uniform-location queries " + std::to_string(lookups),
             fixed && lookups == 0}};
}

// Largest over smallest cost per megapixel of `ms` at the given sizes.
template <class Ms>
double perMegapixelSpread(const std::vector<const ResolutionRun*>& sizes, Ms ms) {
    // The starting values lie outside any real cost, so the first size replaces both. Costs of
    // 2.0, 2.0 and 1.6 ms per megapixel give 2.0 / 1.6 = 1.25; perfect scaling with the output
    // gives 1. The pointers must not be null, which boundFigures checks beforehand.
    double lo = 1e30, hi = 0.0;
    for (const ResolutionRun* r : sizes) {
        const double perMp = ms(*r) / r->size.megapixels();
        lo = std::min(lo, perMp);
        hi = std::max(hi, perMp);
    }
    return hi / lo;
}

// Takes the spread of each case over the sizes and reports the widest one with its name, next to
// the spread of the median over styles. Baselines are left out, since the figure is about the
// effect.
std::vector<Figure> perMegapixelFigure(const BenchRun& run, const std::vector<const ResolutionRun*>& sizes) {
    double widest = 0.0;
    std::string widestName;
    for (std::size_t i = 0; i < run.cases.size(); ++i) {
        // The 600-row cases are about the grid, whose cost does not grow with the output.
        if (!isEffect(run.cases[i]) || run.cases[i].group == Group::Resolution) continue;
        const double spread = perMegapixelSpread(sizes, [&](const ResolutionRun& r) { return r.byCase[i].medianMs; });
        if (spread > widest) {
            widest = spread;
            widestName = run.cases[i].name;
        }
    }
    // The name is still empty when no case qualified, so no figure is made.
    if (widestName.empty()) return {};
    std::string styles;
    // A run filtered down to modes, for instance, has no styles; the text then starts directly
    // with the widest case.
    if (hasStyles(run))
        styles = "median over styles " +
                 fmt("%.2f", perMegapixelSpread(sizes, [&](const ResolutionRun& r) { return medianOverStyles(run, r); })) +
                 "x; ";
    return {{"cost per output megapixel at 720p, 1080p and 4K, largest over smallest (styles, modes and everything on)",
             styles + "widest case \"" + widestName + "\" " + fmt("%.2f", widest) + "x",
             "within 25 % (" + fmt("%.2f", kPerMegapixelSpread) + "x)"}};
}

std::vector<Figure> resolutionFigures(const BenchRun& run, const ResolutionRun& hd) {
    std::vector<Figure> figures;
    for (std::size_t i = 0; i < run.cases.size(); ++i) {
        const Case& c = run.cases[i];
        // comparedWith is an index into run.cases, and a negative value means that the case has no
        // partner to be divided by.
        if (c.group != Group::Resolution || c.comparedWith < 0) continue;
        const double base = hd.byCase[static_cast<std::size_t>(c.comparedWith)].medianMs;
        figures.push_back({"1920x1080: \"" + c.name + "\" over the same at 150",
                           fmt("%.2f", hd.byCase[i].medianMs / base) + "x",
                           "at most " + fmt("%.1f", kResolution600) + "x"});
    }
    return figures;
}

// Lets the builders return a list of zero or more entries, so the collecting functions need no
// special case for a builder with nothing to say.
template <class T>
void append(std::vector<T>& to, std::vector<T> from) {
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

// The timing checks need a 1920x1080 run and the baseline they divide by; the call check depends
// on neither. A check whose data is absent is dropped silently, so an empty result means that
// nothing could be judged, not that everything was met.
std::vector<BudgetCheck> budgetChecks(const BenchRun& run) {
    std::vector<BudgetCheck> checks;
    const int copy = findBaseline(run, Baseline::PassthroughCopy);
    const int textbook = findBaseline(run, Baseline::TextbookDither);
    if (const ResolutionRun* hd = findRun(run, 1920, 1080)) {
        if (textbook >= 0) append(checks, textbookCheck(run, *hd, static_cast<std::size_t>(textbook)));
        if (copy >= 0 && hasStyles(run)) checks.push_back(copyCheck(run, *hd, static_cast<std::size_t>(copy)));
    }
    append(checks, callsCheck(run));
    return checks;
}

std::vector<Figure> boundFigures(const BenchRun& run) {
    std::vector<Figure> figures;
    const ResolutionRun* hd = findRun(run, 1920, 1080);
    const std::vector<const ResolutionRun*> sizes = {findRun(run, 1280, 720), hd, findRun(run, 3840, 2160)};
    // The spread needs all three sizes, since one that was not measured is a null pointer here;
    // the "Resolution" figures below need 1920x1080 alone.
    if (sizes[0] && sizes[1] && sizes[2]) append(figures, perMegapixelFigure(run, sizes));
    if (hd) append(figures, resolutionFigures(run, *hd));
    return figures;
}

void printTables(std::FILE* out, const BenchRun& run) {
    std::fprintf(out, "rezodi-bench: %s; %s\n", run.renderer.c_str(), run.glVersion.c_str());
    std::fprintf(out, "  %s, %d CPUs; %s; %d frames per case after %d warm-up, in %d rounds\n",
                 run.cpuModel.c_str(), run.cpus, run.date.c_str(), run.options.frames, run.options.warmup,
                 run.options.rounds);
    for (const ResolutionRun& r : run.runs) {
        std::fprintf(out, "\n%dx%d  (instantiate with GL initialisation: %.1f ms)\n", r.size.width, r.size.height,
                     r.instantiateMs);
        std::fprintf(out, "  %-36s %9s %9s %8s %7s %9s %8s %9s %9s %9s\n", "case", "median ms", "p90 ms", "ms/MP",
                     "x copy", "x textbk", "CPU us", "GL calls", "1st ms", "work ms");
        // Row holds no first-frame time, so the loop fetches it from byCase with the same index.
        const std::vector<Row> table = rows(run, r);
        for (std::size_t i = 0; i < table.size(); ++i) {
            const Row& row = table[i];
            std::fprintf(out, "  %-36s %9s %9s %8s %7s %9s %8s %9s %9.1f %9s\n", row.name.c_str(),
                         row.median.c_str(), row.p90.c_str(), row.perMp.c_str(), row.copy.c_str(),
                         row.textbook.c_str(), row.cpu.c_str(), row.calls.c_str(), r.byCase[i].firstFrameMs,
                         row.work.c_str());
        }
    }
    // A second pass, so that the comparisons follow all the main tables. Sizes without
    // measurements of a second build are skipped.
    for (const ResolutionRun& r : run.runs) {
        if (r.againstByCase.empty()) continue;
        std::fprintf(out, "\n%dx%d  this build against %s (instantiate %.1f ms against %.1f ms)\n", r.size.width,
                     r.size.height, run.options.againstPath.c_str(), r.instantiateMs, r.againstInstantiateMs);
        std::fprintf(out, "  %-36s %9s %9s %7s %9s %9s %7s %9s %9s\n", "case", "this ms", "other ms", "ratio",
                     "this work", "other wk", "ratio", "this 1st", "other 1st");
        std::vector<double> ratios, workRatios;
        for (std::size_t i = 0; i < run.cases.size(); ++i) {
            // The second build has no baseline measurements, yet againstByCase is still indexed by
            // the position in run.cases. It must therefore be as long as the list of cases, not
            // packed down to the effect cases.
            if (run.cases[i].group == Group::Baseline) continue;
            const Measurement& a = r.byCase[i];
            const Measurement& b = r.againstByCase[i];
            // This build over the other: 9 ms against 10 ms gives 0.900, so a value below 1 means
            // that this build took less time.
            ratios.push_back(a.medianMs / b.medianMs);
            workRatios.push_back(a.workMedianMs / b.workMedianMs);
            std::fprintf(out, "  %-36s %9.2f %9.2f %7.3f %9.2f %9.2f %7.3f %9.1f %9.1f\n", run.cases[i].name.c_str(),
                         a.medianMs, b.medianMs, ratios.back(), a.workMedianMs, b.workMedianMs, workRatios.back(),
                         a.firstFrameMs, b.firstFrameMs);
        }
        // The median of the ratios, not a ratio of summed times, so a few expensive cases do not
        // outweigh the many cheap ones.
        std::fprintf(out, "  median ratio: frame time %.3f, work %.3f\n", median(ratios), median(workRatios));
    }
    const std::vector<BudgetCheck> checks = budgetChecks(run);
    if (!checks.empty()) std::fprintf(out, "\nbudget\n");
    for (const BudgetCheck& c : checks) std::fprintf(out, "  [%s] %s\n", c.met ? "met" : "MISSED", c.text.c_str());
    for (const Figure& f : boundFigures(run))
        std::fprintf(out, "  [figure] %s: %s (formerly %s)\n", f.what.c_str(), f.measured.c_str(), f.formerBudget.c_str());
    std::fprintf(out, "\n%.0f s in all\n", run.totalSeconds);
}

namespace {

void title(std::ostringstream& md) {
    md << "# Performance\n\n"
       << "<!-- Written by `make bench` (bench/, rezodi-bench): edit bench/PERFORMANCE-notes.md or the "
          "benchmark, not this file. -->\n\n";
}

// Who measured, when and on what: the opening lines of either kind of run.
template <class Run>
void measuredBy(std::ostringstream& md, const char* command, const Run& run) {
    // A template because BenchRun and LiveRun are separate types; it uses just the date, renderer,
    // version and CPU members that both have under the same names.
    md << "Measured " << run.date << " by `" << command << "`, a host of ours that loads the built "
       << "`TarvixRezodi.so` through `plugMain` only, on a headless OpenGL 4.1 core context.\n\n"
       << "- Renderer: " << run.renderer << "; " << run.glVersion << "\n"
       << "- CPU: " << run.cpuModel << ", " << run.cpus << " cores (llvmpipe renders on all of them)\n";
}

void steadyHeader(std::ostringstream& md, const BenchRun& run, const std::string& chartImage) {
    measuredBy(md, "rezodi-bench", run);
    // The later warm-up comes from laterWarmup, which keeps it between 1 and 3: a warm-up of 5
    // frames is reported with 3 more before each later round.
    md << "- Per case and resolution: " << run.options.frames << " measured frames after " << run.options.warmup
       << " warm-up frames (and " << laterWarmup(run.options) << " more before each later round), taken in "
       << run.options.rounds
       << " rounds, each over all cases at every resolution, so that a busy spell of the machine falls on every case and size alike. A frame is "
          "timed from the frame call to the end of `glFinish`. \"CPU ms, all threads\" is the CPU time the "
          "whole process (llvmpipe's threads included) spent on the frame: the work, which other load on the "
          "machine hardly changes; \"CPU us in frame call\" is the host thread's own time inside the frame call. "
          "Timings on a shared machine wander by some per cent between runs; the ratios to the two baselines, "
          "measured in the same run, are steadier than the milliseconds.\n"
       << "- Input: a picture of the output's size (RGBA8, linear filtering), output into an RGBA8 framebuffer; "
          "every parameter at its default except those the case names.\n";
    // The size is taken from the run, but "three steady frames" is fixed text and has to be
    // changed together with the counting.
    if (!run.calls.empty())
        md << "- GL calls per frame: counted on the same code linked into the benchmark, through its "
              "entry-point table, over three steady frames at "
           << run.countedAt.width << "x" << run.countedAt.height << " (the count does not depend on the size).\n";
    md << "\n";
    if (!chartImage.empty())
        md << "![Median frame time per style at 1920x1080, against the passthrough copy and the textbook dither]("
           << chartImage << ")\n\n";
}

void liveHeader(std::ostringstream& md, const LiveRun& run) {
    measuredBy(md, "rezodi-bench --live", run);
    md << "\n";
}

// Either pointer may be null. Checks of the steady run come before those of the live run, and the
// heading is left out when neither gives any.
void budgetSection(std::ostringstream& md, const BenchRun* steady, const LiveRun* live) {
    std::vector<BudgetCheck> checks;
    if (steady) append(checks, budgetChecks(*steady));
    if (live) append(checks, liveChecks(*live));
    if (checks.empty()) return;
    md << "## Budget\n\n";
    for (const BudgetCheck& c : checks) md << "- " << (c.met ? "met" : "**missed**") << ": " << c.text << "\n";
    md << "\n";
}

void figuresSection(std::ostringstream& md, const BenchRun& run) {
    const std::vector<Figure> figures = boundFigures(run);
    if (figures.empty()) return;
    md << "## Figures bound by the cell average\n\n"
       << "Measured and published, no longer held to a budget: the average of nine input taps per grid cell "
          "sets them, and no faithful change of the cell pass gets within the former bounds (see the notes "
          "below).\n\n"
       << "| figure | measured | former budget |\n|---|---|---|\n";
    for (const Figure& f : figures) md << "| " << f.what << " | " << f.measured << " | " << f.formerBudget << " |\n";
    md << "\n";
}

void steadyTables(std::ostringstream& md, const BenchRun& run) {
    // The column order is written out twice, in the header and in the row below, and must stay the
    // same in both. "Median of five" is fixed text, not read from the run.
    for (const ResolutionRun& r : run.runs) {
        md << "## " << r.size.width << " x " << r.size.height << "\n\n"
           << "Instantiation with the effect's GL initialisation: " << fmt("%.1f", r.instantiateMs)
           << " ms (median of five).\n\n"
           << "| case | median ms | p90 ms | ms per MP | x copy | x textbook | CPU ms, all threads | CPU us in "
              "frame call | GL calls | first frame ms |\n"
           << "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n";
        const std::vector<Row> table = rows(run, r);
        for (std::size_t i = 0; i < table.size(); ++i) {
            const Row& row = table[i];
            // Asterisks set the baselines in italics, to tell them from the effect's own cases.
            const bool baseline = run.cases[i].group == Group::Baseline;
            md << "| " << (baseline ? "*" + row.name + "*" : row.name) << " | " << row.median << " | " << row.p90
               << " | " << row.perMp << " | " << row.copy << " | " << row.textbook << " | " << row.work << " | "
               << row.cpu << " | " << row.calls << " | " << fmt("%.1f", r.byCase[i].firstFrameMs) << " |\n";
        }
        md << "\n";
    }
    md << "\"First frame\" is the first frame of a case in the run, drawn right after the previous case: it "
          "includes building the main program for a look not drawn before, the compilation that the driver does "
          "on a program's first draw, and the re-creation of render targets when the grid changes"
       << (run.shaderCacheOff ? " (the driver's shader cache was off)" : "") << ".\n\n";

    // One breakdown shows where the calls go.
    for (std::size_t i = 0; i < run.calls.size(); ++i) {
        // Each counted case of the Combined group gets its own sentence; calls and cases share the
        // index.
        if (run.cases[i].group != Group::Combined || !run.calls[i].counted) continue;
        md << "GL calls of one \"" << run.cases[i].name << "\" frame: ";
        const auto& list = run.calls[i].byFunction;
        for (std::size_t k = 0; k < list.size(); ++k)
            md << (k ? ", " : "") << "`" << list[k].first << "` " << list[k].second;
        md << ".\n\n";
    }

    // The listings are fetched from baselineSource when the page is written, and appear even if a
    // filter left the baselines out of the run.
    md << "## Baselines\n\nDrawn by the benchmark itself with the full-screen triangle, from the same input "
          "into the same framebuffer. The textbook dither uses the grid of the default \"Resolution\" (150 "
          "rows, square cells).\n\n"
       << "```glsl\n// passthrough copy\n" << baselineSource(Baseline::PassthroughCopy) << "```\n\n"
       << "```glsl\n// textbook dither\n" << baselineSource(Baseline::TextbookDither) << "```\n";

}

}  // namespace

// Either part may be absent. The order of the calls is the order of the sections on the page, with
// the notes at the end.
bool writeMarkdown(const std::string& path, const ReportParts& parts, std::string& error) {
    std::ostringstream md;
    title(md);
    // One page has one "Measured" header: with both parts present the steady run supplies it, and
    // the live run adds its checks and its own section.
    if (parts.steady) steadyHeader(md, *parts.steady, parts.chartImage);
    else if (parts.live) liveHeader(md, *parts.live);
    budgetSection(md, parts.steady, parts.live);
    if (parts.steady) figuresSection(md, *parts.steady);
    if (parts.live) writeLiveMarkdown(md, *parts.live, parts.liveChartImage);
    if (parts.steady) steadyTables(md, *parts.steady);

    // Read before the output file is opened, so unreadable notes leave an existing page as it was.
    if (!parts.notesPath.empty()) {
        std::ifstream notes(parts.notesPath);
        if (!notes) {
            error = "rezodi-bench: cannot read " + parts.notesPath;
            return false;
        }
        // Must stay the last thing put into md: an empty notes file sets the stream's fail bit,
        // after which further output would be dropped. What is already there still comes out
        // through md.str().
        md << "\n" << notes.rdbuf();
    }

    // Binary mode keeps the line ends as written on every platform. If opening fails, the write
    // below does nothing and the stream stays failed, so the one test after it covers both.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << md.str();
    if (!file) {
        error = "rezodi-bench: cannot write " + path;
        return false;
    }
    return true;
}

// Writes one line per case: name, median at 1920x1080 and kind, separated by tabs. The size is
// looked up before the file is opened, so a run without it leaves an older file untouched.
bool writeChartData(const std::string& path, const BenchRun& run, std::string& error) {
    const ResolutionRun* hd = findRun(run, 1920, 1080);
    if (!hd) {
        error = "rezodi-bench: the chart needs a 1920x1080 run";
        return false;
    }
    std::ofstream file(path, std::ios::trunc);
    for (std::size_t i = 0; i < run.cases.size(); ++i) {
        const Case& c = run.cases[i];
        int kind = -1;
        // The kinds are 0 for the passthrough copy, 1 for any other baseline, 2 for styles and 3
        // for modes. They are a contract with whatever reads the file, so they must not be
        // renumbered here alone.
        if (c.group == Group::Baseline) kind = c.baseline == Baseline::PassthroughCopy ? 0 : 1;
        if (c.group == Group::Style) kind = 2;
        if (c.group == Group::Mode) kind = 3;
        // Cases of the remaining groups, such as Resolution and Combined, keep -1 and are not
        // charted.
        if (kind < 0) continue;
        file << c.name << "\t" << fmt("%.3f", hd->byCase[i].medianMs) << "\t" << kind << "\n";
    }
    if (!file) {
        error = "rezodi-bench: cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace bench
