// The 30 host parameters as a host reads them before instantiating anything:
// names, types, defaults, ranges, groups and option labels, row by row.
#include "dither/LookVocabulary.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

using ffgl::kSuccess;

// No instance is passed in any request of this file, so the answers come from the prototype.
hostkit::PluginLibrary& lib() { return testsupport::plugin(); }

// What a host should read for one parameter. A row's position in the table is the parameter's
// index.
struct Row {
    const char* name;
    uint32_t type;
    // In the parameter's own units, not scaled to 0..1: Resolution starts at 150 within 24 to 600.
    // For an option it is the number of the chosen label, so 0 means the first.
    float defaultValue;
    float min, max;  // the range the host reads (0..1 for every kind but floats)
    const char* group;
    // Left empty for the other kinds, whose rows the test leaves before it looks at labels.
    std::vector<std::string> labels;  // options only
};

// Spelled out here, so that wording and order are both pinned. The position is the value the host
// sets: 5 is "Game Boy" and 17, the last, is "Custom".
const std::vector<std::string> kStyles = {
    "Waveform Neon", "Character Lime", "Character Gold", "Retro Red Teal", "Melt Glitch",  "Game Boy",
    "1-Bit Mac",     "Thermal Lines",  "Halftone Pop",   "Newspaper",      "CGA",          "Blueprint",
    "Matrix Code",   "Vaporwave",      "Amber Terminal", "Ice Diagonal",   "Original Pixels", "Custom"};
// The look vocabulary's labels, in its order.
template <class Rows>
std::vector<std::string> labelsOf(const Rows& rows) {
    // Works for any table whose rows have a label that a string can be made from. The texts are
    // copied and the order is kept.
    std::vector<std::string> labels;
    for (const auto& row : rows) labels.emplace_back(row.label);
    return labels;
}
// These two come from the look vocabulary itself, so the test checks that the host sees the same
// labels in the same order, not how they are worded. They must stay above the table of rows, which
// copies them: objects in one file are initialised from top to bottom.
const std::vector<std::string> kModes = labelsOf(rezodi::kModes);
const std::vector<std::string> kColorModes = labelsOf(rezodi::kColorModes);
const std::vector<std::string> kCharacterSets = {"Detailed", "Simple", "Binary", "Hex", "Classic", "Bold"};

constexpr uint32_t kFloat = ffgl::kTypeStandard;
constexpr uint32_t kOption = ffgl::kTypeOption;
constexpr uint32_t kBool = ffgl::kTypeBoolean;
// A colour takes three parameters in a row: red, green, blue. The red one carries the plain name
// and the others add "_green" and "_blue", so "Color Mid" at index 14 is followed by its green at
// 15 and its blue at 16.
constexpr uint32_t kRed = ffgl::kTypeRed;
constexpr uint32_t kGreen = ffgl::kTypeGreen;
constexpr uint32_t kBlue = ffgl::kTypeBlue;

// clang-format off
const Row kRows[] = {
    {"Style",            kOption, 0.0f,  0.0f,  1.0f,   "Look",          kStyles},
    {"Mode",             kOption, 0.0f,  0.0f,  1.0f,   "Look",          kModes},
    {"Resolution",       kFloat,  150.0f, 24.0f, 600.0f, "Look",         {}},
    {"Contrast",         kFloat,  1.15f, 0.2f,  3.0f,   "Look",          {}},
    {"Brightness",       kFloat,  0.0f,  -0.6f, 0.6f,   "Look",          {}},
    {"Color Mode",       kOption, 0.0f,  0.0f,  1.0f,   "Look",          kColorModes},
    {"Character Set",    kOption, 0.0f,  0.0f,  1.0f,   "Look",          kCharacterSets},
    {"Pixel Gap",        kFloat,  0.0f,  0.0f,  1.0f,   "Look",          {}},
    {"Invert",           kBool,   0.0f,  0.0f,  1.0f,   "Look",          {}},
    {"Transparent BG",   kBool,   0.0f,  0.0f,  1.0f,   "Look",          {}},
    {"Colors Used",      kFloat,  4.0f,  2.0f,  4.0f,   "Custom Colors", {}},
    {"Color Dark",       kRed,    0.0f,  0.0f,  1.0f,   "Custom Colors", {}},
    {"Color Dark_green", kGreen,  0.0f,  0.0f,  1.0f,   "Custom Colors", {}},
    {"Color Dark_blue",  kBlue,   0.0f,  0.0f,  1.0f,   "Custom Colors", {}},
    {"Color Mid",        kRed,    0.35f, 0.0f,  1.0f,   "Custom Colors", {}},
    {"Color Mid_green",  kGreen,  0.35f, 0.0f,  1.0f,   "Custom Colors", {}},
    {"Color Mid_blue",   kBlue,   0.35f, 0.0f,  1.0f,   "Custom Colors", {}},
    {"Color Light",      kRed,    0.7f,  0.0f,  1.0f,   "Custom Colors", {}},
    {"Color Light_green", kGreen, 0.7f,  0.0f,  1.0f,   "Custom Colors", {}},
    {"Color Light_blue", kBlue,   0.7f,  0.0f,  1.0f,   "Custom Colors", {}},
    {"Color Top",        kRed,    1.0f,  0.0f,  1.0f,   "Custom Colors", {}},
    {"Color Top_green",  kGreen,  1.0f,  0.0f,  1.0f,   "Custom Colors", {}},
    {"Color Top_blue",   kBlue,   1.0f,  0.0f,  1.0f,   "Custom Colors", {}},
    {"Glitch",           kFloat,  0.0f,  0.0f,  1.0f,   "Glitch",        {}},
    {"Glitch Speed",     kFloat,  0.4f,  0.0f,  1.0f,   "Glitch",        {}},
    {"RGB Split",        kFloat,  0.0f,  0.0f,  1.0f,   "Glitch",        {}},
    {"Melt",             kFloat,  0.0f,  0.0f,  1.0f,   "Glitch",        {}},
    {"Scanlines",        kFloat,  0.0f,  0.0f,  1.0f,   "Glitch",        {}},
    {"Shimmer",          kFloat,  0.0f,  0.0f,  1.0f,   "Glitch",        {}},
    {"Mix",              kFloat,  1.0f,  0.0f,  1.0f,   "Output",        {}},
};
// clang-format on

