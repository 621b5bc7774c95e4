// What rezodi-bench prints and writes: the table per resolution with the
// ratios to both baselines, the budget checks, the Markdown report and the
// data of the 1080p chart.
#pragma once

#include "bench/Live.h"
#include "bench/Measure.h"

#include <cstdio>
#include <string>
#include <vector>

namespace bench {

struct BudgetCheck {
    std::string text;
    bool met = false;
};

// A number through a printf format "%.<n>f" ("%.2f"), with a point in every locale.
std::string fmt(const char* format, double value);

// The checks whose cases and resolutions were measured in this run.
std::vector<BudgetCheck> budgetChecks(const BenchRun& run);

// Figures once held to a budget that the faithful cell average of the grid
// sets ("Resolution" 600 against 150, cost per megapixel across sizes): still
// measured and published, with the bound they used to have.
struct Figure {
    std::string what;
    std::string measured;
    std::string formerBudget;
};
std::vector<Figure> boundFigures(const BenchRun& run);

void printTables(std::FILE* out, const BenchRun& run);

// What goes into the report: the steady cases, the live scenarios or both.
struct ReportParts {
    const BenchRun* steady = nullptr;
    const LiveRun* live = nullptr;
    std::string chartImage;      // the steady chart's path relative to the report ("" for none)
    std::string liveChartImage;  // the live scenarios' picture, the same way
    std::string notesPath;       // Markdown appended as it stands ("" for none)
};
bool writeMarkdown(const std::string& path, const ReportParts& parts, std::string& error);

// Rows "label<TAB>median ms<TAB>kind" of the 1080p run (kind 0 = passthrough,
// 1 = textbook, 2 = style, 3 = Custom mode), for gnuplot. False when the run
// has no 1920x1080.
bool writeChartData(const std::string& path, const BenchRun& run, std::string& error);

}  // namespace bench
