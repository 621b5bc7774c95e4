// The host kit's picture comparison, which the golden and rezodi-render tests
// pass or fail by: where its tolerance ends, what it leaves out, and the
// three pictures it writes when two pictures disagree.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>

namespace {

namespace fs = std::filesystem;
using hostkit::Image;
namespace pictures = hostkit::pictures;

// A fresh folder for one test's pictures.
std::string folderFor(const std::string& name) {
    // Only removes the folder, which is no error if it does not exist. It is not created here, so
    // whatever writes the pictures has to make it. Calling this again with the same name throws
    // away the pictures of the earlier call.
    const fs::path dir = fs::path(testsupport::outputDir()) / "image-compare" / name;
    fs::remove_all(dir);
    return dir.string();
}

TEST(CompareImages, ToleranceBoundsInFloatsAndInBytes) {
    struct Case {
        const char* what;
        // Only one channel of one pixel is moved, so the count of differing pixels can only be 0
        // or 1.
        float offBy;  // added to one channel of one pixel
        bool asBytes;
        float perChannel;
        long differing;
    };
    // The float rows use 0.125 and 0.1875 on a base of 0.5, all exact in binary, so the first
    // lands precisely on the tolerance and shows that the limit itself still passes.
    const Case cases[] = {
        {"floats: at the tolerance", 0.125f, false, 0.125f, 0},
        {"floats: beyond it", 0.1875f, false, 0.125f, 1},
        // 0.2 is 51/255; 3.4 steps up rounds to 3 steps in bytes, 3.6 to 4.
        {"bytes: 3.4 steps is 3", 3.4f / 255.0f, true, 3.0f / 255.0f, 0},
        {"bytes: 3.6 steps is 4", 3.6f / 255.0f, true, 3.0f / 255.0f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // In bytes 0.5 would be 127.5, halfway between two steps, and its own rounding would blur
        // the result. 0.2 is a whole 51: adding 3.4 steps gives 54.4, stored as 54, and adding 3.6
        // gives 54.6, stored as 55.
        const float base = c.asBytes ? 0.2f : 0.5f;
        const Image expected = pictures::uniform(8, 4, base, base, base);
        Image actual = expected;
        actual.at(5, 2)[1] += c.offBy;
        hostkit::Tolerance tolerance;
        tolerance.perChannel = c.perChannel;
        tolerance.asBytes = c.asBytes;
        const hostkit::Comparison result = hostkit::compareImages(actual, expected, tolerance, folderFor("bounds"), "b");
        EXPECT_EQ(result.differing, c.differing);
        // No pixels are allowed to differ here, so one is enough to fail.
        EXPECT_EQ(result.passed, c.differing == 0);
    }
}

TEST(CompareImages, AllowedPixelsAndTransparentColour) {
    // Of the 30 columns, 0 to 9 are transparent: column 2 lies among them and column 25 does not.
    const Image expected = pictures::rampsOn8BitValues(30, 12, true);  // left third transparent
    Image actual = expected;
    // Changes 12 pixels, one in each row, and leaves their alpha alone. A value of n steps moves
    // by |255 - 2n| steps, which is beyond the tolerance of 2.5 unless n is 127 or 128.
    for (int y = 0; y < 12; ++y) actual.at(2, y)[0] = 1.0f - actual.at(2, y)[0];  // colour under alpha 0
    actual.at(25, 3)[3] = 0.5f;                                                     // one opaque pixel's alpha

    hostkit::Tolerance tolerance;
    tolerance.perChannel = 2.5f / 255.0f;
    // Colour counts only from this alpha upwards, so the 12 changed pixels of alpha 0 drop out and
    // the changed alpha at 25,3 is the one difference left.
    tolerance.colourFromAlpha = 0.02f;
    tolerance.allowedPixels = 1;
    const hostkit::Comparison hidden = hostkit::compareImages(actual, expected, tolerance, folderFor("alpha"), "a");
    // The pixel is still counted although it is allowed: the allowance changes the verdict, not
    // the count.
    EXPECT_EQ(hidden.differing, 1);
    EXPECT_TRUE(hidden.passed);

    // No alpha lies below -1, so the 12 hidden pixels now count along with the opaque one. That
    // makes 13 against 12 allowed, one too many.
    tolerance.colourFromAlpha = -1.0f;  // every channel counts
    tolerance.allowedPixels = 12;
    const hostkit::Comparison all = hostkit::compareImages(actual, expected, tolerance, folderFor("alpha"), "a");
    EXPECT_EQ(all.differing, 13);
    EXPECT_FALSE(all.passed);
}

TEST(CompareImages, NotANumberAlwaysDiffers) {
    const Image expected = pictures::uniform(4, 4, 0.5f, 0.5f, 0.5f);
    Image actual = expected;
    // Every ordered comparison with NaN is false, so a plain "difference greater than tolerance"
    // would let this pixel through.
    actual.at(1, 1)[2] = std::numeric_limits<float>::quiet_NaN();
    hostkit::Tolerance tolerance;
    // Covers the whole span from 0 to 1, so no ordinary value in that span could fail and only the
    // NaN can.
    tolerance.perChannel = 1.0f;
    // Both ways are tried because they treat the value differently: bytes need a conversion to
    // whole steps, for which NaN has no answer.
    for (bool asBytes : {false, true}) {
        tolerance.asBytes = asBytes;
        const hostkit::Comparison result = hostkit::compareImages(actual, expected, tolerance, folderFor("nan"), "n");
        EXPECT_EQ(result.differing, 1) << "asBytes " << asBytes;
        EXPECT_FALSE(result.passed);
    }
    // The largest difference reports NaN as infinity, so it cannot get lost among ordinary
    // numbers.
    EXPECT_EQ(hostkit::maxDifference(actual, expected), std::numeric_limits<float>::infinity());
    EXPECT_EQ(hostkit::maxDifference(expected, expected), 0.0f);
}

TEST(CompareImages, AFailureWritesActualExpectedAndDifference) {
    // Cleared once and shared by the three comparisons below, which keep apart by their file
    // stems.
    const std::string folder = folderFor("written");
    const Image expected = pictures::checkerboard(16, 8, 4);
    Image actual = expected;
    actual.at(0, 0)[0] = 0.0f;  // white there: off by 1

    hostkit::Tolerance tolerance;
    // A gain below 1 keeps the full difference of 1 off the top of the 8-bit range, so the value
    // read back proves that the gain was applied.
    tolerance.diffGain = 0.5f;
    const hostkit::Comparison result = hostkit::compareImages(actual, expected, tolerance, folder, "board");
    ASSERT_FALSE(result.passed);
    EXPECT_EQ(result.maxDifference, 1.0f);
    EXPECT_EQ(result.actualPath, (fs::path(folder) / "board-actual.png").string());
    EXPECT_EQ(result.expectedPath, (fs::path(folder) / "board-expected.png").string());
    EXPECT_EQ(result.diffPath, (fs::path(folder) / "board-diff.png").string());

    Image back;
    ASSERT_TRUE(hostkit::readPng(result.actualPath, back));
    // Exactly 0 is possible only because the picture's values fall on 8-bit steps; others would
    // come back rounded.
    EXPECT_EQ(hostkit::maxDifference(back, actual), 0.0f);
    ASSERT_TRUE(hostkit::readPng(result.expectedPath, back));
    EXPECT_EQ(hostkit::maxDifference(back, expected), 0.0f);
    Image diff;
    ASSERT_TRUE(hostkit::readPng(result.diffPath, diff));
    EXPECT_EQ(diff.at(0, 0)[0], 128 / 255.0f);  // 1 x gain 0.5, rounded to 8 bits
    EXPECT_EQ(diff.at(1, 0)[0], 0.0f);
    // Alpha is written as opaque, not as the difference of the alphas, which is 0 here and would
    // make the picture invisible.
    EXPECT_EQ(diff.at(1, 0)[3], 1.0f);

    // Pictures of different sizes fail without a difference picture.
    const hostkit::Comparison sizes =
        hostkit::compareImages(pictures::uniform(4, 4, 0, 0, 0), expected, tolerance, folder, "sizes");
    // 4x4 against 16x8: there is no pixel-by-pixel match to draw, but the actual picture is still
    // written for inspection.
    EXPECT_FALSE(sizes.passed);
    EXPECT_FALSE(sizes.sameSize);
    EXPECT_TRUE(sizes.diffPath.empty());
    EXPECT_FALSE(sizes.actualPath.empty());

    // A match writes nothing.
    const hostkit::Comparison same = hostkit::compareImages(expected, expected, tolerance, folder, "same");
    EXPECT_TRUE(same.passed);
    EXPECT_TRUE(same.actualPath.empty());
    // Looks on the disk as well, since an empty path alone would not prove that no file was
    // written.
    EXPECT_FALSE(fs::exists(fs::path(folder) / "same-actual.png"));
}

}  // namespace
