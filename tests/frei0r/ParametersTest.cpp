// The filter's face without any frame: what it says about itself and its
// parameters, how frei0r values map onto the effect's controls, and that
// construction costs nothing (no thread, no context) and bad arguments are
// ignored. Checked against the FFGL plug-in's own records.
#include "host/NumberText.h"
#include "tests/frei0r/Frei0rHost.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

using frei0rtest::Frei0rLibrary;

class Frei0rParameters : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib.load()) << lib.error();
        ASSERT_EQ(lib.init(), 1);
        instance = lib.construct(64, 48);
        ASSERT_NE(instance, nullptr);
    }
    void TearDown() override {
        if (instance) lib.destruct(instance);
        if (lib.deinit) lib.deinit();
    }

    double getDouble(int index) const {
        double value = -123.0;
        lib.getParamValue(instance, &value, index);
        return value;
    }

    void expectTheFfglParametersInOrderWithTheirDefaults();

    Frei0rLibrary lib;
    frei0r::Instance instance = nullptr;
};

TEST_F(Frei0rParameters, PluginInfoIsAFilterOnRgbaWithTheEffectsControls) {
    frei0r::PluginInfo info{};
    lib.getPluginInfo(&info);
    EXPECT_STREQ(info.name, "Tarvix Rezodi");
    EXPECT_EQ(info.pluginType, frei0r::kPluginTypeFilter);
    EXPECT_EQ(info.colorModel, frei0r::kColorModelRgba8888);
    EXPECT_EQ(info.frei0rVersion, 1);
    EXPECT_EQ(info.numParams, 22);  // 30 FFGL parameters, the four colour triples as one each
    EXPECT_NE(info.explanation, nullptr);
}

// Names, order and kinds follow the FFGL host's view of the plug-in: each
// FFGL parameter in turn, a colour's "_green" and "_blue" parts folded into
// its first; the default read from a new instance maps back onto the FFGL
// default; every explanation says the range or lists the entries, its
// numbers with a point.
void Frei0rParameters::expectTheFfglParametersInOrderWithTheirDefaults() {
    const hostkit::Plugin& ffgl = testsupport::plugin();
    const uint32_t count = ffgl.parameterCount();
    int index = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const std::string name = ffgl.parameterName(i);
        const uint32_t type = ffgl.parameterType(i);
        if (type == ffgl::kTypeGreen || type == ffgl::kTypeBlue) continue;
        SCOPED_TRACE(name);
        frei0r::ParamInfo info{};
        lib.getParamInfo(&info, index);
        ASSERT_NE(info.name, nullptr);
        EXPECT_EQ(name, info.name);
        const std::string explanation = info.explanation ? info.explanation : "";
        const float ffglDefault = ffgl.parameterDefaultFloat(i);
        if (type == ffgl::kTypeRed) {
            EXPECT_EQ(info.type, frei0r::kParamColor);
            frei0r::ParamColor color{-1, -1, -1};
            lib.getParamValue(instance, &color, index);
            EXPECT_FLOAT_EQ(color.r, ffglDefault);
            EXPECT_FLOAT_EQ(color.g, ffgl.parameterDefaultFloat(i + 1));
            EXPECT_FLOAT_EQ(color.b, ffgl.parameterDefaultFloat(i + 2));
        } else if (type == ffgl::kTypeBoolean) {
            EXPECT_EQ(info.type, frei0r::kParamBool);
            EXPECT_EQ(getDouble(index), ffglDefault);
        } else if (type == ffgl::kTypeOption) {
            EXPECT_EQ(info.type, frei0r::kParamDouble);
            const std::vector<std::string> labels = ffgl.optionLabels(i);
            EXPECT_DOUBLE_EQ(getDouble(index) * static_cast<double>(labels.size() - 1), ffglDefault);
            for (const std::string& label : labels) EXPECT_NE(explanation.find(label), std::string::npos) << label;
        } else {
            EXPECT_EQ(info.type, frei0r::kParamDouble);
            const auto range = ffgl.range(i).value;
            EXPECT_NEAR(range.min + getDouble(index) * (range.max - range.min), ffglDefault, 1e-6);
            const std::string bounds = numtext::general(range.min) + " .. " + numtext::general(range.max);
            EXPECT_NE(explanation.find(bounds), std::string::npos) << explanation;
        }
        ++index;
    }
    EXPECT_EQ(index, 22);
}

TEST_F(Frei0rParameters, FollowTheFfglParametersInOrderWithTheirDefaults) {
    expectTheFfglParametersInOrderWithTheirDefaults();
}

// A host that set a decimal-comma locale before loading the filter (as
// GStreamer does) reads the same explanations.
class Frei0rParametersInLocale : public Frei0rParameters, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        inLocale.emplace(GetParam());
        REZODI_REQUIRE_INSTALLED(inLocale->ok(), std::string("the locale ") + GetParam());  // make deps generates it
        Frei0rParameters::SetUp();
    }
    std::optional<testsupport::ScopedLocale> inLocale;
};

