/*
 * Turns the timed frames of a live run into figures, met-or-missed checks, a console listing, a
 * Markdown section and chart data. liveFigures() is the centre: it splits a scenario's frames into
 * runs of one look and sorts each run into a first visit or a return, and the checks and tables
 * mostly read its result. The same functions serve wall time and CPU time, the latter by being
 * given workView(s). Scenarios must come with one held time per look and valid look indices, as
 * measureLive() leaves them; they are looked up by letter, or paired with the other build's by
 * position.
 */
#include "bench/LiveReport.h"

#include <algorithm>
#include <fstream>

namespace bench {

namespace {

// The limits are compared with unrounded ratios, while the texts print two decimals: a return at
// 1.504 shows as 1.50x and is still missed.
constexpr double kReturnOverHeld = 1.5;   // the first frame back to a look held before
constexpr double kStallOverHeld = 2.0;    // no return frame beyond this
constexpr double kSweepOverHeld = 3.0;    // any frame of the "Mode" sweep
constexpr double kLayersOverOne = 1.5;    // four layers' switch cost over one instance's, and the dearest first visit's
constexpr double kJoinOverHeld = 1.5;     // a second instance's first frame
constexpr double kStylesOverOlder = 1.0;  // one instance's switch cost per change over the other build's
constexpr double kFreshOverOlder = 1.0;   // a fresh process's first instance: its first frames over the other build's

// Pairs one frame with the held time of the look it drew, the basis of the ratios in this report.
// Neither `frame` nor the look index is checked here, so both must be in range.
LiveVisit visit(const LiveScenario& s, std::size_t frame) {
    const int look = s.frameLook[frame];
    return {static_cast<int>(frame), look, s.frameMs[frame], s.heldMs[static_cast<std::size_t>(look)]};
}

// The visit with the largest ratio to its held time (frame -1 when none).
LiveVisit worst(const std::vector<LiveVisit>& visits) {
    // The strict comparison keeps the earliest of equal ratios. With no visits the result keeps
    // its negative frame, the mark that lookOf() and ratioText() turn into empty text.
    LiveVisit w;
    for (const LiveVisit& v : visits)
        if (w.frame < 0 || v.ratio() > w.ratio()) w = v;
    return w;
}

int countOver(const std::vector<LiveVisit>& visits, double ratio) {
    // Strictly above: with a limit of 2.0, a frame at exactly twice its held time is not counted.
    return static_cast<int>(std::count_if(visits.begin(), visits.end(), [&](const LiveVisit& v) { return v.ratio() > ratio; }));
}

// Returns null for a scenario that was not measured, and for every letter when there is no other
// build. The pointer reaches into `list`, so it holds only while that list is unchanged.
const LiveScenario* find(const std::vector<LiveScenario>& list, char id) {
    for (const LiveScenario& s : list)
        if (s.id == id) return &s;
    return nullptr;
}

std::string lookOf(const LiveScenario& s, const LiveVisit& v) {
    return v.frame < 0 ? "" : s.looks[static_cast<std::size_t>(v.look)];
}

std::string ratioText(const LiveVisit& v) { return v.frame < 0 ? "" : fmt("%.2f", v.ratio()); }

std::string scenarioName(const LiveScenario& s) { return "(" + std::string(1, s.id) + ") " + s.title; }

std::string sizeText(const LiveRun& run) {
    return std::to_string(run.options.size.width) + "x" + std::to_string(run.options.size.height);
}

// The worst return to a look held before, over all scenarios.
struct HeldReturns {
    LiveVisit worst;
    std::string where;
    std::size_t count = 0;
    int over = 0;  // beyond kStallOverHeld
};

HeldReturns heldReturns(const std::vector<LiveScenario>& scenarios, bool work) {
    HeldReturns h;
    for (const LiveScenario& s : scenarios) {
        for (const LiveVisit& v : liveFigures(work ? workView(s) : s).heldReturns) {
            // Counted before the comparison below, whose `continue` skips the rest for a visit
            // that is not a new worst.
            ++h.count;
            if (v.ratio() > kStallOverHeld) ++h.over;
            if (h.worst.frame >= 0 && v.ratio() <= h.worst.ratio()) continue;
            h.worst = v;
            // The scenario's letter is kept with the look, since the same style may return in (a)
            // and in (c).
            h.where = "\"" + lookOf(s, v) + "\" in (" + std::string(1, s.id) + ")";
        }
    }
    return h;
}

// The same figure in CPU time of all threads, which tells a stall of the
// plug-in from a busy spell of the machine.
std::string inWork(double ratio) { return " (in CPU time of all threads " + fmt("%.2f", ratio) + "x)"; }

// The verdict rests on the wall times; the CPU figure is added for the reader and may come from
// another frame, as its worst is searched for separately. Example: a worst return of 1.62x with
// none over 2x is missed on the first condition alone.
BudgetCheck returnsCheck(const LiveRun& run) {
    const HeldReturns h = heldReturns(run.scenarios, false);
    const LiveVisit& w = h.worst;
    return {sizeText(run) + ": returning to a look held before (the first frame back to a look an earlier segment drew for " +
                std::to_string(kHeldRun) + " frames or more): worst " + fmt("%.2f", w.ratio()) + "x its held time (" +
                h.where + ", " + fmt("%.1f", w.ms) + " ms against " + fmt("%.1f", w.heldMs) + " ms)" +
                inWork(heldReturns(run.scenarios, true).worst.ratio()) + "; " + std::to_string(h.over) + " of " +
                std::to_string(h.count) + " such frames over " + fmt("%.0f", kStallOverHeld) + "x (at most " +
                fmt("%.1f", kReturnOverHeld) + "x, none over " + fmt("%.0f", kStallOverHeld) + "x)",
            w.ratio() <= kReturnOverHeld && h.over == 0};
}

BudgetCheck sweepCheck(const LiveRun& run, const LiveScenario& sweep) {
    const LiveVisit w = liveFigures(sweep).worstFrame;
    // The sweep draws one frame per look, so frame / looks gives the round: with 10 modes, frame
    // 23 lies in round 23 / 10 + 1 = 3. The test for 0 below guards that division.
    const int perRound = static_cast<int>(sweep.looks.size());
    return {sizeText(run) + ": the \"Mode\" sweep (b), one frame per look, first round included: worst frame " +
                fmt("%.2f", w.ratio()) + "x its held time (\"" + lookOf(sweep, w) + "\" in round " +
                std::to_string(perRound > 0 ? w.frame / perRound + 1 : 1) + ", " + fmt("%.1f", w.ms) +
                " ms against " + fmt("%.1f", w.heldMs) + " ms)" + inWork(liveFigures(workView(sweep)).worstFrame.ratio()) +
                " (at most " + fmt("%.0f", kSweepOverHeld) + "x)",
            w.ratio() <= kSweepOverHeld};
}

BudgetCheck layersCheck(const LiveRun& run, const LiveScenario& one, const LiveScenario& layers) {
    // Without a positive cost to divide by, the ratio is given as 0. That 0 would pass the limit,
    // so the verdict below also demands a positive cost of (a).
    const auto over = [](const LiveFigures& four, const LiveFigures& single) {
        return single.switchCostMs > 0.0 ? four.switchCostMs / single.switchCostMs : 0.0;
    };
    const LiveFigures a = liveFigures(one), d = liveFigures(layers);
    // Example: 400 ms for one instance and 560 ms for the layers give 1.40x, met; 640 ms give
    // 1.60x, missed. Both sides sum first visits alone, so the later rounds of (a) do not enter.
    const double ratio = over(d, a);
    return {sizeText(run) + ": " + std::to_string(layers.instances) +
                " layers switched to a new style together (d): switch cost " + fmt("%.0f", d.switchCostMs) +
                " ms over " + std::to_string(d.firstVisits.size()) + " styles = " + fmt("%.2f", ratio) +
                "x one instance's " + fmt("%.0f", a.switchCostMs) + " ms over the same styles in (a)" +
                inWork(over(liveFigures(workView(layers)), liveFigures(workView(one)))) + " (at most " +
                fmt("%.1f", kLayersOverOne) + "x)",
            a.switchCostMs > 0.0 && ratio <= kLayersOverOne};
}

// The first visit of (a) that cost most, against the same look's first
// visit by the layers of (d): one build for all of them.
BudgetCheck layersFirstVisitCheck(const LiveRun& run, const LiveScenario& one, const LiveScenario& layers) {
    const LiveVisit a = worst(liveFigures(one).firstVisits);
    const std::string name = lookOf(one, a);
    // Matched by name, not by frame number, so the two scenarios need not agree in order. If no
    // visit of the layers has that name, d.frame stays negative, the ratio is 0 and the check is
    // missed.
    LiveVisit d;
    for (const LiveVisit& v : liveFigures(layers).firstVisits)
        if (lookOf(layers, v) == name) d = v;
    const double ratio = a.ms > 0.0 && d.frame >= 0 ? d.ms / a.ms : 0.0;
    return {sizeText(run) + ": the dearest first visit of one instance in (a), \"" + name + "\" " +
                fmt("%.1f", a.ms) + " ms, by " + std::to_string(layers.instances) + " layers together (d): " +
                fmt("%.1f", d.ms) + " ms = " + fmt("%.2f", ratio) + "x (at most " + fmt("%.1f", kLayersOverOne) +
                "x)",
            d.frame >= 0 && ratio <= kLayersOverOne};
}

BudgetCheck joinCheck(const LiveRun& run, const LiveScenario& joining) {
    // The lead-in is not recorded, so frame 0 is the first frame the joining instance drew.
    const LiveVisit first = visit(joining, 0);
    return {sizeText(run) + ": a second instance's first frame in a context (e): " + fmt("%.1f", first.ms) +
                " ms against its held " + fmt("%.1f", first.heldMs) + " ms = " + fmt("%.2f", first.ratio()) + "x" +
                inWork(visit(workView(joining), 0).ratio()) + " (at most " + fmt("%.1f", kJoinOverHeld) + "x)",
            first.ratio() <= kJoinOverHeld};
}

// Per change of look: the first visits' switch cost over their count.
double perChange(const LiveFigures& f) {
    // A mean per change keeps two builds comparable when their style counts differ: 300 ms over 12
    // styles is 25 ms, the same as 250 ms over 10.
    return f.firstVisits.empty() ? 0.0 : f.switchCostMs / static_cast<double>(f.firstVisits.size());
}

BudgetCheck stylesCheck(const LiveRun& run, const LiveScenario& one, const LiveScenario& older) {
    // Each build's switch cost is taken over its own held times, so a build that is slower in
    // steady frames is not charged for that here.
    const double mine = perChange(liveFigures(one)), theirs = perChange(liveFigures(older));
    const double work = perChange(liveFigures(workView(one))), theirWork = perChange(liveFigures(workView(older)));
    // A limit of 1.0 means no dearer than the other build: 24 ms against 25 ms is 0.96x and met.
    // If the other build shows no positive cost there is nothing to compare with, and the check is
    // missed.
    const double ratio = theirs > 0.0 ? mine / theirs : 0.0;
    return {sizeText(run) + ": one instance through the styles (a): switch cost per change " + fmt("%.1f", mine) +
                " ms against " + fmt("%.1f", theirs) + " ms of the other build = " + fmt("%.2f", ratio) + "x" +
                inWork(theirWork > 0.0 ? work / theirWork : 0.0) + " (at most " + fmt("%.1f", kStylesOverOlder) +
                "x)",
            theirs > 0.0 && ratio <= kStylesOverOlder};
}

// The instantiate request and the frames of (f), as "a + b / c / ..." ms.
std::string firstFramesText(const LiveScenario& s) {
    // An instantiation of 20 ms and frames of 30, 8 and 8 ms read "20.0 + 30.0 / 8.0 / 8.0".
    std::string text = fmt("%.1f", s.instantiateMs) + " +";
    for (std::size_t f = 0; f < s.frameMs.size(); ++f) text += (f ? " / " : " ") + fmt("%.1f", s.frameMs[f]);
    return text;
}

BudgetCheck freshCheck(const LiveRun& run, const LiveScenario& fresh, const LiveScenario& older) {
    // Whole times are compared here, with no held time taken off, unlike the switch cost in
    // stylesCheck().
    const double mine = firstFramesMs(fresh), theirs = firstFramesMs(older);
    const double work = firstFramesMs(workView(fresh)), theirWork = firstFramesMs(workView(older));
    const double ratio = theirs > 0.0 ? mine / theirs : 0.0;
    return {sizeText(run) + ": a new instance in a fresh process (f, the median of " +
                std::to_string(kLiveFreshRuns) + " processes): its GL initialisation and first " +
                std::to_string(fresh.frameMs.size()) + " frames " + fmt("%.0f", mine) + " ms (" +
                firstFramesText(fresh) + ") against " + fmt("%.0f", theirs) + " ms (" + firstFramesText(older) +
                ") of the other build = " + fmt("%.2f", ratio) + "x" +
                inWork(theirWork > 0.0 ? work / theirWork : 0.0) + " (at most " + fmt("%.1f", kFreshOverOlder) +
                "x)",
            theirs > 0.0 && ratio <= kFreshOverOlder};
}

}  // namespace

LiveFigures liveFigures(const LiveScenario& s) {
    LiveFigures f;
    std::vector<int> longestRun(s.looks.size(), 0);  // of each look so far
    // For 8 frames of look 0, 8 of look 1 and 8 of look 0 again, the loop sees runs starting at 0,
    // 8 and 16: two first visits, then a return to a look whose longest earlier run is 8.
    for (std::size_t i = 0; i < s.frameMs.size();) {
        const int look = s.frameLook[i];
        // A run ends where the look changes, not where a plan's segment did, so neighbouring
        // segments of one look merge. Frame i matches itself, so `end` is at least i + 1 and the
        // outer loop moves on.
        std::size_t end = i;
        while (end < s.frameMs.size() && s.frameLook[end] == look) ++end;
        const LiveVisit first = visit(s, i);
        int& longest = longestRun[static_cast<std::size_t>(look)];
        // 0 means not drawn so far, since every run has at least one frame.
        if (longest == 0) {
            // A first visit is its whole segment: the plug-in may build the
            // look a few frames into it, and that frame belongs to the switch.
            LiveVisit dearest = first;
            for (std::size_t k = i; k < end; ++k) {
                const LiveVisit v = visit(s, k);
                f.switchCostMs += v.extraMs();
                // The frames of one look share a held time, so the largest ms is also the largest
                // ratio; of equal frames the earliest stays.
                if (v.ms > dearest.ms) dearest = v;
            }
            f.firstVisits.push_back(dearest);
        } else {
            f.returns.push_back(first);
            // A return whose look had only shorter runs before is listed among the returns but
            // stays out of the held ones.
            if (longest >= kHeldRun) f.heldReturns.push_back(first);
        }
        // Updated after the run has been classified, so a run is judged by the earlier ones and
        // not by its own length.
        longest = std::max(longest, static_cast<int>(end - i));
        i = end;
    }
    // A separate pass over all frames, since the worst one may lie in the middle of a return,
    // which the loop above looks at only by its first frame.
    for (std::size_t i = 0; i < s.frameMs.size(); ++i) {
        const LiveVisit v = visit(s, i);
        if (f.worstFrame.frame < 0 || v.ratio() > f.worstFrame.ratio()) f.worstFrame = v;
    }
    return f;
}

std::vector<BudgetCheck> liveChecks(const LiveRun& run) {
    // A check is added just when its scenarios are there, so a run without them gets no verdict on
    // it rather than a met one. Without a held return, returnsCheck() would have no worst visit to
    // report.
    std::vector<BudgetCheck> checks;
    const bool anyHeldReturn = std::any_of(run.scenarios.begin(), run.scenarios.end(),
                                           [](const LiveScenario& s) { return !liveFigures(s).heldReturns.empty(); });
    if (anyHeldReturn) checks.push_back(returnsCheck(run));
    if (const LiveScenario* sweep = find(run.scenarios, 'b')) checks.push_back(sweepCheck(run, *sweep));
    const LiveScenario* one = find(run.scenarios, 'a');
    const LiveScenario* layers = find(run.scenarios, 'd');
    if (one && layers) {
        checks.push_back(layersCheck(run, *one, *layers));
        checks.push_back(layersFirstVisitCheck(run, *one, *layers));
    }
    const LiveScenario* joining = find(run.scenarios, 'e');
    // joinCheck() reads frame 0, which must exist.
    if (joining && !joining->frameMs.empty()) checks.push_back(joinCheck(run, *joining));
    // Against the other build, where there is one.
    const LiveScenario* older = find(run.against, 'a');
    if (one && older) checks.push_back(stylesCheck(run, *one, *older));
    const LiveScenario* fresh = find(run.scenarios, 'f');
    // run.against is empty without another build; find() then gives null and both comparisons fall
    // away.
    const LiveScenario* olderFresh = find(run.against, 'f');
    if (fresh && olderFresh) checks.push_back(freshCheck(run, *fresh, *olderFresh));
    return checks;
}

void printLive(std::FILE* out, const LiveRun& run) {
    std::fprintf(out, "rezodi-bench --live: %s; %s; %s, shader cache %s\n", run.renderer.c_str(),
                 run.glVersion.c_str(), sizeText(run).c_str(), run.shaderCacheOff ? "off" : "on");
    // The column widths repeat those of the row format below, so the two must change together.
    std::fprintf(out, "  %-58s %7s %-26s %8s %6s %9s %-26s %6s %8s %7s\n", "scenario", "frames", "worst first visit",
                 "ms", "x held", "switch ms", "worst return", "x held", "over 2x", "worst x");
    for (const LiveScenario& s : run.scenarios) {
        const LiveFigures f = liveFigures(s);
        // A scenario without returns, such as (d) with its single round, leaves `back` without a
        // frame, and its look and ratio columns print blank.
        const LiveVisit first = worst(f.firstVisits), back = worst(f.returns);
        std::fprintf(out, "  %-58s %7zu %-26s %8.1f %6s %9.0f %-26s %6s %4d/%-3zu %7.2f\n", scenarioName(s).c_str(),
                     s.frameMs.size(), lookOf(s, first).c_str(), first.ms, ratioText(first).c_str(), f.switchCostMs,
                     lookOf(s, back).c_str(), ratioText(back).c_str(), countOver(f.returns, kStallOverHeld),
                     f.returns.size(), f.worstFrame.ratio());
    }
    // Paired by position, which holds because measureLive() adds to both lists in step; the size
    // tests stop at the shorter one.
    for (std::size_t i = 0; i < run.against.size() && i < run.scenarios.size(); ++i) {
        const LiveFigures a = liveFigures(run.scenarios[i]), b = liveFigures(run.against[i]);
        std::fprintf(out, "  against %s (%c): switch cost %.0f ms against %.0f ms (%.3f); worst frame %.2fx against %.2fx held\n",
                     run.options.againstPath.c_str(), run.scenarios[i].id, a.switchCostMs, b.switchCostMs,
                     b.switchCostMs > 0.0 ? a.switchCostMs / b.switchCostMs : 0.0, a.worstFrame.ratio(),
                     b.worstFrame.ratio());
    }
    if (const LiveScenario* fresh = find(run.scenarios, 'f')) {
        std::fprintf(out, "  (f) GL initialisation + first frames: %.0f ms (%s)\n", firstFramesMs(*fresh),
                     firstFramesText(*fresh).c_str());
        if (const LiveScenario* older = find(run.against, 'f'))
            std::fprintf(out, "  against %s (f): %.0f ms (%s)\n", run.options.againstPath.c_str(),
                         firstFramesMs(*older), firstFramesText(*older).c_str());
    }
    const std::vector<BudgetCheck> checks = liveChecks(run);
    if (!checks.empty()) std::fprintf(out, "\nbudget of switching looks\n");
    for (const BudgetCheck& c : checks) std::fprintf(out, "  [%s] %s\n", c.met ? "met" : "MISSED", c.text.c_str());
    std::fprintf(out, "\n%.0f s for the live scenarios\n", run.totalSeconds);
}

namespace {

void scenarioTable(std::ostream& md, const LiveRun& run) {
    md << "| scenario | frames | first visits: dearest | ms | x held | switch cost ms | returns: dearest | x held "
          "| returns over 2x | dearest frame, x held | the same in CPU time: dearest return | dearest frame |\n"
       << "|---|--:|---|--:|--:|--:|---|--:|--:|--:|--:|--:|\n";
    for (const LiveScenario& s : run.scenarios) {
        // `work` is computed afresh from the CPU times, so its dearest return or frame may be
        // another one than in the wall time columns.
        const LiveFigures f = liveFigures(s), work = liveFigures(workView(s));
        const LiveVisit first = worst(f.firstVisits), back = worst(f.returns);
        md << "| " << scenarioName(s) << " | " << s.frameMs.size() << " | " << lookOf(s, first) << " | "
           << fmt("%.1f", first.ms) << " | " << ratioText(first) << " | " << fmt("%.0f", f.switchCostMs) << " | "
           << lookOf(s, back) << " | " << ratioText(back) << " | "
           << (f.returns.empty() ? "" : std::to_string(countOver(f.returns, kStallOverHeld)) + " of " +
                                            std::to_string(f.returns.size()))
           << " | " << fmt("%.2f", f.worstFrame.ratio()) << " (\"" << lookOf(s, f.worstFrame) << "\") | "
           << ratioText(worst(work.returns)) << " | " << fmt("%.2f", work.worstFrame.ratio()) << " |\n";
    }
    md << "\n";
}

// Per look: the first visit with one instance ((a), and (b) for the modes)
// and, for the styles, with the layers of (d).
void firstVisitTable(std::ostream& md, const LiveRun& run) {
    const LiveScenario* layers = find(run.scenarios, 'd');
    const std::vector<LiveVisit> layerVisits = layers ? liveFigures(*layers).firstVisits : std::vector<LiveVisit>{};
    md << "| look | first visit ms | held ms | ratio |";
    if (layers) md << " " << layers->instances << " layers: first visit ms | held ms | ratio |";
    md << "\n|---|--:|--:|--:|" << (layers ? "--:|--:|--:|" : "") << "\n";
    for (char id : {'a', 'b'}) {
        const LiveScenario* s = find(run.scenarios, id);
        if (!s) continue;
        for (const LiveVisit& v : liveFigures(*s).firstVisits) {
            const std::string name = lookOf(*s, v);
            md << "| " << name << " | " << fmt("%.1f", v.ms) << " | " << fmt("%.1f", v.heldMs) << " | "
               << fmt("%.2f", v.ratio()) << " |";
            if (layers) {
                const auto match = std::find_if(layerVisits.begin(), layerVisits.end(),
                                                [&](const LiveVisit& l) { return lookOf(*layers, l) == name; });
                // Three empty cells keep the row as wide as the header when the layers did not
                // draw the look, as with the modes of (b).
                if (match == layerVisits.end()) md << " | | |";
                else md << " " << fmt("%.1f", match->ms) << " | " << fmt("%.1f", match->heldMs) << " | "
                        << fmt("%.2f", match->ratio()) << " |";
            }
            md << "\n";
        }
    }
    md << "\n";
}

// The fresh instance's instantiate request and frames, beside the other build's.
void firstFramesTable(std::ostream& md, const LiveRun& run) {
    const LiveScenario* fresh = find(run.scenarios, 'f');
    // Without scenario (f) the heading is left out along with the table.
    if (!fresh) return;
    const LiveScenario* older = find(run.against, 'f');
    md << "### A new instance's first frames\n\n"
       << "Scenario (f), in ms: the instantiate request (the effect's GL initialisation) and each frame, each to "
          "the end of `glFinish`, with the look's held time after them.\n\n"
       << "| build | instantiate |";
    // The columns follow this build's frame count; in row() a build with fewer frames gets empty
    // cells, and further frames are not shown.
    for (std::size_t f = 0; f < fresh->frameMs.size(); ++f) md << " frame " << f + 1 << " |";
    md << " sum | held |\n|---|--:|";
    for (std::size_t f = 0; f < fresh->frameMs.size(); ++f) md << "--:|";
    md << "--:|--:|\n";
    const auto row = [&](const char* name, const LiveScenario& s) {
        md << "| " << name << " | " << fmt("%.1f", s.instantiateMs) << " |";
        for (std::size_t f = 0; f < fresh->frameMs.size(); ++f)
            md << " " << (f < s.frameMs.size() ? fmt("%.1f", s.frameMs[f]) : "") << " |";
        md << " " << fmt("%.0f", firstFramesMs(s)) << " | " << (s.heldMs.empty() ? "" : fmt("%.1f", s.heldMs[0]))
           << " |\n";
    };
    row("this build", *fresh);
    if (older) row("other build", *older);
    md << "\n";
}

void againstTable(std::ostream& md, const LiveRun& run) {
    // The library's file name only: a report is published, its folder belongs to one machine.
    const std::string path = run.options.againstPath;
    // Without a slash find_last_of() returns npos, and npos + 1 wraps to 0, so the whole name is
    // printed; "/a/b/fx.so" gives "fx.so".
    md << "Against the build given by `--against` (`" << path.substr(path.find_last_of('/') + 1)
       << "`), each scenario of each build in a process of its own, the "
       << "builds in alternating order:\n\n"
       << "| scenario | switch cost ms | other build | ratio | dearest first visit x held | other build | dearest "
          "return x held | other build | dearest frame x held | other build |\n"
       << "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n";
    for (std::size_t i = 0; i < run.against.size() && i < run.scenarios.size(); ++i) {
        const LiveFigures a = liveFigures(run.scenarios[i]), b = liveFigures(run.against[i]);
        md << "| " << scenarioName(run.scenarios[i]) << " | " << fmt("%.0f", a.switchCostMs) << " | "
           << fmt("%.0f", b.switchCostMs) << " | "
           << (b.switchCostMs > 0.0 ? fmt("%.3f", a.switchCostMs / b.switchCostMs) : "") << " | "
           << ratioText(worst(a.firstVisits)) << " | " << ratioText(worst(b.firstVisits)) << " | "
           << ratioText(worst(a.returns)) << " | " << ratioText(worst(b.returns)) << " | "
           << fmt("%.2f", a.worstFrame.ratio()) << " | " << fmt("%.2f", b.worstFrame.ratio()) << " |\n";
    }
    md << "\n";
}

}  // namespace

void writeLiveMarkdown(std::ostream& md, const LiveRun& run, const std::string& chartImage) {
    // The frame counts are written from the constants the measurement uses, so a change to them
    // carries over. What the text says in words, such as the lead-in's "Mix" 0.5 or the make-up of
    // (e) and (f), has to be kept in step with livePlans() by hand.
    md << "## Switching looks\n\n"
       << "`rezodi-bench --live`: one host at " << run.options.size.width << " x " << run.options.size.height
       << " that times every frame, from its frame call to the end of `glFinish`, while the looks change; "
       << "the driver's shader cache " << (run.shaderCacheOff ? "switched off by the benchmark" : "left on")
       << ". Each scenario runs in a process of its own, with instances made for it, so that no program one "
          "scenario built is there for the next. Before the scenario, its instances draw "
       << kLiveLeadIn
       << " untimed frames of a look that no scenario draws (Style \"Custom\" with \"Mix\" 0.5), so that an "
          "instance's first frame (render targets made, the grid passes compiled) is not counted as a switch. "
          "A look's \"held\" time is the median of "
       << kLiveHeldFrames << " frames of it drawn still after the scenario's rounds (after " << kLiveHeldWarm
       << " more); with several instances, a frame's time is the sum of their frame calls, each timed on its "
          "own.\n\n"
       << "- A first visit is the first segment of a look the scenario had not drawn, all its frames: the "
          "plug-in may draw a new look with a stand-in for a few frames and build the look's own "
          "program in a later one. Its switch cost is the segment's frame times less the look's held time, "
          "summed; its time in the tables is its dearest frame.\n"
       << "- A return is the first frame back to a look drawn before in the scenario; in the budget, a return to "
          "a look \"held before\" is one to a look that an earlier segment drew for "
       << kHeldRun << " frames or more in a row.\n"
       << "- One instance's switch cost, against which the layers are judged, is that of scenario (a)'s first "
          "round: the same styles, in the same order and for as many frames as in (d).\n"
       << "- In (e) one instance draws the lead-in on the first style, then a second instance is made in the "
          "same context and draws that style: its frames alone are timed (the first instance draws no more).\n"
       << "- In (f) nothing comes before: a process new to the plug-in makes its context and one instance on the "
          "first style, and its instantiate request and first "
       << kLiveFirstFrames << " frames are timed, as when a performer adds the first layer; of "
       << kLiveFreshRuns << " such processes per build, the one whose sum is the median is kept.\n\n";
    if (!chartImage.empty())
        md << "![Frame time over frame number in each scenario, with each look's held time](" << chartImage
           << ")\n\n";
    scenarioTable(md, run);
    md << "### First visits\n\n";
    firstVisitTable(md, run);
    firstFramesTable(md, run);
    if (!run.against.empty()) againstTable(md, run);
}

bool writeLiveChartData(const std::string& path, const LiveRun& run, std::string& error) {
    std::ofstream file(path, std::ios::trunc);
    for (std::size_t i = 0; i < run.scenarios.size(); ++i) {
        const LiveScenario& s = run.scenarios[i];
        const LiveScenario* other = i < run.against.size() ? &run.against[i] : nullptr;
        // The line before has already ended, so these two newlines make two blank lines, which
        // keep the scenarios apart as separate blocks of data.
        if (i) file << "\n\n";
        file << "# " << scenarioName(s) << "\n";
        for (std::size_t f = 0; f < s.frameMs.size(); ++f) {
            const LiveVisit v = visit(s, f);
            // Each row has five tab-separated columns: the frame number, then time and held time
            // of this build and of the other.
            file << f << "\t" << fmt("%.3f", v.ms) << "\t" << fmt("%.3f", v.heldMs);
            if (other && f < other->frameMs.size()) {
                const LiveVisit o = visit(*other, f);
                file << "\t" << fmt("%.3f", o.ms) << "\t" << fmt("%.3f", o.heldMs) << "\n";
            } else {
                // NaN fills the other build's columns when it is absent or has fewer frames, so
                // the number of columns does not change.
                file << "\tNaN\tNaN\n";
            }
        }
    }
    // Writes to a stream that failed to open do nothing, so this single test covers the open as
    // well as the write errors seen so far.
    if (!file) {
        error = "rezodi-bench: cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace bench
