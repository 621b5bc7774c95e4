// The time hosts pass to f0r_update, turned into effect time in seconds.
//
// Hosts disagree on its unit: ffmpeg's frei0r filter passes milliseconds (0,
// 40, 80 at 25 frames per second), MLT and GStreamer pass seconds. The caller
// tells them apart: the library whose code called us.
//
// And a host may pass no time at all: ffmpeg 5.1 loses a frame's time when it
// copies a converted frame to realign its rows (a decoded clip whose width,
// rounded up to 16, is an odd multiple of 16, e.g. 336 x 240), and then
// passes its "no time" value times the time base
// (about -3.7e20 at 25 frames per second); GStreamer passes its "no time"
// (2^64 - 1 ns) as about 1.8e10 s.
#pragma once

#include <string>

namespace frei0r {

// The file of the loaded library (or program) holding `address`; "" when none.
std::string libraryOf(const void* address);

// Seconds per unit of the time a caller in `library` passes: 0.001 for
// ffmpeg's filter library (libavfilter.so.N, avfilter-N.dll) and for a
// statically linked ffmpeg program, 1 for everything else.
double secondsPerTimeUnit(const std::string& library);

// The fixed frame step a TARVIX_FIXED_DT text sets, read like the plug-in
// reads it but in any locale: its leading number, 0 when it has none; -1
// for no text.
double fixedStep(const char* text);

// Times no clip has (1e9 s, some 30 years, or more either way) and times
// that are not numbers are missing.
bool isMissingTime(double seconds);

// One instance's frame times. A frame with a time is drawn at that time
// (seeks and every-other-frame included). A frame without one is drawn one
// step after the previous frame, the first such frame of an instance at 0:
// the step is the last one seen between two frames with times, else the
// TARVIX_FIXED_DT step when that is set, else 1/25 s (ffmpeg's own default
// frame rate).
class Timeline {
public:
    double frameTime(double hostTime, double secondsPerUnit);

private:
    bool started_ = false;
    double previous_ = 0.0;
    double step_ = 0.0;  // learned from two frames with times; 0 before
};

}  // namespace frei0r
