// More inputs and outputs: WebP, TIFF, BMP, JPEG, sound and names ffmpeg could
// misread.
#include "tests/render/RenderToolSupport.h"
#include "tools/render/Gallery.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace rendertest;

// ---------------------------------------------------------------- more inputs and outputs

// WebP, TIFF and BMP are stills: one picture, or --frames of them; lossless,
// they come out as the same picture in a PNG does.
TEST_F(RenderTool, OtherStillFormatsAreStills) {
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    const fs::path dir = workDir();
    const Image picture = pictures::rampsOn8BitValues(64, 48, false);
    // The PNG run is the reference: the same picture goes through the same style, so a later
    // difference can only come from how the other format was written or read.
    ASSERT_TRUE(hostkit::writePng((dir / "in.png").string(), picture));
    const ToolRun png = runTool({(dir / "in.png").string(), "-o", (dir / "expected.png").string(), "--style", "CGA", "-q"}, dir);
    ASSERT_EQ(png.status, 0) << png.err;
    const Image expected = readOutput(dir / "expected.png");
    for (const char* name : {"in.webp", "in.tiff", "in.bmp"}) {
        std::vector<std::string> make = {"ffmpeg", "-v", "error", "-y", "-i", (dir / "in.png").string()};
        // libwebp is lossy unless told otherwise, which would spoil the comparison below. TIFF and
        // BMP need no such option.
        if (std::string(name) == "in.webp") make.insert(make.end(), {"-c:v", "libwebp", "-lossless", "1"});
        make.push_back((dir / name).string());
        ASSERT_TRUE(runQuiet(make, dir)) << name;
        // Clears what the previous format's runs wrote, matched by the prefix "out". Without this,
        // the out_0001.png of the last --frames run would fail the check that a still gives no
        // numbered file, and an old out.png could stand in for a new one.
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind("out", 0) == 0) fs::remove(e.path());
        const ToolRun one = runTool({(dir / name).string(), "-o", (dir / "out.png").string(), "--style", "CGA", "-q"}, dir);
        ASSERT_EQ(one.status, 0) << name << ": " << one.err;
        EXPECT_FALSE(fs::exists(dir / "out_0001.png")) << name;
        // The label drops the leading "in.", so in.webp is reported as "webp".
        EXPECT_TRUE(matches(readOutput(dir / "out.png"), expected, dir, std::string(name).substr(3)));
        // This run only has its files counted, so it needs no style.
        const ToolRun two = runTool({(dir / name).string(), "-o", (dir / "out.png").string(), "--frames", "2", "-q"}, dir);
        ASSERT_EQ(two.status, 0) << name << ": " << two.err;
        EXPECT_TRUE(fs::exists(dir / "out_0002.png")) << name;
        EXPECT_FALSE(fs::exists(dir / "out_0003.png")) << name;
    }
}

// JPEG and WebP out: one picture or a numbered sequence, like PNG. WebP is
// lossless; JPEG is near.
TEST_F(RenderTool, JpegAndWebPOutputs) {
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    const fs::path dir = workDir();
    const Image picture = pictures::rampsOn8BitValues(64, 48, false);
    ASSERT_TRUE(hostkit::writePng((dir / "in.png").string(), picture));
    // The reference comes from the plugin itself here, not from another run of the tool.
    const Image expected = pluginOutput(picture, {{"Style", "Vaporwave"}}, 1.0 / 30);
    for (const char* name : {"out.webp", "out.jpg"}) {
        const ToolRun run = runTool({(dir / "in.png").string(), "-o", (dir / name).string(), "--style", "Vaporwave", "-q"}, dir);
        ASSERT_EQ(run.status, 0) << name << ": " << run.err;
        // ffmpeg turns either format back into an RGBA PNG, so one reader serves both.
        ASSERT_TRUE(runQuiet({"ffmpeg", "-v", "error", "-y", "-i", (dir / name).string(), "-pix_fmt", "rgba",
                              (dir / "back.png").string()},
                             dir));
        const Image back = readOutput(dir / "back.png");
        if (std::string(name) == "out.webp") {
            EXPECT_TRUE(matches(back, expected, dir, "webp"));
        } else {
            ASSERT_EQ(back.width, expected.width);
            double error = 0;
            // Mean absolute difference over all channels, alpha included, on a scale of 0 to 1:
            // the limit of 0.03 is about 7.7 steps of 255.
            for (size_t i = 0; i < back.rgba.size(); ++i) error += std::fabs(back.rgba[i] - expected.rgba[i]);
            EXPECT_LT(error / static_cast<double>(back.rgba.size()), 0.03) << "the JPEG is far from the picture";
        }
    }
    const ToolRun seq = runTool({(dir / "in.png").string(), "-o", (dir / "seq.jpg").string(), "--frames", "2", "-q"}, dir);
    ASSERT_EQ(seq.status, 0) << seq.err;
    EXPECT_TRUE(fs::exists(dir / "seq_0002.jpg"));
}