TEST_P(Frei0rParametersInLocale, FollowTheFfglParametersInOrderWithTheirDefaults) {
    expectTheFfglParametersInOrderWithTheirDefaults();
}

INSTANTIATE_TEST_SUITE_P(CommaLocales, Frei0rParametersInLocale, testing::ValuesIn(testsupport::kCommaLocales),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return testsupport::localeTestName(info.param);
                         });

// What a host sets is what it reads back, after the mapping: numbers clamped
// to 0 .. 1 (ffmpeg passes 2.5 through), options to the nearest entry,
// switches on from 0.5, and a value that is not a number changes nothing.
TEST_F(Frei0rParameters, ValuesMapOntoTheControlsAndBack) {
    struct Case {
        const char* name;
        double set;
        double read;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"Resolution", 0.5, 0.5},        {"Resolution", 2.5, 1.0},     {"Resolution", -1.0, 0.0},
        {"Resolution", nan, 0.21875},    {"Brightness", 0.25, 0.25},   {"Style", 5.0 / 17, 5.0 / 17},
        {"Style", 0.3, 5.0 / 17},        {"Style", 0.99, 1.0},         {"Style", 7.0, 1.0},
        {"Mode", -0.2, 0.0},             {"Character Set", 0.5, 0.6},  {"Invert", 0.49, 0.0},
        {"Invert", 0.5, 1.0},            {"Transparent BG", 3.0, 1.0}, {"Colors Used", 0.5, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " set to " + std::to_string(c.set));
        Frei0rLibrary& l = lib;
        frei0r::Instance fresh = l.construct(16, 16);
        ASSERT_NE(fresh, nullptr);
        l.setDouble(fresh, c.name, c.set);
        double read = -1.0;
        l.getParamValue(fresh, &read, l.param(c.name));
        EXPECT_NEAR(read, c.read, 1e-6);
        l.destruct(fresh);
    }

    const int color = lib.param("Color Top");
    frei0r::ParamColor set{2.0f, -1.0f, 0.25f};
    lib.setParamValue(instance, &set, color);
    frei0r::ParamColor read{};
    lib.getParamValue(instance, &read, color);
    EXPECT_EQ(read.r, 1.0f);
    EXPECT_EQ(read.g, 0.0f);
    EXPECT_EQ(read.b, 0.25f);
}

TEST_F(Frei0rParameters, BadArgumentsAreIgnored) {
    frei0r::ParamInfo untouched{"untouched", 99, "untouched"};
    for (int index : {-1, 22, INT_MAX, INT_MIN}) {
        frei0r::ParamInfo info = untouched;
        lib.getParamInfo(&info, index);
        EXPECT_STREQ(info.name, "untouched") << index;
        double value = 0.75;
        lib.setParamValue(instance, &value, index);
        lib.getParamValue(instance, &value, index);
        EXPECT_EQ(value, 0.75) << index;
    }
    lib.getParamInfo(nullptr, 0);
    lib.getPluginInfo(nullptr);

    const int style = lib.param("Style");
    lib.setParamValue(instance, nullptr, style);
    lib.getParamValue(instance, nullptr, style);
    EXPECT_EQ(getDouble(style), 0.0);

    // Instances never handed out: null, and the address of something else.
    double value = 1.0;
    int foreign = 0;
    for (frei0r::Instance bad : {static_cast<void*>(nullptr), static_cast<void*>(&foreign)}) {
        lib.setParamValue(bad, &value, style);
        lib.getParamValue(bad, &value, style);
        EXPECT_EQ(value, 1.0);
        lib.destruct(bad);
        EXPECT_EQ(foreign, 0);
    }

    EXPECT_EQ(lib.construct(0, 48), nullptr);
    EXPECT_EQ(lib.construct(64, 0), nullptr);
    // A deinit without an init of its own leaves the live instance's effect alone.
    lib.deinit();
    lib.deinit();
    EXPECT_EQ(lib.init(), 1);
    EXPECT_EQ(getDouble(style), 0.0);
}

// Editors construct every filter on their GUI thread at start-up: that must
// start no thread and make no GL context (the context is made at the first
// update, on the instance's own thread).
TEST_F(Frei0rParameters, ConstructionStartsNoThread) {
    const int before = frei0rtest::threadCount();
    std::vector<frei0r::Instance> instances;
    for (int i = 0; i < 8; ++i) instances.push_back(lib.construct(1920, 1080));
    for (frei0r::Instance in : instances) {
        lib.setDouble(in, "Style", 0.5);
        EXPECT_NE(in, nullptr);
    }
    EXPECT_EQ(frei0rtest::threadCount(), before);
    for (frei0r::Instance in : instances) lib.destruct(in);
    EXPECT_EQ(frei0rtest::threadCount(), before);
}

}  // namespace
