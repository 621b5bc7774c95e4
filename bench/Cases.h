// What the benchmark measures: the two baselines, every style, every mode of
// "Custom", everything switched on at once, and "Resolution" at its top.
#pragma once

#include "bench/Baselines.h"
#include "tools/hostkit/Plugin.h"
#include "tools/hostkit/Instance.h"

#include <string>
#include <vector>

namespace bench {

using hostkit::Settings;

enum class Group { Baseline, Style, Mode, Combined, Resolution };

struct Case {
    std::string name;  // as printed, e.g. "Game Boy", "Custom: Halftone Dots"
    Group group = Group::Style;
    Settings settings;                            // host parameter name -> value; the rest at defaults
    Baseline baseline = Baseline::PassthroughCopy;  // Group::Baseline only
    int comparedWith = -1;  // Group::Resolution: the case it is the 600-row version of
};

const char* groupName(Group group);

// The labels of the plug-in's option parameter `name` ("Style", "Mode"), in
// order; empty when there is none.
std::vector<std::string> optionLabels(const hostkit::Plugin& plugin, const std::string& name);

// Style and mode labels as the plug-in lists them.
std::vector<Case> allCases(const std::vector<std::string>& styles, const std::vector<std::string>& modes);

// Cases whose name or group contains one of the comma-separated filters
// (case-insensitive), plus the baselines, which every ratio needs. The
// indices in comparedWith are remapped; a comparison whose partner is
// filtered out is dropped. An empty filter keeps everything.
std::vector<Case> filterCases(const std::vector<Case>& cases, const std::string& filters);

}  // namespace bench