// --start and --duration cut a part of a video; with --gallery, --start picks
// the frame shown; a numbered picture sequence is a video too.
TEST_F(RenderTool, PartsOfAVideoAndPictureSequences) {
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    const fs::path dir = workDir();
    // The clip's greys number its frames: at 10 frames a second, frame i (from 0) has grey 10 * i,
    // so 20 frames last two seconds and a grey read back tells which frame it was.
    ASSERT_TRUE(makeGreyClip(dir / "in.mkv", dir, 20));
    const std::string in = (dir / "in.mkv").string();

    // Mix=0 lets the source's greys through, which the checks rely on. The cut starts at 0.5 s,
    // frame 5 with grey 50, and one second holds ten frames, so the last is frame 14 with grey
    // 140.
    ToolRun run = runTool({in, "-o", (dir / "part.png").string(), "--start", "0.5", "--duration", "1", "--set", "Mix=0", "-q"}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(dir / "part_0010.png"));
    EXPECT_FALSE(fs::exists(dir / "part_0011.png"));
    EXPECT_NEAR(greyOf(dir / "part_0001.png"), 50.0f, 1.5f);
    EXPECT_NEAR(greyOf(dir / "part_0010.png"), 140.0f, 1.5f);

    run = runTool({in, "-o", (dir / "sheet.png").string(), "--gallery", "--start", "1.2", "--set", "Mix=0", "-q"}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    const render::GalleryLayout layout = render::galleryLayout(18, 32, 24);
    const Image sheet = readOutput(dir / "sheet.png");
    ASSERT_EQ(sheet.width, layout.sheetWidth);
    // Reads the middle of the first tile, 16 across and 12 down in a 32x24 tile. The layout counts
    // rows from the top and the image from the bottom, hence the subtraction. 1.2 s is frame 12,
    // grey 120.
    EXPECT_NEAR(sheet.at(layout.tileX(0) + 16, sheet.height - layout.tileY(0) - 12)[0] * 255.0f, 120.0f, 1.5f);

    // The clip is two seconds long, so nothing is left to show at 5 s.
    run = runTool({in, "-o", (dir / "late.png").string(), "--start", "5"}, dir);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("past the end"), std::string::npos) << run.err;

    // The first three frames as pictures, read back as a sequence.
    ASSERT_TRUE(runQuiet({"ffmpeg", "-v", "error", "-y", "-i", in, "-frames:v", "3", (dir / "pic_%04d.png").string()}, dir));
    run = runTool({(dir / "pic_%04d.png").string(), "-o", (dir / "again.png").string(), "--set", "Mix=0", "-q"}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(fs::exists(dir / "again_0004.png"));
    // Output names count from 1 while the greys count from 0, so the second picture has grey 10.
    EXPECT_NEAR(greyOf(dir / "again_0002.png"), 10.0f, 1.5f);
}

// Audio that ends before the video is padded: the video keeps every frame.
// Audio that runs longer is cut at the video's end.
TEST_F(RenderTool, AudioNeverShortensTheVideo) {
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    const fs::path dir = workDir();
    // The video lasts one second: the first sound ends before it, the second well after.
    for (const char* audioSeconds : {"0.4", "3"}) {
        ASSERT_TRUE(runQuiet({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=32x24:rate=10:duration=1",
                              "-f", "lavfi", "-i", std::string("sine=frequency=440:duration=") + audioSeconds, "-c:v",
                              "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", (dir / "in.mp4").string()},
                             dir));
        const ToolRun run = runTool({(dir / "in.mp4").string(), "-o", (dir / "out.mp4").string(), "-q"}, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        // -count_frames has ffprobe decode the stream and count, instead of relying on what the
        // container says.
        auto v = probeValues(dir / "out.mp4", "stream=nb_read_frames", dir, {"-count_frames"});
        EXPECT_EQ(v["nb_read_frames"], "10") << "audio of " << audioSeconds << " s";
        auto f = probeValues(dir / "out.mp4", "format=duration", dir);
        // The slack over one second allows for the sound ending on a whole AAC frame, yet is far
        // below the 3 s of the longer sound.
        EXPECT_LT(std::atof(f["duration"].c_str()), 1.3) << "audio of " << audioSeconds << " s";
    }
}

// Names ffmpeg could take for something else: "a:b" for a protocol.
TEST_F(RenderTool, FileNamesWithColonsAreFiles) {
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    const fs::path dir = workDir();
    ASSERT_TRUE(makeClip(dir / "clip:1.mp4", dir, "32x24", 10, 0.5));
    ASSERT_TRUE(hostkit::writePng((dir / "still:1.png").string(), pictures::rampsOn8BitValues(32, 24, false)));
    // Runs in the test's directory so that the names can be given bare. With an absolute path a
    // slash would come before the colon, and ffmpeg would not take the start for a protocol.
    const Launch here{{}, dir.string(), 0};
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"clip:1.mp4", "-o", "out:1.mp4", "-q"},
          std::vector<std::string>{"clip:1.mp4", "-o", "out:2.png", "-q"},
          std::vector<std::string>{"still:1.png", "-o", "out:3.webm", "--frames", "2", "-q"}}) {
        const ToolRun run = runTool(args, dir, here);
        EXPECT_EQ(run.status, 0) << args[0] << " -> " << args[2] << ": " << run.err;
    }
    EXPECT_TRUE(fs::exists(dir / "out:1.mp4"));
    // Half a second at 10 frames a second makes five pictures.
    EXPECT_TRUE(fs::exists(dir / "out:2_0005.png"));
    EXPECT_TRUE(fs::exists(dir / "out:3.webm"));
}

