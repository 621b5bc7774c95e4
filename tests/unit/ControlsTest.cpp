// The hosts' one control grammar (hostkit::ControlSet) over the effect's own
// controls, read through its dispatch as a host reads them.
#include "host/PlugMain.h"
#include "tests/support/TestSupport.h"
#include "tools/hostkit/Controls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using hostkit::Assignment;

// Turns NAME=VALUE text into lists of control index and value, and checks that faulty text is
// refused with a helpful message. The fixture reads the control set from a wrapper around the
// effect's real dispatch before each test, and each test then feeds a table of texts to parse.
// Both tables run once per locale, so a parser that took its decimal mark from the process locale
// would fail here.
class Controls : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(controls.read(plugin, error)) << error;
    }
    // Looks the position up by the host's name, so the tables need no fixed positions that would
    // shift when a control is added.
    uint32_t index(const char* name) const { return static_cast<uint32_t>(plugin.findParameter(name)); }

    const hostkit::Plugin plugin{ffgl::dispatch};
    hostkit::ControlSet controls;
};

TEST_F(Controls, EveryFormOfAValue) {
    struct Case {
        const char* text;
        std::vector<std::pair<const char*, float>> expected;  // host name and value, in order
    };
    // A colour fills three controls in a row: #ff8000 gives 0xff = 255, so 255/255 = 1, then 0x80
    // = 128, so 128/255, then 0. The red part has the plain name "Color Top" on the host's side,
    // which is why "Color Top_red" is expected at that index too.
    const Case cases[] = {
        {"Resolution=90", {{"Resolution", 90.0f}}},
        {"  resolution = 90 ", {{"Resolution", 90.0f}}},
        {"Mode=Halftone Dots", {{"Mode", 5.0f}}},
        {"mode=halftone dots", {{"Mode", 5.0f}}},
        {"Mode=2", {{"Mode", 2.0f}}},
        {"Invert=on", {{"Invert", 1.0f}}},
        {"Invert=off", {{"Invert", 0.0f}}},
        {"Color Top=#ff8000", {{"Color Top", 1.0f}, {"Color Top_green", 128.0f / 255.0f}, {"Color Top_blue", 0.0f}}},
        {"Color Top_red=0.25", {{"Color Top", 0.25f}}},
        {"color top_green=0.5", {{"Color Top_green", 0.5f}}},
        {"Color Top_red=+2.5e-1", {{"Color Top", 0.25f}}},
    };
    // Numbers read with a point whatever locale the host has set.
    for (const char* locale : {"C", testsupport::kCommaLocales[0], testsupport::kCommaLocales[1]})
    for (const Case& c : cases) {
        // Has to stay in scope while parse runs. A locale that is not installed ends the test, as
        // the case would otherwise pass without having tested anything.
        const testsupport::ScopedLocale inLocale(locale);
        ASSERT_TRUE(inLocale.ok()) << "the locale " << locale << " is not installed (make deps generates it)";
        SCOPED_TRACE(std::string(locale) + ": " + c.text);
        std::vector<Assignment> out;
        std::string error;
        ASSERT_TRUE(controls.parse(c.text, out, error)) << error;
        // Must stop the test on a mismatch, because the loop below indexes the expected list by
        // the size of the parsed one.
        ASSERT_EQ(out.size(), c.expected.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].index, index(c.expected[i].first));
            EXPECT_FLOAT_EQ(out[i].value, c.expected[i].second);
        }
    }
}

TEST_F(Controls, RefusalsSayWhatWouldDo) {
    struct Case {
        const char* text;
        const char* inMessage;
    };
    // The fragments for Mode end at "0 .. ", so the last position can change without an edit here.
    // "0,25" has to be refused even where the locale writes decimals that way.
    const Case cases[] = {
        {"Resolutoin=90", "closest: \"Resolution\""},
        {"Resolution=9999", "out of range (24 .. 600)"},
        {"Resolution=ninety", "takes a number"},
        {"Mode=Halftone Dot", "closest: \"Halftone Dots\""},
        {"Mode=99", "out of range"},
        {"Invert=maybe", "on or off"},
        {"Color Top=0.5", "give it as #rrggbb"},
        {"Color Top=#ff80", "#rrggbb"},
        {"Color Top_green=#ff8000", "takes a number"},
        {"Resolution", "NAME=VALUE"},
        {"Color Top_red=0,25", "takes a number"},
        {"Color Top_red=+-0.25", "takes a number"},
        {"=3", "names no control"},
        {" =3", "names no control"},
        {"Mode=-1", "takes a name or a position (0 .. "},
        {"Mode=2.5", "takes a name or a position (0 .. "},
        {"Mode=", "needs a name or a position"},
    };
    for (const char* locale : {"C", testsupport::kCommaLocales[0], testsupport::kCommaLocales[1]})
    for (const Case& c : cases) {
        const testsupport::ScopedLocale inLocale(locale);
        ASSERT_TRUE(inLocale.ok()) << "the locale " << locale << " is not installed (make deps generates it)";
        SCOPED_TRACE(std::string(locale) + ": " + c.text);
        std::vector<Assignment> out;
        std::string error;
        EXPECT_FALSE(controls.parse(c.text, out, error));
        EXPECT_NE(error.find(c.inMessage), std::string::npos) << error;
        // A name that is not there has no closest one.
        if (std::string(c.inMessage).find("closest") == std::string::npos) {
            EXPECT_EQ(error.find("closest"), std::string::npos) << error;
        }
        // The list starts empty, so this shows that a refused text adds no assignment a caller
        // could apply by mistake.
        EXPECT_TRUE(out.empty());
    }
}

}  // namespace
