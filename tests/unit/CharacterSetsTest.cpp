// The character ramps and the glyph codes the main pass receives.
#include "dither/CharacterSets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Checks the ramps in kCharacterSets and the float codes buildCharCodes makes from them. A code is
// the character's ASCII value minus 32, so a space is 0 and a tilde is 94. codesOf builds one set
// into a fresh vector for comparison with a written-out list. Sets are addressed by their index,
// so the test of the label order also pins the numbers the other tests use.
std::vector<float> codesOf(int32_t set) {
    std::vector<float> codes;
    rezodi::buildCharCodes(set, codes);
    return codes;
}

TEST(CharacterSets, LabelsInOptionOrder) {
    const char* labels[] = {"Detailed", "Simple", "Binary", "Hex", "Classic", "Bold"};
    // Asserted first because the loop reads six entries of both arrays.
    ASSERT_EQ(rezodi::kCharacterSetCount, 6);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_STREQ(rezodi::kCharacterSets[i].label, labels[i]);
}

TEST(CharacterSets, CodeLists) {
    struct Case {
        int32_t set;
        std::vector<float> codes;
    };
    // Codes keep the order of the ramp: in set 1 the last character, '@', is 64 - 32 = 32. Set 0
    // has a test of its own.
    const Case cases[] = {
        {1, {0, 14, 26, 13, 29, 11, 10, 3, 5, 32}},                      // " .:-=+*#%@"
        {2, {0, 16, 17}},                                                // " 01"
        {3, {0, 14, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 33, 34, 35, 36, 37, 38}},  // " .0123456789ABCDEF"
        {4, {0, 14, 26, 27, 11, 29, 88, 56, 4, 6}},                      // " .:;+=xX$&"
        {5, {0, 14, 13, 11, 10, 3, 32, 45, 55}},                         // " .-+*#@MW"
    };
    for (const Case& c : cases) EXPECT_EQ(codesOf(c.set), c.codes) << "set " << c.set;
}

TEST(CharacterSets, DetailedRunsThroughAllPrintableCharactersByDensity) {
    const int ascii[] = {32,  96,  46, 45,  44,  39,  94,  95,  47,  92, 58,  59, 126, 34, 60, 62,  114, 124, 40,
                         125, 41,  123, 61, 43,  33,  105, 106, 91,  76, 84,  93, 116, 99, 118, 74, 108, 120, 49,
                         102, 37,  115, 42, 55,  110, 117, 111, 73,  67, 89,  122, 70, 101, 97, 63, 119, 36,  112,
                         48,  113, 107, 51, 121, 109, 52,  104, 57,  83, 98,  54, 71,  103, 88, 53, 86, 80,  100,
                         69,  64,  56,  90, 85,  38,  65,  68,  50,  79, 72,  75, 81,  66,  78, 35, 82, 87,  77};
    std::vector<float> expected;
    for (int a : ascii) expected.push_back(static_cast<float>(a - 32));
    const std::vector<float> codes = codesOf(0);
    EXPECT_EQ(codes, expected);

    // Sorted, the codes must be 0 to 94 with no gap, so a missing or doubled character shows up at
    // its position.
    std::vector<float> sorted = codes;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted.size(), 95u);
    for (std::size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(sorted[i], static_cast<float>(i));
}

TEST(CharacterSets, RampsStartWithASpaceAndFitTheShaderArray) {
    for (const rezodi::CharacterSet& set : rezodi::kCharacterSets) {
        SCOPED_TRACE(set.label);
        EXPECT_EQ(set.ramp[0], ' ');
        EXPECT_LE(std::strlen(set.ramp), rezodi::kMaxRampLength);
        for (const char* c = set.ramp; *c; ++c) {
            // These bounds keep the codes within 0 to 94.
            EXPECT_GE(*c, 32);
            EXPECT_LE(*c, 126);
        }
    }
}

TEST(CharacterSets, RebuildReplacesTheList) {
    std::vector<float> codes;
    // The longer set goes first: 18 codes, then 3, so entries left over from the first build would
    // show.
    rezodi::buildCharCodes(3, codes);
    rezodi::buildCharCodes(2, codes);
    EXPECT_EQ(codes, (std::vector<float>{0, 16, 17}));
}

}  // namespace
