// The tool's ffmpeg children watched and broken, runs stopped early or
// interrupted, and a disk that fills up.
#include "tests/render/RenderToolSupport.h"
#include "tools/render/Process.h"
#include "tools/render/Video.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <signal.h>
#include <chrono>
#include <filesystem>
#include <cstring>
#include <thread>

namespace {

using namespace rendertest;

// ---------------------------------------------------------------- early exits and interrupts

using EarlyExitTest = RenderToolWith<const char*>;

// Every way a video job can stop early ends its ffmpeg children and exits
// with status 1 at once, for every kind of output: a decoder left blocked on
// a full pipe must not keep the run waiting.
TEST_P(EarlyExitTest, EndsTheChildrenAndTheRun) {
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    const std::string name = GetParam();
    const fs::path dir = workDir();
    // 8 seconds at 25 frames per second: far more than a pipe holds.
    ASSERT_TRUE(makeClip(dir / "in.mp4", dir, "64x48", 25, 8));
    const FfmpegSpy spy(dir);
    struct Situation {
        const char* what;
        std::vector<std::string> extra;
        std::string breakMode;
        bool folderMissing;
    };
    const std::vector<Situation> situations = {
        {"unwritable output", {}, "", true},
        {"plug-in fails", {"--plugin", REZODI_REFUSING_PLUGIN}, "", false},
        {"encoder fails", {}, "encoder", false},
        {"bad frame", {}, "decoder", false},
    };
    for (const Situation& s : situations) {
        if (s.breakMode == "encoder" && name == "out.png") continue;  // no encoder but our own
        const std::string what = name + ", " + s.what;
        writeFile(dir / name, "keep");
        const fs::path out = s.folderMissing ? dir / "missing" / name : dir / name;
        std::vector<std::string> args = {(dir / "in.mp4").string(), "-o", out.string(), "-q"};
        args.insert(args.end(), s.extra.begin(), s.extra.end());
        const ToolRun run = runTool(args, dir, spy.launch(s.breakMode), std::chrono::seconds(60));
        EXPECT_EQ(run.status, 1) << what << " (-1: still running after a minute): " << run.err;
        EXPECT_EQ(run.err.rfind("rezodi-render: ", 0), 0u) << what << ": " << run.err;
        EXPECT_TRUE(spy.stillRunning().empty()) << what << ": ffmpeg left running: " << joined(spy.stillRunning());
        EXPECT_TRUE(leftovers(dir).empty()) << what << ": " << joined(leftovers(dir));
        EXPECT_EQ(readFile(dir / name), "keep") << what;
        EXPECT_FALSE(fs::exists(dir / "out_0001.png")) << what;
    }
    EXPECT_GT(spy.started(), 0u);
}

INSTANTIATE_TEST_SUITE_P(RenderTool, EarlyExitTest,
                         ::testing::Values("out.png", "out.jpg", "out.webp", "out.mp4", "out.webm", "out.gif"),
                         [](const auto& info) { return std::string(info.param).substr(4); });

struct InterruptCase {
    const char* name;
    int signal;
    const char* output;
    bool videoIn;  // else a still animated for ever
    bool slow = false;  // a still at one frame per ten minutes: thousands of plug-in steps a frame
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

using InterruptTest = RenderToolWith<InterruptCase>;

// One SIGINT or SIGTERM ends the run soon with 128 + signal, its children
// ended and its temporary files gone, the older output kept.
TEST_P(InterruptTest, OneSignalEndsTheRunAndLeavesNoTraces) {
    const InterruptCase& c = GetParam();
    const bool png = std::string(c.output) == "out.png";
    if (!png || c.videoIn) REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    const fs::path dir = workDir();
    std::string in = (dir / "in.png").string();
    std::vector<std::string> args;
    if (c.videoIn) {
        in = (dir / "in.mp4").string();
        ASSERT_TRUE(makeClip(in, dir, "64x48", 25, 60));
        args = {in, "-o", (dir / c.output).string()};
    } else {
        ASSERT_TRUE(hostkit::writePng(in, pictures::rampsOn8BitValues(32, 24, false)));
        args = {in, "-o", (dir / c.output).string(), "--frames", "1000000"};
        if (c.slow) args.insert(args.end(), {"--fps", "1/600"});
    }
    const FfmpegSpy spy(dir);
    writeFile(dir / c.output, "keep");
    const pid_t pid = start(REZODI_RENDER_TOOL, args, dir, spy.launch());
    ASSERT_GT(pid, 0);
    // Wait until the run is well under way: its temporary files exist.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (leftovers(dir).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, c.signal);
    // A run that does not end soon is stuck, say on a pipe to ffmpeg.
    const ToolRun run = finish(pid, dir, std::chrono::seconds(20));
    EXPECT_EQ(run.status, 128 + c.signal) << "(-1: still running after 20 seconds) " << run.err;
    EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
    EXPECT_TRUE(leftovers(dir).empty()) << joined(leftovers(dir));
    EXPECT_TRUE(spy.stillRunning().empty()) << "ffmpeg left running: " << joined(spy.stillRunning());
    EXPECT_EQ(readFile(dir / c.output), "keep");
    EXPECT_FALSE(fs::exists(dir / "out_0001.png"));
    EXPECT_FALSE(fs::exists(dir / "out_0000001.png"));
}

INSTANTIATE_TEST_SUITE_P(RenderTool, InterruptTest,
                         ::testing::Values(InterruptCase{"StillToPngTerm", SIGTERM, "out.png", false},
                                           InterruptCase{"StillToMp4Int", SIGINT, "out.mp4", false},
                                           InterruptCase{"VideoToMp4Int", SIGINT, "out.mp4", true},
                                           InterruptCase{"VideoToGifTerm", SIGTERM, "out.gif", true},
                                           InterruptCase{"VideoToWebmInt", SIGINT, "out.webm", true},
                                           InterruptCase{"VideoToPngTerm", SIGTERM, "out.png", true},
                                           InterruptCase{"SlowRateStillToMp4Term", SIGTERM, "out.mp4", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A crash (a fault or an abort, whatever its cause) still removes the
// temporary files, its ffmpeg children die with it, and the older output stays.
TEST_F(RenderTool, ACrashLeavesNoTemporaryFiles) {
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    for (const int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE}) {
        SCOPED_TRACE(strsignal(sig));
        const fs::path dir = workDir() / std::to_string(sig);
        fs::create_directories(dir);
        const std::string in = (dir / "in.mp4").string();
        ASSERT_TRUE(makeClip(in, dir, "64x48", 25, 60));
        const FfmpegSpy spy(dir);
        writeFile(dir / "out.mp4", "keep");
        const pid_t pid = start(REZODI_RENDER_TOOL, {in, "-o", (dir / "out.mp4").string()}, dir, spy.launch());
        ASSERT_GT(pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (leftovers(dir).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(pid, sig);
        const ToolRun run = finish(pid, dir, std::chrono::seconds(20));
        EXPECT_EQ(run.status, 128 + sig) << run.err;
        EXPECT_TRUE(leftovers(dir).empty()) << joined(leftovers(dir));
        for (int i = 0; i < 100 && !spy.stillRunning().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(spy.stillRunning().empty()) << "ffmpeg left running: " << joined(spy.stillRunning());
        EXPECT_EQ(readFile(dir / "out.mp4"), "keep");
    }
}

// ---------------------------------------------------------------- a full disk

struct FullDiskCase {
    const char* name;
    const char* output;  // written into the full folder
    std::vector<std::string> extra;
    bool tmpfs;  // a tiny tmpfs; else a file size limit on the run
};

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

using FullDiskTest = RenderToolWith<FullDiskCase>;

// Noise does not compress: every output of it is tens of kilobytes.
Image noisePicture(int w, int h) {
    Image img(w, h);
    uint32_t state = 12345;
    for (float& v : img.rgba) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(state >> 24) / 255.0f;
    }
    for (size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = 1.0f;
    return img;
}

// A run that cannot write its output whole fails with status 1 and leaves
// the older file as it was: never "wrote" with an empty or cut file.
TEST_P(FullDiskTest, AFullDiskFailsAndKeepsTheOldFile) {
    const FullDiskCase& c = GetParam();
    const std::string ext = fs::path(c.output).extension().string();
    if (ext != ".png") REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    const fs::path dir = workDir();
    const fs::path full = dir / "full";
    fs::create_directories(full);
    const std::string in = (dir / "in.png").string();
    ASSERT_TRUE(hostkit::writePng(in, noisePicture(256, 192)));
    Launch launch{{"MESA_SHADER_CACHE_DISABLE=true"}, "", 0};
    struct Unmount {
        std::string path;
        ~Unmount() {
            if (!path.empty()) umount2(path.c_str(), MNT_DETACH);
        }
    } unmount;
    if (c.tmpfs) {
        // 16 KiB: room for the old file, not for the new one.
        if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=16k") != 0)
            GTEST_SKIP() << "mounting a tmpfs is refused here (" << std::strerror(errno)
                         << "); the file size limit variant covers this";
        unmount.path = full.string();
    } else {
        launch.fileSizeLimit = 4096;
    }
    // The older output (for a sequence, its first frame) must survive.
    const bool sequence = std::string(c.name).find("Sequence") != std::string::npos;
    const fs::path old = sequence ? full / "seq_0001.png" : full / c.output;
    writeFile(old, "keep");
    std::vector<std::string> args = {in, "-o", (full / c.output).string(), "--set", "Mix=0"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ToolRun run = runTool(args, dir, launch, std::chrono::seconds(120));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("cannot write"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("rezodi-render: wrote"), std::string::npos) << run.err;
    EXPECT_EQ(readFile(old), "keep");
    EXPECT_TRUE(leftovers(full).empty()) << joined(leftovers(full));
    EXPECT_FALSE(fs::exists(full / "seq_0002.png"));
}

std::vector<FullDiskCase> fullDiskCases() {
    const std::vector<FullDiskCase> kinds = {
        {"Png", "out.png", {}, false},
        {"PngSequence", "seq.png", {"--frames", "3"}, false},
        {"Jpeg", "out.jpg", {}, false},
        {"WebP", "out.webp", {}, false},
        {"Gallery", "sheet.png", {"--gallery", "--size", "64x48", "--set", "Resolution=24"}, false},
        {"Gif", "out.gif", {"--frames", "3"}, false},
        {"Mp4", "out.mp4", {"--frames", "3"}, false},
        {"WebM", "out.webm", {"--frames", "3"}, false},
    };
    std::vector<FullDiskCase> cases;
    for (bool tmpfs : {false, true})
        for (FullDiskCase c : kinds) {
            c.tmpfs = tmpfs;
            cases.push_back(c);
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(RenderTool, FullDiskTest, ::testing::ValuesIn(fullDiskCases()), [](const auto& info) {
    return std::string(info.param.name) + (info.param.tmpfs ? "OnTinyTmpfs" : "OverSizeLimit");
});

// The check after every render counts the frames the finished file holds:
// all of them in each container the tool writes, fewer when the file was cut,
// and none from a file that is not a video.
TEST_F(RenderTool, AFinishedFilesFramesAreCountedInEveryContainer) {
    REZODI_REQUIRE_INSTALLED(haveFfmpeg(), "ffmpeg");
    const fs::path dir = workDir();
    struct Container {
        const char* name;
        std::vector<std::string> codec;
    };
    const Container containers[] = {{"clip.mp4", {"-c:v", "libx264", "-preset", "ultrafast"}},
                                    {"clip.mkv", {"-c:v", "libx264", "-preset", "ultrafast"}},
                                    {"clip.webm", {"-c:v", "libvpx-vp9", "-deadline", "realtime"}},
                                    {"clip.mov", {"-c:v", "prores_ks"}}};
    constexpr int kFrames = 24;
    const std::string ffprobe = render::findProgram("ffprobe");
    for (const Container& c : containers) {
        SCOPED_TRACE(c.name);
        const fs::path clip = dir / c.name;
        std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         "testsrc=size=64x48:rate=24", "-frames:v", std::to_string(kFrames)};
        argv.insert(argv.end(), c.codec.begin(), c.codec.end());
        argv.push_back(clip.string());
        ASSERT_TRUE(runQuiet(argv, dir));
        std::string error;
        EXPECT_EQ(render::countVideoPackets(ffprobe, clip.string(), error), kFrames) << error;
        // The first half of the file: a cut write.
        const std::string whole = readFile(clip);
        const fs::path cut = dir / (std::string("cut-") + c.name);
        writeFile(cut, whole.substr(0, whole.size() / 2));
        EXPECT_LT(render::countVideoPackets(ffprobe, cut.string(), error), kFrames);
    }
    const fs::path text = dir / "notes.mp4";
    writeFile(text, "not a video");
    std::string error;
    EXPECT_EQ(render::countVideoPackets(ffprobe, text.string(), error), -1);
}

}  // namespace