TEST(Parameters, ControlTable) {
    // Fatal, because the loop uses one index for both the table and the plug-in; with unequal
    // counts every later message would mislead.
    ASSERT_EQ(lib().parameterCount(), std::size(kRows));
    for (uint32_t i = 0; i < std::size(kRows); ++i) {
        const Row& row = kRows[i];
        // Adds the index and name to each failure message, without which the row at fault could
        // not be told.
        SCOPED_TRACE("index " + std::to_string(i) + " " + row.name);
        const char* name = lib().parameterName(i);
        // A null name must end the test here, before its text is compared.
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, row.name);
        EXPECT_EQ(lib().parameterType(i), row.type);
        // Compared without a tolerance: the default has to come back as the very float written in
        // the table.
        EXPECT_EQ(lib().parameterDefaultFloat(i), row.defaultValue);
        const hostkit::Answer<ffgl::Range> range = lib().range(i);
        EXPECT_EQ(range.code, kSuccess);
        EXPECT_EQ(range.value.min, row.min);
        EXPECT_EQ(range.value.max, row.max);
        // The second argument is the buffer size. 64 leaves ample room for the longest group,
        // "Custom Colors" with 13 characters; too small a buffer would cut the name short.
        EXPECT_EQ(lib().group(i, 64), row.group);
        EXPECT_EQ(lib().visibility(i), 1u);
        EXPECT_EQ(lib().usage(i), 0u);
        // Only options have labels, so the other kinds are finished at this point.
        if (row.type != kOption) continue;
        // The label loop below runs on the table's count, so it is only meaningful if the plug-in
        // has as many.
        ASSERT_EQ(lib().optionCount(i), row.labels.size());
        for (uint32_t n = 0; n < row.labels.size(); ++n) {
            const char* label = lib().optionLabel(i, n);
            // Must be fatal: comparing a null pointer with a std::string is undefined.
            ASSERT_NE(label, nullptr) << "option " << n;
            EXPECT_EQ(label, row.labels[n]);
            // Each option's value is its own number, so option 3 answers 3.0. The answer arrives
            // as the float's bits in an integer and is converted back first.
            EXPECT_EQ(ffgl::bitsToFloat(lib().optionValue(i, n).UIntValue), static_cast<float>(n));
        }
    }
}

// Names and labels stay where they are while the prototype lives.
TEST(Parameters, TextsAreStableBetweenRequests) {
    // The pointers themselves are kept, not copies of the text, because they are what this test is
    // about.
    const char* name = lib().parameterName(14);
    const char* label = lib().optionLabel(0, 17);
    // Requests made only to come in between: an answer built in a shared buffer could be
    // overwritten or moved by them.
    lib().parameterCount();
    lib().range(3);
    // On two char pointers EXPECT_EQ compares addresses, not text, so an equal copy at another
    // place would fail.
    EXPECT_EQ(lib().parameterName(14), name);
    EXPECT_EQ(lib().optionLabel(0, 17), label);
    // Reads through the pointers from the start, which shows that the text behind them is still
    // intact as well.
    EXPECT_STREQ(name, "Color Mid");
    EXPECT_STREQ(label, "Custom");
}

}  // namespace
