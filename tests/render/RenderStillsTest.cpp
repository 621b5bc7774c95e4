// Stills, galleries, animations and the cell size the tool chooses, against the
// plug-in's own output.
#include "tests/render/RenderToolSupport.h"
#include "tools/render/Gallery.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <filesystem>

namespace {

using namespace rendertest;

// ---------------------------------------------------------------- stills

struct StillCase {
    // Becomes the suffix of the test's name, so it must be unique in the suite and hold only
    // letters, digits and underscores. Through that name each case also gets its own folder from
    // workDir().
    const char* name;
    bool alpha;
    const char* style;  // through --style; "" for none
    // Applied in list order to the in-process session and passed in the same order to the tool as
    // --set arguments.
    std::vector<Setting> settings;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const StillCase& c, std::ostream* os) { *os << c.name; }

using StillTest = RenderToolWith<StillCase>;

// Renders one picture twice, once by the tool as a separate process and once in-process through
// pluginOutput(), and compares the two. The tolerance in matches() lets 1% of the pixels differ,
// which is 30 of the 64 x 48 here.
TEST_P(StillTest, MatchesThePluginsOwnOutput) {
    const StillCase& c = GetParam();
    const fs::path dir = workDir();
    const Image picture = pictures::rampsOn8BitValues(64, 48, c.alpha);
    ASSERT_TRUE(hostkit::writePng((dir / "in.png").string(), picture));

    // The rate has to agree with the step given to pluginOutput() below: 1 / 50 = 0.02 s.
    std::vector<std::string> args = {(dir / "in.png").string(), "-o", (dir / "out.png").string(), "--fps", "50"};
    if (*c.style) args.insert(args.end(), {"--style", c.style});
    const std::vector<std::string> sets = setArgs(c.settings);
    args.insert(args.end(), sets.begin(), sets.end());
    const ToolRun run = runTool(args, dir);
    ASSERT_EQ(run.status, 0) << run.err;

    std::vector<Setting> all = c.settings;
    // The style goes in front so that the session applies it before the single settings, which
    // then act on top of it.
    if (*c.style) all.insert(all.begin(), {"Style", c.style});
    EXPECT_TRUE(matches(readOutput(dir / "out.png"), pluginOutput(picture, all, 0.02), dir, c.name));
}

// The last case names no "Resolution", so pluginOutput() adds the rows itself: 150 * 48 / 1080
// rounds to 7, which is raised to the minimum of 24.
INSTANTIATE_TEST_SUITE_P(
    RenderTool, StillTest,
    ::testing::Values(
        StillCase{"GameBoyWithGap", false, "Game Boy", {{"Pixel Gap", "0.4"}, {"Resolution", "40"}}},
        StillCase{"CustomHalftone",
                  false,
                  "",
                  {{"Style", "Custom"},
                   {"Mode", "Halftone Dots"},
                   {"Color Dark", "#102030"},
                   {"Color Top", "#f0e0d0"},
                   {"Colors Used", "3"},
                   {"Resolution", "24"}}},
        // Premultiplied on the way in, straight again in the PNG.
        StillCase{"TransparentInOut", true, "Newspaper", {{"Transparent BG", "on"}, {"Mix", "0.7"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks only the dimensions of the result, not its pixels.
TEST_F(RenderTool, OutputSizeFollowsTheInputOrSize) {
    const fs::path dir = workDir();
    const Image picture = pictures::rampsOn8BitValues(50, 30, false);
    ASSERT_TRUE(hostkit::writePng((dir / "in.png").string(), picture));
    // A real encoder's JPEG (stb's writer trips the undefined-behaviour checker).
    const bool jpeg = haveFfmpeg();
    // Without ffmpeg a local run just drops the JPEG cases. On CI the failure is recorded but does
    // not end the test, so the PNG case still runs.
    if (jpeg)
        ASSERT_TRUE(runQuiet(
            {"ffmpeg", "-v", "error", "-y", "-i", (dir / "in.png").string(), (dir / "in.jpg").string()}, dir));
    else if (testsupport::onCi())
        ADD_FAILURE() << "ffmpeg is not installed, and CI needs it for the JPEG cases";

    struct Case {
        const char* input;
        std::vector<std::string> extra;
        int width, height;
    };
    // The last case has other proportions than the 50 x 30 input, so the output must take both
    // numbers from --size rather than fit the picture inside them.
    for (const Case& c : {Case{"in.png", {}, 50, 30}, Case{"in.jpg", {}, 50, 30},
                          Case{"in.jpg", {"--size", "40x64"}, 40, 64}}) {
        if (!jpeg && std::string(c.input) == "in.jpg") continue;
        std::vector<std::string> args = {(dir / c.input).string(), "-o", (dir / "out.png").string(), "-q"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ToolRun run = runTool(args, dir);
        // Every case writes the same out.png, so a failed run must stop here, or the picture of
        // the case before would be measured instead.
        ASSERT_EQ(run.status, 0) << c.input << ": " << run.err;
        const Image out = readOutput(dir / "out.png");
        EXPECT_EQ(out.width, c.width) << c.input;
        EXPECT_EQ(out.height, c.height) << c.input;
    }
}

// ---------------------------------------------------------------- gallery

TEST_F(RenderTool, GalleryHoldsEveryStyleAsALabelledTile) {
    const fs::path dir = workDir();
    const Image picture = pictures::rampsOn8BitValues(48, 32, false);
    ASSERT_TRUE(hostkit::writePng((dir / "in.png").string(), picture));
    // Fixed for the tool and for pluginOutput() alike, so that this test does not depend on how
    // rows are chosen from a height.
    const std::vector<Setting> settings = {{"Resolution", "30"}};
    // The tile size equals the input's size, so each tile can be compared directly with the
    // plug-in's drawing of the unscaled picture.
    std::vector<std::string> args = {(dir / "in.png").string(), "-o", (dir / "sheet.png").string(), "--gallery",
                                     "--size", "48x32", "--fps", "50"};
    const std::vector<std::string> sets = setArgs(settings);
    args.insert(args.end(), sets.begin(), sets.end());
    const ToolRun run = runTool(args, dir);
    ASSERT_EQ(run.status, 0) << run.err;

    auto& plugin = testsupport::plugin();
    const int styleIndex = plugin.findParameter("Style");
    // Must come before the casts to uint32_t, which would turn a negative index into a huge one.
    ASSERT_GE(styleIndex, 0);
    const uint32_t styles = plugin.optionCount(static_cast<uint32_t>(styleIndex));
    // The count is repeated in the galleryLayout() call below, and the label check at the end uses
    // fixed style positions; a change to the style list has to be carried through all of them.
    ASSERT_EQ(styles, 18u);
    const render::GalleryLayout layout = render::galleryLayout(18, 48, 32);
    const Image sheet = readOutput(dir / "sheet.png");
    ASSERT_EQ(sheet.width, layout.sheetWidth);
    ASSERT_EQ(sheet.height, layout.sheetHeight);

    std::vector<int> labelInk;
    for (uint32_t i = 0; i < styles; ++i) {
        const std::string name = plugin.optionLabel(static_cast<uint32_t>(styleIndex), i);
        std::vector<Setting> all = settings;
        all.push_back({"Style", name});
        // Tile i's top row is tileY(i) from the sheet's top; images here are bottom-up.
        const int n = static_cast<int>(i);
        // For example, in a sheet 100 rows high a tile with tileY 10 and height 32 gets bottom 58:
        // it fills rows 58 to 89, and its label band ends at row 57.
        const int bottom = sheet.height - (layout.tileY(n) + layout.tileHeight);
        EXPECT_TRUE(matches(crop(sheet, layout.tileX(n), bottom, 48, 32), pluginOutput(picture, all, 0.02), dir,
                            "tile" + std::to_string(i)))
            << name;
        // The name is written in light ink in the band under the tile.
        int ink = 0;
        // Counts the pixels of the band whose red and green both exceed 0.8; blue is not looked
        // at.
        for (int y = bottom - layout.labelHeight; y < bottom; ++y)
            for (int x = layout.tileX(n); x < layout.tileX(n) + layout.tileWidth; ++x)
                ink += sheet.at(x, y)[0] > 0.8f && sheet.at(x, y)[1] > 0.8f;
        EXPECT_GT(ink, 20) << "no label under " << name;
        // Filled for every style, even after a failed expectation above, so that an index here is
        // the style's index.
        labelInk.push_back(ink);
    }
    // "Game Boy" and "Original Pixels" cannot be written with the same ink.
    EXPECT_NE(labelInk[5], labelInk[16]);
}

// ---------------------------------------------------------------- animation

struct AnimationCase {
    const char* name;
    // Kept as text because it goes to --fps unchanged; pluginStep and stepsPerFrame must be worked
    // out to match it.
    const char* fps;
    double pluginStep;  // the step the tool must give the plug-in
    int stepsPerFrame;  // plug-in frames per output frame (a step is at most 0.1 s)
    // Picks the settings and also the expectation: neighbouring frames must differ when true and
    // be identical when false.
    bool glitch;
};

void PrintTo(const AnimationCase& c, std::ostream* os) { *os << c.name; }

using AnimationTest = RenderToolWith<AnimationCase>;

// Makes four frames from one still, checks which files appear, compares neighbours with each
// other, and then compares the third with the plug-in run for the same effect time.
TEST_P(AnimationTest, FramesOfAStillFollowEffectTime) {
    const AnimationCase& c = GetParam();
    const fs::path dir = workDir();
    const Image picture = pictures::rampsOn8BitValues(64, 48, false);
    ASSERT_TRUE(hostkit::writePng((dir / "in.png").string(), picture));
    const std::vector<Setting> settings =
        c.glitch ? std::vector<Setting>{{"Style", "Melt Glitch"}, {"Glitch", "1"}, {"Shimmer", "1"}}
                 : std::vector<Setting>{{"Style", "CGA"}};
    std::vector<std::string> args = {(dir / "in.png").string(), "-o", (dir / "anim.png").string(), "--frames", "4",
                                     "--fps", c.fps};
    const std::vector<std::string> sets = setArgs(settings);
    args.insert(args.end(), sets.begin(), sets.end());
    const ToolRun run = runTool(args, dir);
    ASSERT_EQ(run.status, 0) << run.err;

    // The given name serves only as a pattern for numbered files. workDir() empties the folder
    // first, so a file found here comes from this run.
    EXPECT_FALSE(fs::exists(dir / "anim.png"));
    EXPECT_FALSE(fs::exists(dir / "anim_0005.png"));
    std::vector<Image> frames;
    for (int n = 1; n <= 4; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "anim_%04d.png", n);
        ASSERT_TRUE(fs::exists(dir / name)) << name;
        frames.push_back(readOutput(dir / name));
    }
    // Neighbours are compared exactly, without the tolerance of matches(), so a single changed
    // value counts as movement. Index n is file n + 1, hence the numbers in the messages.
    for (size_t n = 1; n < frames.size(); ++n) {
        if (c.glitch)
            EXPECT_NE(frames[n].rgba, frames[n - 1].rgba) << "frames " << n << " and " << n + 1 << " are the same";
        else
            EXPECT_EQ(frames[n].rgba, frames[n - 1].rgba) << "frame " << n + 1 << " moved without any animation";
    }
    // Frame 3 is the plug-in's picture at effect time 3 / fps.
    EXPECT_TRUE(matches(frames[2], pluginOutput(picture, settings, c.pluginStep, 3 * c.stepsPerFrame), dir, "frame3"));
}

// At 4 fps a frame lasts 0.25 s, above the 0.1 s limit of a step, so it is split into three steps
// of 0.0833 s; frame 3 is then reached after 9 steps, at 0.75 s. At 10 fps one step of 0.1 s is
// enough, and frame 3 lies at 0.3 s.
INSTANTIATE_TEST_SUITE_P(RenderTool, AnimationTest,
                         ::testing::Values(AnimationCase{"Glitch10fps", "10", 0.1, 1, true},
                                           AnimationCase{"Glitch4fpsInSubsteps", "4", 0.25 / 3, 3, true},
                                           AnimationCase{"StillWithoutGlitch", "10", 0.1, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- cell size

// Unless "Resolution" is given, it follows the output's height so that cells
// keep the size the default gives at 1080p; the run says what it chose.
TEST_F(RenderTool, DefaultResolutionFollowsTheOutputHeight) {
    const fs::path dir = workDir();
    struct Case {
        int width, height;
        int rows;
    };
    // The rows are 150 * height / 1080: 540 gives 75 and 1620 gives 225. A height of 90 gives
    // 12.5, which is raised to the minimum of 24. The width plays no part.
    for (const Case& c : {Case{40, 540, 75}, Case{24, 1620, 225}, Case{64, 90, 24}}) {
        const Image picture = pictures::rampsOn8BitValues(c.width, c.height, false);
        ASSERT_TRUE(hostkit::writePng((dir / "in.png").string(), picture));
        const ToolRun run = runTool({(dir / "in.png").string(), "-o", (dir / "out.png").string(), "--style",
                                     "Game Boy", "--fps", "50"},
                                    dir);
        ASSERT_EQ(run.status, 0) << run.err;
        // Ties the test to the wording of the tool's message on standard error.
        EXPECT_NE(run.err.find("Resolution " + std::to_string(c.rows) + " rows"), std::string::npos) << run.err;
        // The expected rows are passed explicitly, so pluginOutput() does not fall back on
        // rowsFor() and the tool is held to the numbers in the table.
        EXPECT_TRUE(matches(readOutput(dir / "out.png"),
                            pluginOutput(picture, {{"Style", "Game Boy"}, {"Resolution", std::to_string(c.rows)}}, 0.02),
                            dir, "height" + std::to_string(c.height)));
    }
}

}  // namespace
