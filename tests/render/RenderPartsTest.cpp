// rezodi-render's parts on their own, with no GL and no ffmpeg: the command
// line, sequence names, the plan of a run from its names, rates, pixel
// layouts, the timed Matroska stream and the children that run ffmpeg.
#include "tools/render/Job.h"
#include "tools/render/MatroskaStream.h"
#include "tools/render/Options.h"
#include "tools/render/Process.h"
#include "tools/render/SequenceNames.h"
#include "tools/render/ToolColour.h"
#include "tools/render/Video.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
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
    Options later;
    ASSERT_TRUE(parse({"in.mp4", "-o", "out.mp4", "--start", "1:59:59.5", "--duration", "90"}, later, error)) << error;
    EXPECT_DOUBLE_EQ(later.start, 7199.5);
    EXPECT_DOUBLE_EQ(later.duration, 90.0);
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
        {{"in.png", "--start", "1:75"}, "below 60"},
        {{"in.png", "--duration", "1:60:00"}, "below 60"},
        {{"in.png", "--start", "0:60"}, "below 60"},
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
        {"s.mp4", "", "", "s.mp4", "", false},  {"./s.mp4", "", "", "s.mp4", "", false},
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

TEST(RenderParts, TimesInMessagesReadAsMinutesAndSeconds) {
    const std::pair<double, const char*> kCases[] = {{0, "0:00.0"},      {0.04, "0:00.0"},   {0.05, "0:00.1"},
                                                     {10, "0:10.0"},     {62.5, "1:02.5"},   {59.96, "1:00.0"},
                                                     {3725.25, "62:05.3"}, {-1, "0:00.0"}};
    for (const auto& [seconds, text] : kCases) EXPECT_EQ(timeText(seconds), text) << seconds;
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

// Frame times as a container stores them: frame i at i / rate, rounded (or
// cut) to a time base, from a start that need not be zero.
std::vector<double> timesThrough(const Rate& rate, double tick, long frames, bool truncate, double start = 0) {
    std::vector<double> times;
    for (long i = 0; i < frames; ++i) {
        const double exact = start + static_cast<double>(i) * static_cast<double>(rate.den) / static_cast<double>(rate.num);
        const double ticks = exact / tick;
        times.push_back((truncate ? std::floor(ticks + 1e-9) : std::round(ticks)) * tick);
    }
    return times;
}

// Every rate cameras, phones, OBS and editors write, through the time bases
// they write it in (1 ms Matroska and WebM, QuickTime's 600, MP4's 90 kHz),
// rounded or cut, over a short clip and a long one: recognised as exactly
// that rate, however the steps alternate.
TEST(RenderParts, SteadyRatesAreSeenThroughTheTimeBasesRounding) {
    const Rate kRates[] = {{24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1}, {60000, 1001},
                           {60, 1},       {90, 1}, {120, 1}, {240, 1}};
    for (const Rate& rate : kRates)
        for (const double tick : {1.0 / 1000, 1.0 / 600, 1.0 / 90000})
            for (const long frames : {std::lround(rate.value()), std::lround(10 * rate.value())})
                for (const bool truncate : {false, true}) {
                    if (tick > 1.0 / 600 + 1e-12 && rate.value() > 200) continue;
                    SCOPED_TRACE(rate.text() + " in 1/" + std::to_string(std::lround(1 / tick)) + ", " +
                                 std::to_string(frames) + " frames" + (truncate ? ", cut" : ""));
                    // Told the container's rate, and as its nearest fraction
                    // of a 1 ms base (19001/317 for 59.94).
                    const Rate approximate{std::lround(rate.value() * 317), 317};
                    for (const Rate& said : {rate, approximate}) {
                        Rate found;
                        ASSERT_TRUE(steadyRate(timesThrough(rate, tick, frames, truncate, 0.5), tick, {said}, found));
                        EXPECT_EQ(found.text(), rate.text());
                    }
                    // Told nothing, ten seconds leave no doubt.
                    Rate found;
                    if (frames > 100) {
                        ASSERT_TRUE(steadyRate(timesThrough(rate, tick, frames, truncate, 0.5), tick, {}, found));
                        EXPECT_EQ(found.text(), rate.text());
                    }
                }
}

TEST(RenderParts, RatesOfTheirOwnAndVariableOnes) {
    Rate found;
    // A GIF of 10 fps that its container calls 100, and 12.5 fps animation.
    ASSERT_TRUE(steadyRate(timesThrough({10, 1}, 0.01, 20, false), 0.01, {{100, 1}}, found));
    EXPECT_EQ(found.text(), "10/1");
    ASSERT_TRUE(steadyRate(timesThrough({25, 2}, 0.001, 40, false), 0.001, {{25, 2}}, found));
    EXPECT_EQ(found.text(), "25/2");
    // A phone's variable rate: 30 fps that slows to 20 in the dark.
    std::vector<double> times = timesThrough({30, 1}, 1.0 / 90000, 30, false);
    for (int i = 1; i <= 20; ++i) times.push_back(times.back() + 0.05);
    EXPECT_FALSE(steadyRate(times, 1.0 / 90000, {{30, 1}}, found));
    // A dropped frame is two steps in one, not a steady rate.
    times = timesThrough({60, 1}, 0.001, 120, false);
    times.erase(times.begin() + 60);
    EXPECT_FALSE(steadyRate(times, 0.001, {{60, 1}}, found));
    // Two frames or fewer say nothing against a rate.
    EXPECT_FALSE(steadyRate({0.0}, 0.001, {}, found));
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

// ---------------------------------------------------------------- audio cuts

// Sound is padded and cut where the last frame ends, with the microseconds
// that make it exact to the sample at 48 kHz (4.004 s of 29.97 is 192192
// samples); WebM maps the layouts Opus cannot hold first.
TEST(RenderParts, SoundIsCutWhereTheLastFrameEnds) {
    const struct {
        VideoFormat format;
        double length;
        const char* filters;
    } kCases[] = {
        {VideoFormat::Mp4, 120 * 1001.0 / 30000, "apad,atrim=end=4.004000"},
        {VideoFormat::Mov, 100 * 1001.0 / 30000, "apad,atrim=end=3.336667"},
        {VideoFormat::Mp4, 3.0, "apad,atrim=end=3.000000"},
        {VideoFormat::Mov, 0, "apad"},
        {VideoFormat::WebM, 1.5, "aformat=channel_layouts=mono|stereo|3.0|quad|5.0|5.1|6.1|7.1,apad,atrim=end=1.500000"},
    };
    for (const auto& c : kCases) EXPECT_EQ(audioFilters(c.format, c.length), c.filters) << c.length;
}

// Where a run's last frame ends, planned before it starts: a still's frames
// at the rate, a steady video's part at the rate it is decoded at (--frames
// may stop it early), a variable rate's own last time.
TEST(RenderParts, ThePlannedLengthOfAVideo) {
    Options o;
    Job still;
    still.stillIn = true;
    still.rate = {30, 1};
    o.frames = 90;
    EXPECT_DOUBLE_EQ(videoLength(o, still), 3.0);

    Job steady;
    steady.rate = {30000, 1001};
    steady.source.length = 4.004;
    o.frames = 0;
    EXPECT_DOUBLE_EQ(videoLength(o, steady), 120 * 1001.0 / 30000);
    steady.rate = {60, 1};  // --fps 60 over the same part
    EXPECT_DOUBLE_EQ(videoLength(o, steady), 240 / 60.0);
    o.frames = 30;
    EXPECT_DOUBLE_EQ(videoLength(o, steady), 0.5);

    Job variable;
    variable.rate = {25, 1};
    variable.video.frameTimes = {0, 0.04, 0.1, 0.2};
    variable.video.length = 0.25;
    o.frames = 0;
    EXPECT_DOUBLE_EQ(videoLength(o, variable), 0.25);
    o.frames = 2;
    EXPECT_DOUBLE_EQ(videoLength(o, variable), 0.1);

    Job unknown;
    unknown.rate = {25, 1};
    o.frames = 0;
    EXPECT_DOUBLE_EQ(videoLength(o, unknown), 0.0);
}

// ---------------------------------------------------------------- the timed stream

// Each frame's cluster says its time and its duration in microseconds and
// the block's size: the cluster (4-byte id, 8-byte size), its timecode (1 +
// 8 + 8 bytes), the block group (1 + 8) with the duration (1 + 8 + 8), the
// block's id and size (1 + 8) and the block's 4-byte head.
TEST(RenderParts, TheTimedStreamCarriesEachFramesTimeAndLength) {
    const std::vector<uint8_t> head = matroskaHeader(64, 48);
    ASSERT_GE(head.size(), 4u);
    EXPECT_EQ(head[0], 0x1A);
    EXPECT_EQ(head[3], 0xA3);
    auto number = [](const std::vector<uint8_t>& bytes, size_t at, int count) {
        uint64_t v = 0;
        for (int i = 0; i < count; ++i) v = v << 8 | bytes[at + static_cast<size_t>(i)];
        return v;
    };
    for (const auto& [time, duration] : {std::pair{0.0, 0.016666}, {1.0, 0.0334}, {3600.5, 0.5}}) {
        std::vector<uint8_t> frame;
        matroskaFrameHead(frame, time, duration, 64 * 48 * 4);
        ASSERT_EQ(frame.size(), 12u + 17u + 9u + 17u + 9u + 4u);
        EXPECT_EQ(number(frame, 12 + 9, 8), static_cast<uint64_t>(std::llround(time * 1e6))) << time;
        EXPECT_EQ(frame[29], 0xA0);
        EXPECT_EQ(frame[38], 0x9B);
        EXPECT_EQ(number(frame, 38 + 9, 8), static_cast<uint64_t>(std::llround(duration * 1e6))) << duration;
        EXPECT_EQ(frame[55], 0xA1);
        EXPECT_EQ(number(frame, 55 + 2, 7), 4u + 64u * 48u * 4u);
    }
}

// ---------------------------------------------------------------- colour on the tool's side

// Bytes past a buffer's end that a conversion must leave as they were.
constexpr size_t kGuardBytes = 256;
constexpr uint8_t kGuard = 0xA5;

bool guardsIntact(const std::vector<uint8_t>& buffer, size_t used) {
    for (size_t i = used; i < buffer.size(); ++i)
        if (buffer[i] != kGuard) return false;
    return true;
}

// Every width across the remainders of 16 and of 128 (4:2:0 chroma rows are
// half as wide), odd heights, and the sizes phones and social sites use: flat
// BT.601 red from planes, and back, stays inside the buffers and keeps its
// value at every pixel.
TEST(RenderParts, ToolColourConvertsEverySizeInsideItsBuffers) {
    std::vector<std::pair<int, int>> sizes;
    for (int w = 1; w <= 80; ++w) sizes.emplace_back(w, 1 + w % 5);
    for (int w = 120; w <= 136; ++w) sizes.emplace_back(w, 3);
    for (const auto& s : {std::pair{1080, 1920}, {1080, 1080}, {1080, 1350}, {540, 960}, {360, 640}, {1920, 1080},
                          {720, 576}, {854, 480}})
        sizes.push_back(s);
    const ColourTags bt601{"smpte170m", "tv", "smpte170m", "smpte170m"};
    // Limited-range BT.601 red and what it is in RGB.
    const uint8_t yuv[3] = {81, 90, 240};
    const int rgb[3] = {255, 0, 0};
    for (const PixelLayout layout : {PixelLayout::Yuv420, PixelLayout::Yuv444})
        for (const auto& [w, h] : sizes) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (layout == PixelLayout::Yuv420 ? " 4:2:0" : " 4:4:4"));
            int pw[3], ph[3];
            planeSizes(layout, w, h, pw, ph);
            const size_t planeBytes = frameBytes(layout, w, h), rgbaBytes = 4 * static_cast<size_t>(w) * static_cast<size_t>(h);
            std::vector<uint8_t> planes(planeBytes + kGuardBytes, kGuard), rgba(rgbaBytes + kGuardBytes, kGuard);
            size_t at = 0;
            for (int i = 0; i < 3; ++i) {
                const size_t n = static_cast<size_t>(pw[i]) * static_cast<size_t>(ph[i]);
                std::fill_n(planes.begin() + static_cast<long>(at), n, yuv[i]);
                at += n;
            }
            ToolColour in, out;
            std::string error;
            ASSERT_TRUE(in.initToRgba(layout, w, h, bt601, error)) << error;
            in.toRgba(planes.data(), rgba.data());
            ASSERT_TRUE(guardsIntact(rgba, rgbaBytes));
            bool flat = true;
            for (size_t i = 0; i < rgbaBytes && flat; i += 4)
                for (int c = 0; c < 3; ++c) flat = flat && std::abs(rgba[i + static_cast<size_t>(c)] - rgb[c]) <= 4;
            EXPECT_TRUE(flat);

            std::vector<uint8_t> back(planeBytes + kGuardBytes, kGuard);
            ASSERT_TRUE(out.initToPlanes(layout, w, h, w, h, bt601, error)) << error;
            out.toPlanes(rgba.data(), back.data());
            ASSERT_TRUE(guardsIntact(back, planeBytes));
            at = 0;
            for (int i = 0; i < 3; ++i) {
                const size_t n = static_cast<size_t>(pw[i]) * static_cast<size_t>(ph[i]);
                bool same = true;
                for (size_t k = at; k < at + n && same; ++k) same = std::abs(back[k] - yuv[i]) <= 2;
                EXPECT_TRUE(same) << "plane " << i;
                at += n;
            }
        }
}

