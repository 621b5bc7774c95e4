// One reference picture per style: 320 x 240 of the synthetic photograph after
// one frame, compared with tests/golden/ within a small tolerance (llvmpipe
// versions differ in the last bits of filtering and transcendental functions).
//
// The same pictures are drawn in a process whose locale writes a decimal comma,
// as a host that sets its users' locale runs the plug-in: the numbers in the
// shader sources must not follow it.
//
// REZODI_UPDATE_GOLDEN=1 writes the pictures (in the C locale) instead of
// comparing them.
#include "tests/pixel/PixelSupport.h"

#include "dither/Styles.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>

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

// The locale the process runs in (nullptr: the C locale it starts in) and the style.
using GoldenCase = std::tuple<const char*, int>;

class Golden : public testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, MatchesTheReferencePicture) {
    const auto [locale, style] = GetParam();
    std::optional<testsupport::ScopedLocale> inLocale;
    if (locale) {
        inLocale.emplace(locale);
        REZODI_REQUIRE_INSTALLED(inLocale->ok(), std::string("the locale ") + locale);  // make deps generates it
    }
    EffectSession s(hostkit::premultiplied(pictures::photoStandIn(kW, kH)));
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
        if (locale) GTEST_SKIP() << "the reference pictures are written in the C locale";
        ASSERT_TRUE(hostkit::writePng(path, actual)) << "cannot write " << path;
        return;
    }

    Image expected;
    if (!hostkit::readPng(path, expected)) {
        FAIL() << "no reference picture " << path << " (REZODI_UPDATE_GOLDEN=1 writes it); actual: "
               << savePicture(name + "-actual", actual);
    }
    ASSERT_EQ(expected.width, kW);
    ASSERT_EQ(expected.height, kH);

    // In 8-bit values, as the reference pictures hold them; the difference
    // picture shows them 16 times as bright.
    hostkit::Tolerance tolerance;
    tolerance.perChannel = kChannelTolerance / 255.0f;
    tolerance.allowedPixels = static_cast<long>(kOutlierFraction * kW * kH);
    tolerance.asBytes = true;
    tolerance.diffGain = 16.0f;
    EXPECT_TRUE(testsupport::picturesMatch(actual, expected, tolerance, name));
}

std::string goldenCaseName(const testing::TestParamInfo<GoldenCase>& info) {
    return testsupport::localeTestName(std::get<0>(info.param)) + "_" + std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Styles, Golden,
                         testing::Combine(testing::Values(nullptr, testsupport::kCommaLocales[0],
                                                          testsupport::kCommaLocales[1]),
                                          testing::Range(0, rezodi::kStyleCount)),
                         goldenCaseName);

}  // namespace
}  // namespace pixeltest
