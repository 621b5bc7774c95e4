// The live scenarios' plans and the figures drawn from their frames: which
// frame is a first visit, a return, a return to a look held before, and
// where the budget lines fall. No GL: hand-made frame times.
#include "bench/LiveReport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>

namespace {

using bench::LiveScenario;

// Segments of (look, frames); every frame costs `ms`, except the first of a
// segment, which costs `switchMs`.
LiveScenario scenario(char id, const std::vector<std::pair<int, int>>& segments, std::vector<double> held,
                      double ms, double switchMs) {
    LiveScenario s;
    s.id = id;
    for (std::size_t i = 0; i < held.size(); ++i) s.looks.push_back("look " + std::to_string(i));
    for (const auto& [look, frames] : segments) {
        for (int f = 0; f < frames; ++f) {
            s.frameLook.push_back(look);
            s.frameMs.push_back(f == 0 ? switchMs : ms);
        }
    }
    s.heldMs = std::move(held);
    s.frameWorkMs = s.frameMs;
    s.heldWorkMs = s.heldMs;
    return s;
}

std::vector<int> framesOf(const std::vector<bench::LiveVisit>& visits) {
    std::vector<int> frames;
    for (const bench::LiveVisit& v : visits) frames.push_back(v.frame);
    return frames;
}

TEST(LiveFigures, FirstVisitsReturnsAndReturnsAfterAHold) {
    // A held 4 frames, B visited for 1, back to A (held before), back to B
    // (not held before), B held, A once more (held before).
    const LiveScenario s = scenario('a', {{0, 4}, {1, 1}, {0, 2}, {1, 4}, {0, 1}}, {10.0, 20.0}, 10.0, 30.0);
    const bench::LiveFigures f = bench::liveFigures(s);
    EXPECT_EQ(framesOf(f.firstVisits), (std::vector<int>{0, 4}));
    EXPECT_EQ(framesOf(f.returns), (std::vector<int>{5, 7, 11}));
    EXPECT_EQ(framesOf(f.heldReturns), (std::vector<int>{5, 11}));
    EXPECT_DOUBLE_EQ(f.switchCostMs, (30.0 - 10.0) + (30.0 - 20.0));
    EXPECT_EQ(f.worstFrame.frame, 0);  // 3x look 0's held time, against 1.5x for look 1
    EXPECT_DOUBLE_EQ(f.worstFrame.ratio(), 3.0);
}

// A look drawn by a stand-in for two frames and built in its third: the
// whole first segment is the switch, and its dearest frame the first visit.
TEST(LiveFigures, AFirstVisitIsItsWholeSegment) {
    LiveScenario s = scenario('a', {{0, 5}, {1, 5}}, {10.0, 10.0}, 10.0, 25.0);
    s.frameMs[2] = 110.0;  // look 0 built in its third frame
    const bench::LiveFigures f = bench::liveFigures(s);
    EXPECT_EQ(framesOf(f.firstVisits), (std::vector<int>{2, 5}));
    EXPECT_DOUBLE_EQ(f.firstVisits[0].ratio(), 11.0);
    EXPECT_DOUBLE_EQ(f.switchCostMs, (25.0 - 10.0) + (110.0 - 10.0) + (25.0 - 10.0));
}

TEST(LiveFigures, PlansFollowTheScenarios) {
    const std::vector<std::string> styles = {"One", "Two", "Three", "Custom"};
    const std::vector<std::string> modes = {"M0", "M1", "M2"};
    const std::vector<bench::LivePlan> plans = bench::livePlans(styles, modes, 3, 0);
    ASSERT_EQ(plans.size(), 6u);
    const auto frames = [](const bench::LivePlan& p) {
        return std::accumulate(p.segments.begin(), p.segments.end(), 0,
                               [](int sum, const std::pair<int, int>& s) { return sum + s.second; });
    };
    EXPECT_EQ(frames(plans[0]), 4 * 8 * 3);
    EXPECT_EQ(frames(plans[1]), 3 * 3);
    EXPECT_EQ(frames(plans[2]), 120);
    EXPECT_EQ(frames(plans[3]), 4 * 8);
    EXPECT_EQ(plans[3].instances, 4);
    // A second instance joins one that drew its style: the lead-in is its look.
    EXPECT_TRUE(plans[4].joins);
    EXPECT_EQ(frames(plans[4]), 8);
    EXPECT_EQ(plans[4].leadIn.settings, plans[4].looks.at(0).settings);
    // A fresh process's one instance: the first style's first frames, no lead-in.
    EXPECT_TRUE(plans[5].fresh);
    EXPECT_FALSE(plans[5].joins);
    EXPECT_EQ(plans[5].instances, 1);
    EXPECT_EQ(frames(plans[5]), bench::kLiveFirstFrames);
    EXPECT_EQ(plans[5].looks.at(0).settings, (bench::Settings{{"Style", 0.0f}}));
    for (std::size_t i = 0; i < 5; ++i) EXPECT_FALSE(plans[i].fresh) << plans[i].id;
    // The sweep draws "Custom" (the last style) in every mode.
    EXPECT_EQ(plans[1].looks[2].settings,
              (bench::Settings{{"Style", 3.0f}, {"Mode", 2.0f}}));
    // The alternation keeps two styles under a limit of one.
    const std::vector<bench::LivePlan> limited = bench::livePlans(styles, modes, 2, 1);
    EXPECT_EQ(limited[0].looks.size(), 1u);
    EXPECT_EQ(limited[1].looks.size(), 1u);
    EXPECT_EQ(limited[2].looks.size(), 2u);
    // The lead-in is no look of any other scenario.
    for (const bench::LivePlan& p : plans) {
        if (p.joins) continue;
        for (const bench::LiveLook& l : p.looks) EXPECT_NE(l.settings, p.leadIn.settings) << l.name;
    }
}

// The budget lines at and just past their bounds.
TEST(LiveFigures, BudgetLinesMetUpToTheirBounds) {
    struct Row {
        const char* what;
        double returnMs;  // first frame back to look 0 (held 10 ms), a held look
        double sweepMs;   // dearest frame of the sweep (held 10 ms)
        double layersMs;  // the four layers' first frame of look 0 (held 40 ms); one instance's costs 40 ms
        double joinMs;    // a second instance's first frame (held 10 ms)
        double olderMs;   // the other build's first frame of look 0 in (a) (held 10 ms)
        double freshMs;   // a fresh instance's first frame (its instantiation and frames against 200 ms)
        // returns, sweep, layers' switch cost, layers' dearest first visit, second instance, styles, fresh instance
        std::array<bool, 7> met;
    };
    const Row rows[] = {
        {"at the bounds", 15.0, 30.0, 60.0, 15.0, 40.0, 120.0, {true, true, true, true, true, true, true}},
        {"past them", 15.5, 31.0, 61.0, 15.5, 39.0, 121.0, {false, false, true, false, false, false, false}},
        {"a stall of a return, dear layers", 25.0, 10.0, 90.0, 10.0, 40.0, 20.0,
         {false, true, false, false, true, true, true}},
    };
    for (const Row& r : rows) {
        bench::LiveRun run;
        // Look 0 held 8 frames, look 1 for 8, back to look 0 at frame 16.
        run.scenarios.push_back(scenario('a', {{0, 8}, {1, 8}, {0, 8}}, {10.0, 10.0}, 10.0, 10.0));
        run.scenarios[0].frameMs[0] = 40.0;  // one instance's switches cost 30 ms over held in all, 15 per change
        run.scenarios[0].frameMs[16] = r.returnMs;
        run.scenarios.push_back(scenario('b', {{0, 1}, {1, 1}}, {10.0, 10.0}, 10.0, 10.0));
        run.scenarios[1].frameMs[1] = r.sweepMs;
        run.scenarios.push_back(scenario('d', {{0, 8}}, {40.0}, 40.0, r.layersMs));
        run.scenarios.back().instances = 4;
        run.scenarios.push_back(scenario('e', {{0, 8}}, {10.0}, 10.0, r.joinMs));
        run.against.push_back(scenario('a', {{0, 8}, {1, 8}, {0, 8}}, {10.0, 10.0}, 10.0, 10.0));
        run.against[0].frameMs[0] = r.olderMs;
        // Instantiation 40 ms and five frames, four of them 10 ms: this
        // build's first frame against the other's 120 ms.
        run.scenarios.push_back(scenario('f', {{0, 5}}, {10.0}, 10.0, r.freshMs));
        run.against.push_back(scenario('f', {{0, 5}}, {10.0}, 10.0, 120.0));
        run.scenarios.back().instantiateMs = run.against.back().instantiateMs = 40.0;
        const std::vector<bench::BudgetCheck> checks = bench::liveChecks(run);
        ASSERT_EQ(checks.size(), r.met.size()) << r.what;
        for (std::size_t i = 0; i < checks.size(); ++i)
            EXPECT_EQ(checks[i].met, r.met[i]) << r.what << ": " << checks[i].text;
    }
}

}  // namespace
