// A test that needs a program from the system skips without it on a
// developer's machine and fails under CI, whatever value CI has.
#include "tests/support/Installed.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// Sets CI (or unsets it, for nullopt) while alive, and puts it back.
class CiVariable {
public:
    explicit CiVariable(const std::optional<std::string>& value) {
        if (const char* old = std::getenv("CI")) saved_ = old;
        value ? setenv("CI", value->c_str(), 1) : unsetenv("CI");
    }
    ~CiVariable() { saved_ ? setenv("CI", saved_->c_str(), 1) : unsetenv("CI"); }

private:
    std::optional<std::string> saved_;
};

void needsMissingTool() { REZODI_REQUIRE_INSTALLED(false, "frobnicate"); }
void needsPresentTool() { REZODI_REQUIRE_INSTALLED(true, "frobnicate"); }

// The results `body` reports, caught before they reach this test's own.
std::vector<testing::TestPartResult> resultsOf(void (*body)()) {
    testing::TestPartResultArray caught;
    {
        testing::ScopedFakeTestPartResultReporter catcher(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &caught);
        body();
    }
    std::vector<testing::TestPartResult> results;
    for (int i = 0; i < caught.size(); ++i) results.push_back(caught.GetTestPartResult(i));
    return results;
}

TEST(Installed, AMissingToolSkipsElsewhereAndFailsUnderCi) {
    struct Case {
        std::optional<std::string> ci;
        bool onCi;
    };
    const Case cases[] = {
        {std::nullopt, false}, {"", false}, {"0", false}, {"false", false},
        {"true", true},        {"1", true}, {"yes", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ci ? "CI=" + *c.ci : std::string("CI unset"));
        const CiVariable ci(c.ci);
        EXPECT_EQ(testsupport::onCi(), c.onCi);

        const std::vector<testing::TestPartResult> missing = resultsOf(&needsMissingTool);
        ASSERT_EQ(missing.size(), 1u);
        const testing::TestPartResult& result = missing[0];
        EXPECT_EQ(result.fatally_failed(), c.onCi);
        EXPECT_EQ(result.skipped(), !c.onCi);
        const std::string message = result.message();
        const std::string said = c.onCi ? "Failed\nfrobnicate is not installed, and CI needs it\n"
                                        : "frobnicate is not installed\n";
        EXPECT_EQ(message.rfind(said, 0), 0u) << message;
        EXPECT_TRUE(resultsOf(&needsPresentTool).empty());
    }
}

}  // namespace
