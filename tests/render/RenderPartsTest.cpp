// rezodi-render's parts on their own, with no GL and no ffmpeg: the command
// line, sequence names, the plan of a run from its names, rates, pixel
// layouts and the timed Matroska stream.
#include "tools/render/Job.h"
#include "tools/render/MatroskaStream.h"
#include "tools/render/Options.h"
#include "tools/render/SequenceNames.h"
#include "tools/render/Video.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace render;

bool parse(std::vector<const char*> args, Options& o, std::string& error) {
    args.insert(args.begin(), "rezodi-render");
    return parseOptions(static_cast<int>(args.size()), args.data(), o, error);
}

// ---------------------------------------------------------------- options

TEST(RenderParts, OptionsAreReadAsGiven) {
    Options o;
    std::string error;
    ASSERT_TRUE(parse({"in.mp4", "-o", "out.webm", "--style", "Game Boy", "--set", "Mix=0.5", "--set=Glitch=on",
                       "--frames", "12", "--fps", "30000/1001", "--start", "1:02.5", "--duration", "3", "--size",
                       "640x-1", "--fit", "crop", "--audio", "a.wav", "-q", "--no-clobber"},
                      o, error))
        << error;
    EXPECT_EQ(o.input, "in.mp4");
    EXPECT_EQ(o.output, "out.webm");
    EXPECT_EQ(o.style, "Game Boy");
    EXPECT_EQ(o.sets, (std::vector<std::string>{"Mix=0.5", "Glitch=on"}));
    EXPECT_EQ(o.frames, 12);
    EXPECT_EQ(o.fps, "30000/1001");
    EXPECT_DOUBLE_EQ(o.start, 62.5);
    EXPECT_DOUBLE_EQ(o.duration, 3.0);
    EXPECT_EQ(o.width, 640);
    EXPECT_EQ(o.height, -1);
    EXPECT_EQ(o.fit, "crop");
    EXPECT_EQ(o.audio, "a.wav");
    EXPECT_TRUE(o.quiet);
    EXPECT_TRUE(o.noClobber);
}