TEST_F(RenderTool, VersionAndNoClobber) {
    const fs::path dir = workDir();
    const ToolRun version = runTool({"--version"}, dir);
    EXPECT_EQ(version.status, 0);
    // Only the start is compared, so a new minor version passes.
    EXPECT_EQ(version.out.rfind("rezodi-render 1.", 0), 0u) << version.out;

    const std::string in = (dir / "in.png").string();
    ASSERT_TRUE(hostkit::writePng(in, pictures::rampsOn8BitValues(16, 12, false)));
    // With nothing in the way, --no-clobber must not hinder a run.
    ToolRun run = runTool({in, "-o", (dir / "new.png").string(), "--no-clobber", "-q"}, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(dir / "new.png"));
    // In the second case the file in the way is the middle one of three frames. The run has to
    // refuse before it writes the first, so seq_0001.png must not appear.
    for (const char* name : {"out.png", "seq_0002.png"}) {
        writeFile(dir / name, "keep");
        const bool seq = std::string(name) != "out.png";
        // A sequence is asked for by its base name: seq.png with three frames becomes seq_0001.png
        // to seq_0003.png.
        std::vector<std::string> args = {in, "-o", (dir / (seq ? "seq.png" : name)).string(), "--no-clobber", "-q"};
        if (seq) args.insert(args.end(), {"--frames", "3"});
        run = runTool(args, dir);
        EXPECT_EQ(run.status, 2) << name << ": " << run.err;
        EXPECT_NE(run.err.find("--no-clobber"), std::string::npos) << run.err;
        // The text is no picture, so any write to the file would show.
        EXPECT_EQ(readFile(dir / name), "keep");
        EXPECT_FALSE(fs::exists(dir / "seq_0001.png"));
        EXPECT_TRUE(leftovers(dir).empty());
    }
}

}  // namespace
