// The parameter registry on its own: clamping by kind, display texts, trigger
// edges, colour triples, texts, and what the host-side records receive.
#include "host/ParameterRegistry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ffgl::kFail;
using ffgl::kSuccess;

// The highest option position is this list's length minus one, so the expected maximum of 9 and
// the label "L9" below both depend on there being ten entries.
const std::vector<const char*> kTenLabels = {"L0", "L1", "L2", "L3", "L4", "L5", "L6", "L7", "L8", "L9"};

// One parameter of every kind, registered the way an effect does it.
class Registry : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each TEST_F, so a value set in one test cannot leak into
    // another. The order of the calls here fixes the indices the tests expect.
    Registry() : params(manager) {
        // Default and range lie well outside 0..1, so treating this parameter as a unit-range one
        // would show up at once.
        resolution = params.addFloatParameter("Resolution", 150.0f, 24.0f, 600.0f, "Look");
        option = params.addOptionParameter("Mode", kTenLabels, 0, "Look");
        boolean = params.addBoolParameter("Invert", true, nullptr);
        trigger = params.addTriggerParameter("Flash", "Glitch");
        text = params.addTextParameter("Caption", "hello", "Output");
        // Default text and group are both null here; the record tests expect each to arrive as an
        // empty string.
        nullText = params.addTextParameter("Note", nullptr, nullptr);
        // One call takes three indices and answers the first, red's; green is then color + 1 and
        // blue color + 2.
        color = params.addColorParameter("Color Mid", 0.35f, 0.4f, 0.45f, "Custom Colors");
        params.finishParameters();
    }

    uint32_t count() const { return static_cast<uint32_t>(params.count()); }
    // Dereferences the manager's answer without a check, so it may only be given a registered
    // index.
    const ffgl::ParamRecord& record(int32_t index) const {
        return *manager.paramRecord(static_cast<uint32_t>(index));
    }
    // Registration answers signed indices while the host-style calls take unsigned ones. value()
    // and consumeTrigger() take the signed index directly, without this cast.
    uint32_t at(int32_t index) const { return static_cast<uint32_t>(index); }
    // Building a std::string from a null pointer is undefined, so null becomes a visible marker
    // and the comparison fails with a readable message.
    std::string display(int32_t index) {
        const char* d = params.display(at(index));
        return d ? d : "<null>";
    }

    // Must stay declared before params: members are built in declaration order, and the registry's
    // constructor is handed this manager.
    ffgl::CFFGLPluginManager manager;
    ffgl::ParameterRegistry params;
    int32_t resolution, option, boolean, trigger, text, nullText, color;
};

TEST_F(Registry, HostIndicesFollowRegistrationOrderAndColoursTakeThree) {
    EXPECT_EQ(resolution, 0);
    EXPECT_EQ(option, 1);
    EXPECT_EQ(boolean, 2);
    EXPECT_EQ(trigger, 3);
    EXPECT_EQ(text, 4);
    EXPECT_EQ(nullText, 5);
    EXPECT_EQ(color, 6);
    // Seven registrations make nine indices: six kinds take one each and the colour takes three.
    EXPECT_EQ(count(), 9u);
    EXPECT_EQ(manager.paramCount(), 9u);
}