TEST(RenderParts, MalformedCommandLinesAreRefusedWithTheirReason) {
    const struct {
        std::vector<const char*> args;
        const char* says;
    } kCases[] = {
        {{"in.png", "--bogus"}, "unknown option --bogus"},
        {{"in.png", "--gallery=1"}, "--gallery takes no value"},
        {{"in.png", "-o"}, "-o needs a value"},
        {{"in.png", "--frames", "0"}, "--frames takes a whole number"},
        {{"in.png", "--frames", "1.5"}, "--frames takes a whole number"},
        {{"in.png", "--size", "0x10"}, "--size takes WxH"},
        {{"in.png", "--size", "16385x10"}, "--size takes WxH"},
        {{"in.png", "--size", "-1x-1"}, "--size takes WxH"},
        {{"in.png", "--fit", "zoom"}, "--fit takes pad, crop or stretch"},
        {{"in.png", "--start", "x"}, "--start takes seconds"},
        {{"in.png", "--duration", "0"}, "--duration takes seconds"},
        {{"in.png", "--start", "1:2:3:4"}, "--start takes seconds"},
    };
    for (const auto& c : kCases) {
        Options o;
        std::string error;
        EXPECT_FALSE(parse(c.args, o, error)) << c.says;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// ---------------------------------------------------------------- sequence names

TEST(RenderParts, SequenceNamesNumberTheirFrames) {
    const struct {
        const char* output;
        long frames;
        long n;
        const char* name;
    } kCases[] = {
        {"out.png", 3, 1, "out_0001.png"},      {"out.png", 12345, 7, "out_00007.png"},
        {"shot_%04d.png", 3, 12, "shot_0012.png"}, {"shot_%d.png", 3, 12, "shot_12.png"},
        {"dir/a.b.jpg", 2, 2, "dir/a.b_0002.jpg"},
    };
    for (const auto& c : kCases) {
        SequenceNames names;
        std::string error;
        ASSERT_TRUE(names.init(c.output, c.frames, error)) << c.output << ": " << error;
        EXPECT_EQ(names.name(c.n), c.name) << c.output;
        EXPECT_TRUE(names.holds(c.name)) << c.output;
    }
    SequenceNames names;
    std::string error;
    EXPECT_FALSE(names.init("shot_%s.png", 3, error));
    EXPECT_FALSE(error.empty());
}

// ---------------------------------------------------------------- the plan of a run

TEST(RenderParts, ThePlanOfARunFollowsTheOutputsName) {
    const struct {
        const char* output;
        bool image;
        const char* format;
    } kCases[] = {
        {"a.png", true, "PNG"},  {"a.JPG", true, "JPEG"},  {"a.jpeg", true, "JPEG"}, {"a.webp", true, "WebP"},
        {"a.mp4", false, "MP4"}, {"a.WebM", false, "WebM"}, {"a.mov", false, "MOV"},  {"a.gif", false, "GIF"},
    };
    for (const auto& c : kCases) {
        Options o;
        o.input = "in.png";
        o.output = c.output;
        Job job;
        ASSERT_EQ(planOutput(o, job), kCarryOn) << c.output;
        EXPECT_EQ(job.imageOut, c.image) << c.output;
        EXPECT_STREQ(job.formatName, c.format) << c.output;
    }
}

TEST(RenderParts, ThePlanRefusesWhatTheOutputCannotHold) {
    const struct {
        const char* output;
        const char* codec;
        const char* quality;
        const char* audio;
        const char* fps;
        bool gallery;
    } kCases[] = {
        {"a.txt", "", "", "", "", false},       {"a.mp4", "hap", "", "", "", false},
        {"a.mov", "h264", "", "", "", false},   {"a.mov", "", "high", "", "", false},
        {"a.mp4", "", "best", "", "", false},   {"a.png", "", "", "s.wav", "", false},
        {"a.gif", "", "", "s.wav", "", false},  {"a.mp4", "", "", "", "0", false},
        {"a.mp4", "", "", "", "1/601", false},  {"a.gif", "", "", "", "60", false},
        {"a.mp4", "", "", "", "", true},        {"in.png", "", "", "", "", false},
    };
    for (const auto& c : kCases) {
        Options o;
        o.input = "in.png";
        o.output = c.output;
        o.codec = c.codec;
        o.quality = c.quality;
        o.audio = c.audio;
        o.fps = c.fps;
        o.gallery = c.gallery;
        Job job;
        EXPECT_EQ(planOutput(o, job), kBadCommand) << c.output << " " << c.codec << c.quality << c.audio << c.fps;
    }
}

// ---------------------------------------------------------------- rates and layouts

TEST(RenderParts, RatesAreExactFractions) {
    const struct {
        const char* text;
        bool ok;
        long num, den;
    } kCases[] = {
        {"25", true, 25, 1},          {"29.97", true, 2997, 100}, {"30000/1001", true, 30000, 1001},
        {"0.5", true, 5, 10},         {"0", false, 0, 0},         {"-5", false, 0, 0},
        {"1/0", false, 0, 0},         {"/2", false, 0, 0},        {"2/", false, 0, 0},
        {"1e3", false, 0, 0},         {"", false, 0, 0},          {"1.2345678", false, 0, 0},
    };
    for (const auto& c : kCases) {
        Rate r;
        EXPECT_EQ(parseRate(c.text, r), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(r.num, c.num) << c.text;
            EXPECT_EQ(r.den, c.den) << c.text;
        }
    }
}

// Planes of every size, odd ones included: 4:2:0 chroma rounds up.
TEST(RenderParts, PlanesOfEverySize) {
    for (int w = 1; w <= 33; ++w)
        for (int h = 1; h <= 5; ++h) {
            const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
            const size_t chroma = static_cast<size_t>((w + 1) / 2) * static_cast<size_t>((h + 1) / 2);
            EXPECT_EQ(frameBytes(PixelLayout::Rgba, w, h), 4 * pixels);
            EXPECT_EQ(frameBytes(PixelLayout::Yuv444, w, h), 3 * pixels);
            EXPECT_EQ(frameBytes(PixelLayout::Yuv420, w, h), pixels + 2 * chroma) << w << "x" << h;
        }
}

TEST(RenderParts, EncodedSizesFitTheCodec) {
    for (int size = 1; size <= 20; ++size) {
        EXPECT_EQ(encodedSize(VideoFormat::Mp4, MovCodec::Hap, VideoQuality::Good, size), size & ~1);
        EXPECT_EQ(encodedSize(VideoFormat::WebM, MovCodec::Hap, VideoQuality::Full, size), size);
        EXPECT_EQ(encodedSize(VideoFormat::Mov, MovCodec::Hap, VideoQuality::Good, size), size & ~3);
        EXPECT_EQ(encodedSize(VideoFormat::Mov, MovCodec::ProRes4444, VideoQuality::Good, size), size & ~1);
        EXPECT_EQ(encodedSize(VideoFormat::Gif, MovCodec::Hap, VideoQuality::Good, size), size);
    }
}

// ---------------------------------------------------------------- the timed stream

// Each frame's cluster says its time in microseconds and the block's size:
// the head is the cluster (4-byte id, 8-byte size), its timecode (1 + 8 + 8
// bytes), the block's id and size (1 + 8) and the block's 4-byte head.
TEST(RenderParts, TheTimedStreamCarriesEachFramesTime) {
    const std::vector<uint8_t> head = matroskaHeader(64, 48);
    ASSERT_GE(head.size(), 4u);
    EXPECT_EQ(head[0], 0x1A);
    EXPECT_EQ(head[3], 0xA3);
    for (const double time : {0.0, 0.016666, 1.0, 3600.5}) {
        std::vector<uint8_t> frame;
        matroskaFrameHead(frame, time, 64 * 48 * 4);
        ASSERT_EQ(frame.size(), 4u + 8u + 17u + 9u + 4u);
        uint64_t micro = 0;
        for (int i = 0; i < 8; ++i) micro = micro << 8 | frame[4 + 8 + 1 + 8 + static_cast<size_t>(i)];
        EXPECT_EQ(micro, static_cast<uint64_t>(std::llround(time * 1e6))) << time;
        uint64_t block = 0;
        for (int i = 0; i < 7; ++i) block = block << 8 | frame[4 + 8 + 17 + 1 + 1 + static_cast<size_t>(i)];
        EXPECT_EQ(block, 4u + 64u * 48u * 4u);
    }
}

}  // namespace
