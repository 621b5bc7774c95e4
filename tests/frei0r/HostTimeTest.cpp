// The time a host passes, turned into effect time: the unit told by the
// calling library, and frames without a time drawn one step apart.
#include "tests/support/Installed.h"
#include "tools/frei0r/HostTime.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using frei0r::Timeline;

TEST(Frei0rTime, MillisecondsFromFfmpegsFilterLibrarySecondsFromOthers) {
    struct Case {
        const char* library;
        double secondsPerUnit;
    };
    const Case cases[] = {
        {"/lib/x86_64-linux-gnu/libavfilter.so.8", 0.001},
        {"/usr/local/lib/libavfilter.so", 0.001},
        {"C:\\Program Files\\ffmpeg\\bin\\avfilter-9.dll", 0.001},
        {"C:\\tools\\FFMPEG.EXE", 0.001},  // a statically linked ffmpeg
        {"/usr/bin/ffmpeg", 0.001},
        {"/usr/lib/x86_64-linux-gnu/libmlt++.so.7", 1.0},
        {"/usr/lib/x86_64-linux-gnu/mlt-7/libmltfrei0r.so", 1.0},
        {"/usr/lib/x86_64-linux-gnu/gstreamer-1.0/libgstfrei0r.so", 1.0},
        {"/opt/libavfilter.so.8/bin/melt", 1.0},  // only the file's own name counts
        {"/usr/bin/ffmpeg-wrapper", 1.0},
        {"", 1.0},
    };
    for (const Case& c : cases) EXPECT_EQ(frei0r::secondsPerTimeUnit(c.library), c.secondsPerUnit) << c.library;
}

// The caller's library is found from a code address: one in ffmpeg's filter
// library when it is installed, and one in this program.
TEST(Frei0rTime, TheCallersLibraryIsFoundFromItsCode) {
    EXPECT_EQ(frei0r::secondsPerTimeUnit(frei0r::libraryOf(reinterpret_cast<const void*>(&frei0r::libraryOf))), 1.0);
    EXPECT_EQ(frei0r::libraryOf(nullptr), "");
    void* avfilter = dlopen("libavfilter.so.8", RTLD_NOW | RTLD_LOCAL);
    REZODI_REQUIRE_INSTALLED(avfilter, "libavfilter.so.8 (Debian: ffmpeg)");
    const void* code = dlsym(avfilter, "avfilter_version");
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(frei0r::secondsPerTimeUnit(frei0r::libraryOf(code)), 0.001) << frei0r::libraryOf(code);
    // Left loaded: a library unloaded before exit leaves LeakSanitizer blocks it cannot name.
}

// The hosts' missing times: ffmpeg's "no time" (INT64_MIN) times the time base
// and 1000; GStreamer's (2^64 - 1 ns) in seconds.
const double kFfmpegNoTime = static_cast<double>(std::numeric_limits<int64_t>::min()) / 25.0 * 1000.0;
const double kGstreamerNoTime = static_cast<double>(std::numeric_limits<uint64_t>::max()) / 1e9;

TEST(Frei0rTime, FramesGetTheirOwnTimeOrOneStepAfterThePrevious) {
    struct Case {
        const char* what;
        double secondsPerUnit;
        std::vector<double> hostTimes;
        std::vector<double> seconds;
    };
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"milliseconds", 0.001, {0, 40, 80}, {0, 0.04, 0.08}},
        {"seconds, a seek back and on", 1.0, {1, 2, 0.5, 0.75}, {1, 2, 0.5, 0.75}},
        {"no times at all: 1/25 s apart from 0", 0.001, {kFfmpegNoTime, kFfmpegNoTime, kFfmpegNoTime}, {0, 0.04, 0.08}},
        {"a missing time after two: the step seen", 1.0, {0, 0.5, nan, inf}, {0, 0.5, 1.0, 1.5}},
        {"a seek back teaches no step", 1.0, {2, 1, 1.5, -inf, nan}, {2, 1, 1.5, 2.0, 2.5}},
        {"GStreamer's missing time after two", 1.0, {10, 10.04, kGstreamerNoTime}, {10, 10.04, 10.08}},
        {"long, but a clip's", 1.0, {86400.0 * 365}, {86400.0 * 365}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Timeline timeline;
        for (size_t i = 0; i < c.hostTimes.size(); ++i)
            EXPECT_DOUBLE_EQ(timeline.frameTime(c.hostTimes[i], c.secondsPerUnit), c.seconds[i]) << "frame " << i;
    }
}

// TARVIX_FIXED_DT as the filter reads it, in any locale: the leading number.
TEST(FixedStep, IsTheTextsLeadingNumber) {
    const struct {
        const char* text;
        double seconds;
    } cases[] = {
        {nullptr, -1.0}, {"0.04", 0.04}, {" 0.05", 0.05}, {"+0.02", 0.02}, {"1e-2", 0.01},
        {"0.04s", 0.04}, {"0,04", 0.0},  {"", 0.0},       {"abc", 0.0},    {"-1", -1.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(frei0r::fixedStep(c.text), c.seconds) << (c.text ? c.text : "(none)");
}

}  // namespace