// ---------------------------------------------------------------- children

// A child's exit as wait() answers it: its status, 128 + the signal that
// ended it, whether it ends at once or later.
TEST(RenderParts, AChildsExitIsWaitedFor) {
    struct Case {
        const char* script;
        int status;
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"sleep 0.2; exit 5", 5},
        {"kill -9 $$", 128 + 9},
        {"sleep 0.1; kill -15 $$", 128 + 15},
    };
    const std::string sh = findProgram("sh");
    ASSERT_FALSE(sh.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Child child;
        std::string error;
        ASSERT_TRUE(child.start({sh, "-c", c.script}, false, false, error)) << error;
        EXPECT_TRUE(child.running());
        EXPECT_EQ(child.wait(), c.status);
        EXPECT_FALSE(child.running());
        EXPECT_EQ(child.wait(), -1);  // nothing left to wait for
    }
    // What a child writes is read back whole, however long it runs.
    std::string out, error;
    ASSERT_TRUE(runForOutput({sh, "-c", "echo one; sleep 0.1; echo two"}, out, error)) << error;
    EXPECT_EQ(out, "one\ntwo\n");
    EXPECT_FALSE(runForOutput({sh, "-c", "echo why >&2; exit 2"}, out, error));
    EXPECT_EQ(error, "why");
}

}  // namespace
