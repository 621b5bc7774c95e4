// What rezodi-bench prints and writes: the table per resolution with the
// ratios to both baselines, the budget checks, the Markdown report and the
// data of the 1080p chart.
#pragma once

#include "bench/Measure.h"

#include <cstdio>
#include <string>
#include <vector>

namespace bench {

struct BudgetCheck {
    std::string text;
    bool met = false;
};

// The checks whose cases and resolutions were measured in this run.
std::vector<BudgetCheck> budgetChecks(const BenchRun& run);

void printTables(std::FILE* out, const BenchRun& run);

// `chartImage` is the picture's path relative to the report ("" for none);
// `notesPath` names a Markdown file appended as it stands ("" for none).
bool writeMarkdown(const std::string& path, const BenchRun& run, const std::string& chartImage,
                   const std::string& notesPath, std::string& error);

// Rows "label<TAB>median ms<TAB>kind" of the 1080p run (kind 0 = passthrough,
// 1 = textbook, 2 = style, 3 = Custom mode), for gnuplot. False when the run
// has no 1920x1080.
bool writeChartData(const std::string& path, const BenchRun& run, std::string& error);

}  // namespace bench
