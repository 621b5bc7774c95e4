// Videos through the tool frame by frame, and the input it refuses.
#include "tests/render/RenderToolSupport.h"

#include <gtest/gtest.h>
#include <filesystem>

namespace {

using namespace rendertest;

// ---------------------------------------------------------------- video

// Frames of a lossless video come out as the plug-in draws the same picture.
TEST_F(RenderTool, LosslessVideoFramesMatchThePlugin) {
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    const fs::path dir = workDir();
    // The same image feeds both sides of the comparison: encoded into the clip for the tool, and
    // handed directly to pluginOutput for the expected frame.
    const Image picture = pictures::rampsOn8BitValues(64, 48, false);
    ASSERT_TRUE(hostkit::writePng((dir / "in.png").string(), picture));
    // Looping one still for three frames gives a clip whose frames are all this picture. FFV1 in
    // bgra keeps every pixel, with no chroma subsampling or YUV conversion, so a difference found
    // later comes from the rendering and not from the encoding.
    ASSERT_TRUE(runQuiet({"ffmpeg", "-v", "error", "-y", "-loop", "1", "-framerate", "10", "-i",
                          (dir / "in.png").string(), "-frames:v", "3", "-c:v", "ffv1", "-pix_fmt", "bgra",
                          (dir / "in.mkv").string()},
                         dir));
    // One list drives both renders: setArgs turns it into tool arguments, and pluginOutput takes
    // it as it is.
    const std::vector<Setting> settings = {{"Style", "Retro Red Teal"}, {"Glitch", "0.5"}};
    std::vector<std::string> args = {(dir / "in.mkv").string(), "-o", (dir / "seq.png").string()};
    const std::vector<std::string> sets = setArgs(settings);
    args.insert(args.end(), sets.begin(), sets.end());
    const ToolRun run = runTool(args, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    // Output frames are numbered from the name given with -o, so seq.png becomes seq_0001.png and
    // so on. The last of the three must exist and a fourth must not.
    ASSERT_TRUE(fs::exists(dir / "seq_0003.png"));
    EXPECT_FALSE(fs::exists(dir / "seq_0004.png"));
    // At the video's own 10 frames per second.
    EXPECT_TRUE(matches(readOutput(dir / "seq_0002.png"), pluginOutput(picture, settings, 0.1, 2), dir, "frame2"));
}

// A user's decimal-comma locale in the environment of the tool and of the
// ffmpeg and ffprobe it runs: the same frames as in the C locale, from a clip
// whose rate, duration and start are fractions and settings that are too.
TEST_F(RenderTool, CommaLocalesRenderTheCLocalesFrames) {
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    const fs::path dir = workDir();
    ASSERT_TRUE(hostkit::writePng((dir / "in.png").string(), pictures::rampsOn8BitValues(64, 48, false)));
    // A rate of 25/2 is 12.5 frames per second, so each frame lasts 0.08 s and the six frames 0.48
    // s. The start of 0.08 used below therefore drops exactly the first frame and leaves five.
    ASSERT_TRUE(runQuiet({"ffmpeg", "-v", "error", "-y", "-loop", "1", "-framerate", "25/2", "-i",
                          (dir / "in.png").string(), "-frames:v", "6", "-c:v", "ffv1", "-pix_fmt", "bgra",
                          (dir / "in.mkv").string()},
                         dir));
    // Renders the clip once under the given locale and answers the stem of its output files. A
    // failed run is reported but the stem still comes back, because ASSERT macros cannot be used
    // in a lambda that returns a value.
    const auto render = [&](const char* locale) {
        const std::string name = testsupport::localeTestName(locale);
        std::vector<std::string> env;
        // A null locale adds no variables, which makes the reference run. LC_ALL outranks LANG and
        // every single LC_ variable, so an inherited LC_NUMERIC cannot bring the decimal point
        // back.
        if (locale) env = {std::string("LANG=") + locale, std::string("LC_ALL=") + locale};
        const ToolRun run = runTool({(dir / "in.mkv").string(), "-o", (dir / (name + ".png")).string(), "--start",
                                     "0.08", "--set", "Style=Melt Glitch", "--set", "Glitch=0.35"},
                                    dir, Launch{env, "", 0});
        EXPECT_EQ(run.status, 0) << name << ": " << run.err;
        return name;
    };
    const std::string reference = render(nullptr);
    // Without this check a reference run that wrote nothing would let the loop below pass, since
    // it skips numbers that are missing on both sides.
    ASSERT_TRUE(fs::exists(dir / (reference + "_0005.png")));
    for (const char* locale : testsupport::kCommaLocales) {
        // A missing locale is a failure, not a skip: a program that cannot load the locale it is
        // asked for stays in the C locale, so the comparison would pass without testing a decimal
        // comma. The remaining locales still run.
        if (!testsupport::localeInstalled(locale)) {
            ADD_FAILURE() << "the locale " << locale << " is not installed (make deps generates it)";
            continue;
        }
        const std::string name = render(locale);
        // Goes one past the five expected frames on purpose. If a comma locale made "0.08" parse
        // as 0, nothing would be trimmed and a sixth file would appear that the reference lacks.
        for (int n = 1; n <= 6; ++n) {
            const std::string file = "_000" + std::to_string(n) + ".png";
            ASSERT_EQ(fs::exists(dir / (name + file)), fs::exists(dir / (reference + file))) << name << file;
            if (!fs::exists(dir / (reference + file))) continue;
            const Image a = readOutput(dir / (name + file)), b = readOutput(dir / (reference + file));
            // Size and bytes must be identical, with no tolerance, because both pictures come from
            // the same tool and the same clip.
            EXPECT_TRUE(a.width == b.width && a.height == b.height && a.rgba == b.rgba) << name << file;
        }
    }
}

// The extension carries its leading dot and is appended to the output name, which is how a case
// picks its format; audio tells whether the result must hold a sound stream.
struct VideoCase {
    const char* extension;
    bool audio;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// VideoCase. Without it the parameter would be printed as raw bytes.
void PrintTo(const VideoCase& c, std::ostream* os) { *os << c.extension; }

using VideoTest = RenderToolWith<VideoCase>;

// Encodes a short clip with sound, restyles it into each format, then lets ffprobe describe the
// result, so the check does not rely on the tool's own account of what it wrote.
TEST_P(VideoTest, RoundTripKeepsFramesSizeAndAudio) {
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    const VideoCase& c = GetParam();
    const fs::path dir = workDir();
    // One second at 10 frames per second, 66 x 50 (even sizes are kept whole).
    ASSERT_TRUE(runQuiet({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=66x50:rate=10", "-f",
                          "lavfi", "-i", "sine=frequency=440", "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                          "-c:a", "aac", (dir / "in.mp4").string()},
                         dir));
    const fs::path out = dir / (std::string("out") + c.extension);
    const ToolRun run = runTool({(dir / "in.mp4").string(), "-o", out.string(), "--style", "Halftone Pop"}, dir);
    ASSERT_EQ(run.status, 0) << run.err;

    // With -count_frames ffprobe decodes the stream and counts what it really holds, which fills
    // nb_read_frames. The csv form without section names puts a stream on one line: type, width,
    // height, frames.
    const ToolRun probe = finish(start("/usr/bin/ffprobe",
                                   {"-v", "error", "-count_frames", "-show_entries",
                                    "stream=codec_type,width,height,nb_read_frames", "-of", "csv=p=0",
                                    out.string()},
                                   dir),
                             dir);
    ASSERT_EQ(probe.status, 0) << probe.err;
    // One second at 10 frames per second must still be 10 frames, at the unchanged 66 x 50.
    EXPECT_NE(probe.out.find("video,66,50,10"), std::string::npos) << probe.out;
    // Comparing two truth values checks both directions: lost sound fails for .mp4 and .webm, and
    // a sound stream fails for .gif.
    EXPECT_EQ(probe.out.find("audio") != std::string::npos, c.audio) << probe.out;
}

// Test names may not contain a dot, so the name skips the first character: ".mp4" gives "mp4".
INSTANTIATE_TEST_SUITE_P(RenderTool, VideoTest,
                         ::testing::Values(VideoCase{".mp4", true}, VideoCase{".webm", true},
                                           VideoCase{".gif", false}),
                         [](const auto& info) { return std::string(info.param.extension + 1); });

// ---------------------------------------------------------------- bad input

TEST_F(RenderTool, BadInputsFailWithAPlainMessageAndLoseNothing) {
    const fs::path dir = workDir();
    const std::string in = (dir / "in.png").string();
    ASSERT_TRUE(hostkit::writePng(in, pictures::rampsOn8BitValues(32, 24, false)));
    // Kept for two uses: the source of the truncated picture, and the proof after each case that
    // the input was not touched.
    const std::string inBytes = readFile(in);
    writeFile(dir / "garbage.png", "this is no picture");
    // A regular file that one case uses as if it were a directory. Creating a-file/out.png fails
    // even for root, which missing write permission would not ensure.
    writeFile(dir / "a-file", "");
    // The first half of a valid PNG still starts with a good signature, so this must be reported
    // as cut short, unlike garbage.png, which is no picture from its first byte.
    writeFile(dir / "cut.png", inBytes.substr(0, inBytes.size() / 2));
    const std::string png = (dir / "out.png").string();
    const std::string mp4 = (dir / "out.mp4").string();

    struct Case {
        const char* what;
        std::vector<std::string> args;
        // In the table 2 stands for a request refused as written, and 1 for one that fails on a
        // file, on ffmpeg or on the plug-in.
        int status;
        std::vector<std::string> said;  // pieces the message must hold
        // Empty unless a case needs it; the ffmpeg case uses it to point PATH at a directory that
        // does not exist.
        std::vector<std::string> env = {};
    };
    const std::vector<Case> cases = {
        {"unknown control", {in, "-o", png, "--set", "Pixle Gap=0.4"}, 2, {"Pixle Gap", "\"Pixel Gap\"", "Mix"}},
        {"unknown label", {in, "-o", png, "--set", "Mode=Halftone"}, 2, {"\"Halftone Dots\"", "Posterize"}},
        {"unknown style", {in, "-o", png, "--style", "Gameboy"}, 2, {"\"Game Boy\"", "Custom"}},
        {"option position", {in, "-o", png, "--set", "Mode=10"}, 2, {"0 .. 9"}},
        {"out of range", {in, "-o", png, "--set", "Resolution=700"}, 2, {"Resolution", "24 .. 600"}},
        {"not a number", {in, "-o", png, "--set", "Contrast=high"}, 2, {"Contrast", "0.2 .. 3"}},
        {"bad colour", {in, "-o", png, "--set", "Color Dark=#12345"}, 2, {"#rrggbb"}},
        {"missing input", {(dir / "none.png").string(), "-o", png}, 1, {"none.png", "No such file"}},
        {"unreadable input", {(dir / "garbage.png").string(), "-o", png}, 1, {"garbage.png", "cannot read"}},
        {"unwritable output", {in, "-o", (dir / "a-file" / "out.png").string()}, 1, {"cannot write"}},
        {"output is the input", {in, "-o", in}, 2, {"is the input"}},
        {"unknown output type", {in, "-o", (dir / "out.bmp").string()}, 2, {".png, .jpg"}},
        {"still to video without frames", {in, "-o", mp4}, 2, {"--frames"}},
        {"no ffmpeg for a video", {in, "-o", mp4, "--frames", "3"}, 1, {"ffmpeg"}, {"PATH=/nonexistent"}},
        {"plug-in missing", {in, "-o", png, "--plugin", (dir / "none.so").string()}, 1, {"plug-in", "none.so"}},
        {"plug-in refuses", {in, "-o", png, "--plugin", REZODI_REFUSING_PLUGIN}, 1, {"instantiate"}},
        {"gallery of a style", {in, "-o", png, "--gallery", "--style", "CGA"}, 2, {"--gallery"}},
        {"unknown option", {in, "-o", png, "--colour", "red"}, 2, {"--colour"}},
        {"colour as one number", {in, "-o", png, "--set", "Color Top=0.5"}, 2, {"#rrggbb", "Color Top_red"}},
        {"truncated picture", {(dir / "cut.png").string(), "-o", png}, 1, {"cut.png", "cut short"}},
        {"1-pixel video", {in, "-o", mp4, "--frames", "2", "--size", "1x1"}, 2, {"2x2"}},
        {"GIF too fast", {in, "-o", (dir / "out.gif").string(), "--frames", "2", "--fps", "1000"}, 2, {"50"}},
        {"trimming a still", {in, "-o", png, "--start", "1"}, 2, {"--start"}},
        {"bad start", {in, "-o", png, "--start", "1:x"}, 2, {"--start", "seconds"}},
    };
    for (const Case& c : cases) {
        // Both outputs are written anew before each case, so a tool that truncates or replaces an
        // existing result before it fails is caught, and one case cannot spoil the next.
        writeFile(png, "keep");
        writeFile(mp4, "keep");
        const ToolRun run = runTool(c.args, dir, Launch{c.env, "", 0});
        EXPECT_EQ(run.status, c.status) << c.what << ": " << run.err;
        for (const std::string& piece : c.said)
            EXPECT_NE(run.err.find(piece), std::string::npos) << c.what << ": \"" << piece << "\" not in " << run.err;
        // Searching backwards from position 0 can only match at the very start, so the message
        // must open with the tool's name and nothing may be printed to stderr before it.
        EXPECT_EQ(run.err.rfind("rezodi-render: ", 0), 0u) << c.what << ": " << run.err;
        EXPECT_EQ(readFile(png), "keep") << c.what;
        EXPECT_EQ(readFile(mp4), "keep") << c.what;
        EXPECT_EQ(readFile(in), inBytes) << c.what;
        // A failed run must not leave temporary files either. Indexing the first leftover is fine
        // here, since GoogleTest evaluates the streamed message only when the check fails, which
        // means the list is not empty.
        EXPECT_TRUE(leftovers(dir).empty()) << c.what << ": " << leftovers(dir)[0];
    }
}

}  // namespace
