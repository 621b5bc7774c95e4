// One reference picture per style: 320 x 240 of the synthetic photograph after
// one frame, compared with tests/golden/ within a small tolerance (llvmpipe
// versions differ in the last bits of filtering and transcendental functions).
//
// REZODI_UPDATE_GOLDEN=1 writes the pictures instead of comparing them.
#include "tests/pixel/PixelSupport.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace pixeltest {
namespace {

constexpr int kW = 320, kH = 240;
constexpr int kChannelTolerance = 3;       // of 255
constexpr double kOutlierFraction = 0.005;  // pixels allowed beyond it

std::string goldenName(int style, const std::string& label) {
    std::string slug;
    for (char ch : label) {
        if (std::isalnum(static_cast<unsigned char>(ch)))
            slug += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        else if (!slug.empty() && slug.back() != '_')
            slug += '_';
    }
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "style_%02d_", style);
    return prefix + slug;
}

// The same rounding as writePng, so a freshly written picture compares equal.
int toByte(float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

class Golden : public testing::TestWithParam<int> {};

TEST_P(Golden, MatchesTheReferencePicture) {
    const int style = GetParam();
    EffectSession s(testsupport::premultiplied(syntheticPhoto(kW, kH)));
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.set("Style", static_cast<float>(style)));
    const Image actual = s.render();
    ASSERT_EQ(hostkit::glErrors(), "");

    const int styleParam = testsupport::plugin().findParameter("Style");
    ASSERT_GE(styleParam, 0);
    const char* label = testsupport::plugin().optionLabel(static_cast<uint32_t>(styleParam),
                                                          static_cast<uint32_t>(style), s.handle());
    ASSERT_NE(label, nullptr);
    const std::string name = goldenName(style, label);
    const std::string path = std::string(REZODI_SOURCE_DIR) + "/tests/golden/" + name + ".png";

    const char* update = std::getenv("REZODI_UPDATE_GOLDEN");
    if (update && std::strcmp(update, "1") == 0) {
        ASSERT_TRUE(testsupport::writePng(path, actual)) << "cannot write " << path;
        return;
    }

    Image expected;
    if (!testsupport::readPng(path, expected)) {
        FAIL() << "no reference picture " << path << " (REZODI_UPDATE_GOLDEN=1 writes it); actual: "
               << savePicture(name + "_actual", actual);
    }
    ASSERT_EQ(expected.width, kW);
    ASSERT_EQ(expected.height, kH);

    Image diff(kW, kH);
    int outliers = 0, worst = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            int d = 0;
            for (int c = 0; c < 4; ++c) {
                const int a = toByte(actual.at(x, y)[c]);
                const int e = static_cast<int>(std::lround(expected.at(x, y)[c] * 255.0f));
                d = std::max(d, std::abs(a - e));
            }
            worst = std::max(worst, d);
            outliers += d > kChannelTolerance;
            float* px = diff.at(x, y);
            px[0] = px[1] = px[2] = std::min(1.0f, static_cast<float>(d) * 16.0f / 255.0f);
            px[3] = 1.0f;
        }
    const int allowed = static_cast<int>(kOutlierFraction * kW * kH);
    EXPECT_LE(outliers, allowed) << "pixels differing by more than " << kChannelTolerance << "/255 (worst " << worst
                                 << ")";
    if (outliers > allowed) {
        ADD_FAILURE() << "actual " << savePicture(name + "_actual", actual) << ", expected "
                      << savePicture(name + "_expected", expected) << ", diff x16 "
                      << savePicture(name + "_diff", diff);
    }
}

INSTANTIATE_TEST_SUITE_P(Styles, Golden, testing::Range(0, 18));

}  // namespace
}  // namespace pixeltest
