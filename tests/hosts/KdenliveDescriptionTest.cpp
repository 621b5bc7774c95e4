// The Kdenlive effect description we ship, checked against the filter's own
// f0r_get_param_info and defaults, and its choice lists against the FFGL
// library's option labels: a renamed control, a reordered list or a changed
// default would otherwise only show as a wrong panel in the editor.
#include "tests/hosts/HostRuns.h"

#include "tools/frei0r/Frei0r.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace hosts;

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream s(text);
    for (std::string part; std::getline(s, part, separator);) parts.push_back(part);
    return parts;
}

class KdenliveDescription : public testing::Test {
protected:
    void SetUp() override {
        const pugi::xml_parse_result parsed = document.load_file(REZODI_KDENLIVE_DESCRIPTION);
        ASSERT_TRUE(parsed) << REZODI_KDENLIVE_DESCRIPTION << ": " << parsed.description();
        effect = document.child("effect");
        ASSERT_TRUE(effect);
        ASSERT_FALSE(filterParameters().empty());
        for (const Parameter& p : filterParameters()) byName[p.name] = &p;
    }

    pugi::xml_document document;
    pugi::xml_node effect;
    std::map<std::string, const Parameter*> byName;
};

TEST_F(KdenliveDescription, DescribesEveryParameterOnceWithItsTypeAndDefault) {
    EXPECT_STREQ(effect.attribute("tag").value(), "frei0r.tarvix_rezodi");
    EXPECT_STREQ(effect.attribute("id").value(), "frei0r.tarvix_rezodi");
    // Kdenlive reads the numbers in the C locale whatever the user's.
    EXPECT_STREQ(effect.attribute("LC_NUMERIC").value(), "C");

    const std::map<std::string, int> kinds = {
        {"list", frei0r::kParamDouble}, {"animated", frei0r::kParamDouble},
        {"bool", frei0r::kParamBool},   {"color", frei0r::kParamColor}};
    std::map<std::string, int> seen;
    for (pugi::xml_node node : effect.children("parameter")) {
        const std::string name = node.attribute("name").value();
        const std::string type = node.attribute("type").value();
        ++seen[name];
        SCOPED_TRACE(name);
        ASSERT_TRUE(byName.count(name)) << "the filter has no such parameter";
        const Parameter& p = *byName[name];
        ASSERT_TRUE(kinds.count(type)) << "unexpected type " << type;
        EXPECT_EQ(kinds.at(type), p.type) << "type " << type;

        const std::string text = node.attribute("default").value();
        if (p.type == frei0r::kParamColor) {
            // 0xRRGGBBAA; the filter's colour to the nearest 8-bit step (0.7 is a
            // tie between two).
            ASSERT_EQ(text.size(), 10u);
            for (int c = 0; c < 3; ++c) {
                const double component = std::stoi(text.substr(2 + 2 * c, 2), nullptr, 16) / 255.0;
                EXPECT_NEAR(component, p.rgb[c], 0.5 / 255 + 1e-6) << "component " << c;
            }
        } else {
            // The filter's defaults are the plug-in's single-precision floats.
            EXPECT_NEAR(std::strtod(text.c_str(), nullptr), p.value, 1e-6) << "default " << text;
        }
        if (type == "animated") {
            // Kdenlive shows value x factor between min and max; the filter takes 0 .. 1.
            const double factor = node.attribute("factor").as_double(1.0);
            EXPECT_DOUBLE_EQ(node.attribute("min").as_double(), 0.0);
            EXPECT_DOUBLE_EQ(node.attribute("max").as_double() / factor, 1.0);
        }
    }
    for (const Parameter& p : filterParameters()) EXPECT_EQ(seen[p.name], 1) << p.name;
}

// Each value of a list is the one the filter takes for that entry, i / (n - 1),
// and its label is the entry's, as the filter's explanation and the FFGL
// library list them.
TEST_F(KdenliveDescription, EveryListValuePicksTheEntryItsLabelNames) {
    const hostkit::PluginLibrary& library = testsupport::plugin();
    std::map<std::string, uint32_t> ffglIndex;
    for (uint32_t i = 0; i < library.parameterCount(); ++i) ffglIndex[library.parameterName(i)] = i;

    int lists = 0;
    for (pugi::xml_node node : effect.children("parameter")) {
        if (std::string(node.attribute("type").value()) != "list") continue;
        ++lists;
        const std::string name = node.attribute("name").value();
        SCOPED_TRACE(name);
        ASSERT_TRUE(byName.count(name) && ffglIndex.count(name));
        const std::vector<std::string> values = split(node.attribute("paramlist").value(), ';');
        const std::vector<std::string> labels = split(node.child_value("paramlistdisplay"), ',');
        const uint32_t entries = library.optionCount(ffglIndex[name]);
        ASSERT_EQ(values.size(), entries);
        ASSERT_EQ(labels.size(), entries);
        for (size_t i = 0; i < entries; ++i) {
            const double value = std::strtod(values[i].c_str(), nullptr);
            const long picked = std::lround(value * (entries - 1));
            ASSERT_GE(picked, 0);
            ASSERT_LT(picked, static_cast<long>(entries));
            EXPECT_NEAR(value, static_cast<double>(i) / (entries - 1), 1e-12) << values[i];
            const std::string label = library.optionLabel(ffglIndex[name], static_cast<uint32_t>(picked));
            EXPECT_EQ(labels[i], label) << "value " << values[i];
            EXPECT_NE(byName[name]->explanation.find(label), std::string::npos)
                << "the filter's explanation \"" << byName[name]->explanation << "\" does not list " << label;
        }
    }
    EXPECT_EQ(lists, 4) << "Style, Mode, Color Mode and Character Set";
}

}  // namespace