TEST_F(Registry, HostRecordsCarryTypeDefaultRangeAndGroup) {
    struct Row {
        int32_t index;
        const char* name;
        uint32_t type;
        float defaultValue;
        float min, max;
        const char* group;
    };
    // A null group is expected as "" and a true bool default as 1. The option's host range stays
    // 0..1 although it has ten positions; its real maximum is checked on the registry's own
    // definition in the option test.
    const Row rows[] = {
        // The float's real default reaches the host, not one clamped into 0..1.
        {resolution, "Resolution", ffgl::kTypeStandard, 150.0f, 24.0f, 600.0f, "Look"},
        {option, "Mode", ffgl::kTypeOption, 0.0f, 0.0f, 1.0f, "Look"},
        {boolean, "Invert", ffgl::kTypeBoolean, 1.0f, 0.0f, 1.0f, ""},
        {trigger, "Flash", ffgl::kTypeEvent, 0.0f, 0.0f, 1.0f, "Glitch"},
        {text, "Caption", ffgl::kTypeText, 0.0f, 0.0f, 1.0f, "Output"},
        {nullText, "Note", ffgl::kTypeText, 0.0f, 0.0f, 1.0f, ""},
        {color, "Color Mid", ffgl::kTypeRed, 0.35f, 0.0f, 1.0f, "Custom Colors"},
        {color + 1, "Color Mid_green", ffgl::kTypeGreen, 0.4f, 0.0f, 1.0f, "Custom Colors"},
        {color + 2, "Color Mid_blue", ffgl::kTypeBlue, 0.45f, 0.0f, 1.0f, "Custom Colors"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ffgl::ParamRecord& r = record(row.index);
        EXPECT_EQ(r.name, row.name);
        EXPECT_EQ(r.type, row.type);
        EXPECT_FLOAT_EQ(r.defaultValue, row.defaultValue);
        EXPECT_FLOAT_EQ(r.min, row.min);
        EXPECT_FLOAT_EQ(r.max, row.max);
        EXPECT_EQ(r.group, row.group);
        // The registry must start from the same default its host record announces. A text has no
        // number of its own and reads 0.
        EXPECT_FLOAT_EQ(params.getFloat(at(row.index)), row.type == ffgl::kTypeText ? 0.0f : row.defaultValue);
    }
    EXPECT_EQ(record(text).defaultText, "hello");
    EXPECT_EQ(record(nullText).defaultText, "");
    EXPECT_STREQ(params.getText(at(text)), "hello");
    EXPECT_STREQ(params.getText(at(nullText)), "");
}

TEST_F(Registry, OptionRecordListsEveryLabelWithItsPosition) {
    const ffgl::ParamRecord& r = record(option);
    // An assertion rather than an expectation, because the loop below indexes r.elements by the
    // label count and would run past a shorter list.
    ASSERT_EQ(r.elements.size(), kTenLabels.size());
    for (std::size_t i = 0; i < kTenLabels.size(); ++i) {
        EXPECT_EQ(r.elements[i].name, kTenLabels[i]);
        EXPECT_EQ(r.elements[i].value, static_cast<float>(i));
    }
    // The registry's own definition holds the last position, 10 - 1 = 9, as the upper limit.
    // Clamping an option relies on this and not on the 0..1 range in the host record.
    EXPECT_FLOAT_EQ(params.def(static_cast<std::size_t>(option)).max, 9.0f);
}

TEST_F(Registry, SetFloatClampsByKind) {
    struct Case {
        int32_t index;
        float in;
        float stored;
    };
    // Ranged floats and options clamp to their limits: 700 becomes 600, and 12.7 becomes 9.
    // Booleans snap to 0 or 1, and only a value above one half counts as on, so 0.5 gives 0 and
    // 0.51 gives 1. Triggers snap as well, while colour channels keep fractions within 0..1.
    const Case cases[] = {
        {resolution, 700.0f, 600.0f},
        {resolution, 10.0f, 24.0f},
        {resolution, 150.5f, 150.5f},
        {option, 12.7f, 9.0f},
        {option, -1.0f, 0.0f},
        {option, 2.6f, 2.6f},  // options are kept unrounded
        {boolean, 0.5f, 0.0f},
        {boolean, 0.51f, 1.0f},
        {boolean, -3.0f, 0.0f},
        {trigger, 7.0f, 1.0f},
        {trigger, 0.2f, 0.0f},
        {color, 1.5f, 1.0f},
        {color + 1, -0.2f, 0.0f},
        {color + 2, 0.25f, 0.25f},
        {text, 0.7f, 0.7f},  // a text parameter's float is clamped to 0..1
        {text, 3.0f, 1.0f},
        {text, -3.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("index " + std::to_string(c.index) + " <- " + std::to_string(c.in));
        EXPECT_EQ(params.setFloat(at(c.index), c.in), kSuccess);
        // Exact comparison is right here: a stored value is either the input itself or a limit,
        // with no arithmetic that could round it.
        EXPECT_EQ(params.getFloat(at(c.index)), c.stored);
        EXPECT_EQ(params.value(c.index), c.stored);
    }
}

// NaN fails every ordered comparison, so a plain clamp could let it through. Infinity must also be
// refused rather than clamped to the nearest limit, so 600 is not an acceptable result for the
// resolution.
TEST_F(Registry, NonFiniteValuesAreRejectedAndLeaveTheValue) {
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (int32_t index : {resolution, option, boolean, trigger, color, text}) {
        const float before = params.getFloat(at(index));
        for (float x : bad) {
            EXPECT_EQ(params.setFloat(at(index), x), kFail) << "index " << index << " <- " << x;
            EXPECT_EQ(params.getFloat(at(index)), before);
        }
    }
    // Positive infinity was sent to the trigger above; a refused value must not leave a rising
    // edge behind either.
    EXPECT_FALSE(params.consumeTrigger(trigger));
}

TEST_F(Registry, DisplayTextsByKind) {
    struct Case {
        int32_t index;
        float value;
        const char* shown;
    };
    // Texts are made from the stored value, after clamping and snapping. An option shows the label
    // nearest to its unrounded value: 2.4 gives "L2" and 2.6 gives "L3".
    const Case cases[] = {
        {resolution, 150.5f, "150.50"},
        {resolution, 24.0f, "24.00"},
        {option, 2.6f, "L3"},
        {option, 2.4f, "L2"},
        {option, 9.0f, "L9"},
        {boolean, 0.5f, "Off"},
        {boolean, 0.51f, "On"},
        {trigger, 1.0f, "On"},
        {trigger, 0.0f, "Off"},
        {color, 1.15f, "1.00"},  // clamped first
        {color, 0.0f, "0.00"},
        {color + 1, 0.35f, "0.35"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("index " + std::to_string(c.index) + " = " + std::to_string(c.value));
        // Stops on failure, since the display would otherwise show the value left by the previous
        // case.
        ASSERT_EQ(params.setFloat(at(c.index), c.value), kSuccess);
        EXPECT_EQ(display(c.index), c.shown);
    }
    // A text parameter displays its text, not the float it also holds.
    EXPECT_EQ(display(text), "hello");
    EXPECT_EQ(display(nullText), "");
}

// Covers a range that crosses zero, which the fixture lacks: the minus sign must survive and zero
// must keep both decimals.
TEST(RegistryDisplay, FloatShowsTwoDecimals) {
    ffgl::CFFGLPluginManager manager;
    ffgl::ParameterRegistry params(manager);
    const int32_t contrast = params.addFloatParameter("Contrast", 1.15f, 0.2f, 3.0f, nullptr);
    const int32_t brightness = params.addFloatParameter("Brightness", 0.0f, -0.6f, 0.6f, nullptr);
    params.finishParameters();
    EXPECT_STREQ(params.display(static_cast<uint32_t>(contrast)), "1.15");
    EXPECT_STREQ(params.display(static_cast<uint32_t>(brightness)), "0.00");
    ASSERT_EQ(params.setFloat(static_cast<uint32_t>(brightness), -0.25f), kSuccess);
    EXPECT_STREQ(params.display(static_cast<uint32_t>(brightness)), "-0.25");
}

TEST_F(Registry, TriggerCountsRisingEdgesAndReportsThemOnce) {
    // The trigger starts at 0, so 1, 1, 0, 1 rises at the first and last value; the repeated 1 is
    // no edge.
    for (float x : {1.0f, 1.0f, 0.0f, 1.0f}) ASSERT_EQ(params.setFloat(at(trigger), x), kSuccess);
    EXPECT_TRUE(params.consumeTrigger(trigger));  // two edges, reported as one
    EXPECT_FALSE(params.consumeTrigger(trigger));
    ASSERT_EQ(params.setFloat(at(trigger), 1.0f), kSuccess);  // still high: no edge
    EXPECT_FALSE(params.consumeTrigger(trigger));
    ASSERT_EQ(params.setFloat(at(trigger), 0.0f), kSuccess);
    // Anything that snaps to 1 is a rise, so 0.9 after 0 counts like a full 1.
    ASSERT_EQ(params.setFloat(at(trigger), 0.9f), kSuccess);
    EXPECT_TRUE(params.consumeTrigger(trigger));

    // Only a trigger counts edges; every other index answers false.
    ASSERT_EQ(params.setFloat(at(boolean), 0.0f), kSuccess);
    // The same 0 to 1 step that fires a trigger, sent to a boolean.
    ASSERT_EQ(params.setFloat(at(boolean), 1.0f), kSuccess);
    EXPECT_FALSE(params.consumeTrigger(boolean));
    // One below the first index and, next, one past the last: both must answer false without
    // reading a parameter.
    EXPECT_FALSE(params.consumeTrigger(-1));
    EXPECT_FALSE(params.consumeTrigger(static_cast<int32_t>(count())));
}

TEST_F(Registry, TextsAreCutAt4096AndNullClears) {
    // 904 characters over the limit, so the cut is visible in the length.
    const std::string longText(5000, 'x');
    EXPECT_EQ(params.setText(at(text), longText.c_str()), kSuccess);
    EXPECT_EQ(std::string(params.getText(at(text))), longText.substr(0, 4096));

    // Exactly at the limit nothing may be lost; this catches a limit that is off by one.
    const std::string exact(4096, 'y');
    EXPECT_EQ(params.setText(at(text), exact.c_str()), kSuccess);
    EXPECT_EQ(std::string(params.getText(at(text))), exact);
    EXPECT_EQ(display(text), exact);

    // Null is a valid way to clear a text and reports success, unlike a null name at registration,
    // which throws.
    EXPECT_EQ(params.setText(at(text), nullptr), kSuccess);
    EXPECT_STREQ(params.getText(at(text)), "");
    EXPECT_FLOAT_EQ(params.getFloat(at(text)), 0.0f);
}

TEST_F(Registry, TextOnAnotherKindIsRejected) {
    for (int32_t index : {resolution, option, boolean, trigger, color}) {
        EXPECT_EQ(params.setText(at(index), "abc"), kFail) << "index " << index;
        // An existing parameter without a text answers "", while an index outside the registry
        // answers null.
        EXPECT_STREQ(params.getText(at(index)), "");
    }
}

TEST_F(Registry, IndicesOutOfRangeChangeNothing) {
    // The first index past the end, the one after it, and the largest unsigned value, which is
    // what -1 becomes when cast.
    for (uint32_t index : {count(), count() + 1, 0xFFFFFFFFu}) {
        EXPECT_EQ(params.setFloat(index, 0.5f), kFail);
        EXPECT_EQ(params.setText(index, "abc"), kFail);
        EXPECT_EQ(params.getFloat(index), 0.0f);
        EXPECT_EQ(params.getText(index), nullptr);
        EXPECT_EQ(params.display(index), nullptr);
    }
    // Parameter 0 still has its default, so none of the refused writes wrapped round to it.
    EXPECT_EQ(params.getFloat(at(resolution)), 150.0f);
}

TEST(RegistryRegistration, NullNameOrLabelThrowsAndAddsNothing) {
    ffgl::CFFGLPluginManager manager;
    ffgl::ParameterRegistry params(manager);
    params.addFloatParameter("First", 0.0f, 0.0f, 1.0f, nullptr);
    EXPECT_THROW(params.addFloatParameter(nullptr, 0.0f, 0.0f, 1.0f, nullptr), std::invalid_argument);
    // The null sits between valid labels, so the whole list has to be checked before either side
    // gains a record.
    EXPECT_THROW(params.addOptionParameter("Mode", {"a", nullptr, "c"}, 0, nullptr), std::invalid_argument);
    EXPECT_THROW(params.addColorParameter(nullptr, 0.0f, 0.0f, 0.0f, nullptr), std::invalid_argument);
    // The registry's records and the host's records keep the same count.
    EXPECT_EQ(params.count(), 1u);
    EXPECT_EQ(manager.paramCount(), 1u);
    // Index 1 follows directly after "First": the failed calls used up no index.
    EXPECT_EQ(params.addBoolParameter("Next", false, nullptr), 1);
}

}  // namespace
