/*
 * Builds the list of things to measure and narrows it by name or group. allCases() turns option
 * labels into settings, where a label's position in its list is the value sent for it, and
 * filterCases() copies out the wanted cases. Cases refer to each other by index through
 * comparedWith, so any change to the order in allCases() has to keep those indices right.
 */
#include "bench/Cases.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace bench {

namespace {

std::string lower(std::string s) {
    // tolower() is undefined for most negative values, which a plain char can hold for non-ASCII
    // text, hence the cast.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Empty items are dropped, so a lone comma counts as no filter at all. Blanks beside a comma stay
// part of the item.
std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> items;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) items.push_back(lower(item));
    return items;
}

// Every switch of the "Glitch" group on, over half of the input.
const Settings kEverythingOn = {{"Melt", 0.6f},     {"Glitch", 0.5f},  {"RGB Split", 0.4f},
                                {"Scanlines", 0.5f}, {"Shimmer", 0.5f}, {"Mix", 0.5f}};

}  // namespace

std::vector<std::string> optionLabels(const hostkit::Plugin& plugin, const std::string& name) {
    const int index = plugin.findParameter(name);
    return index < 0 ? std::vector<std::string>{} : plugin.optionLabels(static_cast<uint32_t>(index));
}

const char* groupName(Group group) {
    switch (group) {
    case Group::Baseline: return "baseline";
    case Group::Style: return "style";
    case Group::Mode: return "mode";
    case Group::Combined: return "combined";
    case Group::Resolution: return "resolution";
    }
    return "";
}

std::vector<Case> allCases(const std::vector<std::string>& styles, const std::vector<std::string>& modes) {
    std::vector<Case> cases;
    cases.push_back({"passthrough copy", Group::Baseline, {}, Baseline::PassthroughCopy, -1});
    cases.push_back({"textbook dither", Group::Baseline, {}, Baseline::TextbookDither, -1});
    const float custom = static_cast<float>(styles.size()) - 1.0f;  // "Custom" is the last style
    for (std::size_t i = 0; i < styles.size(); ++i)
        cases.push_back({styles[i], Group::Style, {{"Style", static_cast<float>(i)}}, {}, -1});
    for (std::size_t m = 0; m < modes.size(); ++m)
        cases.push_back(
            {"Custom: " + modes[m], Group::Mode, {{"Style", custom}, {"Mode", static_cast<float>(m)}}, {}, -1});

    Settings everything = {{"Style", custom}};
    everything.insert(everything.end(), kEverythingOn.begin(), kEverythingOn.end());
    cases.push_back({"everything on", Group::Combined, everything, {}, -1});
    // Taken before the 600-row cases are added. With 10 styles and 5 modes it is 2 + 10 + 5 = 17.
    // The first style sits right after the two baselines, which is the fixed index 2 used below.
    const int everythingIndex = static_cast<int>(cases.size()) - 1;

    // "Resolution" 600 against the default 150, on the first style and on
    // everything on: the cell and melt passes grow with the grid.
    if (!styles.empty())
        cases.push_back({styles[0] + ", Resolution 600", Group::Resolution,
                         {{"Style", 0.0f}, {"Resolution", 600.0f}}, {}, 2});
    Settings everything600 = everything;
    everything600.emplace_back("Resolution", 600.0f);
    cases.push_back({"everything on, Resolution 600", Group::Resolution, everything600, {}, everythingIndex});
    return cases;
}

std::vector<Case> filterCases(const std::vector<Case>& cases, const std::string& filters) {
    const std::vector<std::string> wanted = split(filters);
    std::vector<bool> keep(cases.size(), wanted.empty());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string name = lower(cases[i].name);
        const std::string group = groupName(cases[i].group);
        // A plural such as "styles" is longer than the group name, so find() misses it and it is
        // compared separately.
        for (const std::string& w : wanted)
            if (name.find(w) != std::string::npos || group.find(w) != std::string::npos ||
                (group + "s") == w)
                keep[i] = true;
        if (cases[i].group == Group::Baseline) keep[i] = true;
    }
    // A kept comparison pulls in its partner, even one the filters did not match. One pass is
    // enough, as the partners set in allCases() are compared with nothing themselves.
    for (std::size_t i = 0; i < cases.size(); ++i)
        if (keep[i] && cases[i].comparedWith >= 0) keep[static_cast<std::size_t>(cases[i].comparedWith)] = true;

    // Old position to new one, filled once keep is final. With the 10 styles and 5 modes above,
    // keeping just the 600-row cases leaves 0, 1, 2, 17, 18 and 19, so a comparedWith of 17
    // becomes 3.
    std::vector<int> newIndex(cases.size(), -1);
    std::vector<Case> kept;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (!keep[i]) continue;
        newIndex[i] = static_cast<int>(kept.size());
        kept.push_back(cases[i]);
    }
    for (Case& c : kept)
        if (c.comparedWith >= 0) c.comparedWith = newIndex[static_cast<std::size_t>(c.comparedWith)];
    return kept;
}

}  // namespace bench
