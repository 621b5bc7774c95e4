// The figures, budget lines, tables and chart data of rezodi-bench --live.
#pragma once

#include "bench/Live.h"
#include "bench/Report.h"

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace bench {

// A frame set against the time of its look held still.
struct LiveVisit {
    int frame = -1;  // -1: none
    int look = 0;
    double ms = 0.0;
    double heldMs = 0.0;
    double ratio() const { return heldMs > 0.0 ? ms / heldMs : 0.0; }
    double extraMs() const { return ms - heldMs; }
};

struct LiveFigures {
    std::vector<LiveVisit> firstVisits;  // the dearest frame of each segment whose look the scenario had not drawn
    std::vector<LiveVisit> returns;      // the first frame of each later segment of a look
    std::vector<LiveVisit> heldReturns;  // returns to a look an earlier segment drew for kHeldRun frames or more
    LiveVisit worstFrame;                // of all frames, by ratio to the held time
    double switchCostMs = 0.0;           // over the first visits' frames, frame time less held time, summed
};

// "Held before": drawn for at least this many frames in a row.
constexpr int kHeldRun = 4;

LiveFigures liveFigures(const LiveScenario& s);

// The budget of switching looks, for the scenarios that were run; the styles'
// switch cost per change and a fresh instance's first frames only against
// another build.
std::vector<BudgetCheck> liveChecks(const LiveRun& run);

void printLive(std::FILE* out, const LiveRun& run);

// The report's section on switching looks; `chartImage` relative to the
// report ("" for none).
void writeLiveMarkdown(std::ostream& md, const LiveRun& run, const std::string& chartImage);

// Per scenario a block (blocks apart by two empty lines) of rows
// "frame<TAB>ms<TAB>held ms<TAB>other build's ms<TAB>its held ms" (NaN
// without a second build), for gnuplot.
bool writeLiveChartData(const std::string& path, const LiveRun& run, std::string& error);

}  // namespace bench
