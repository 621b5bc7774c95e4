/*
 * Finds the unit of a caller's times from the file its code was loaded from, and turns those times
 * into seconds. The path from libraryOf() gives a factor in secondsPerTimeUnit(), which Timeline
 * multiplies by before it fills in missing times. Timeline carries state from frame to frame and
 * takes no lock, so its calls must come one at a time.
 */
#include "tools/frei0r/HostTime.h"

#include "host/Clock.h"
#include "host/NumberText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace frei0r {

std::string libraryOf(const void* address) {
    if (!address) return "";
#ifdef _WIN32
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return "";
    wchar_t wide[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, wide, MAX_PATH);
    // A length equal to the buffer's size means that the path was cut off.
    if (length == 0 || length >= MAX_PATH) return "";
    // Only the file name is compared, and those are ASCII: narrow the rest crudely.
    std::string path;
    for (DWORD i = 0; i < length; ++i) path += wide[i] < 128 ? static_cast<char>(wide[i]) : '?';
    return path;
#else
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname) return "";
    return info.dli_fname;
#endif
}

double secondsPerTimeUnit(const std::string& library) {
    const size_t slash = library.find_last_of("/\\");
    std::string name = slash == std::string::npos ? library : library.substr(slash + 1);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto startsWith = [&](const char* prefix) { return name.rfind(prefix, 0) == 0; };
    const bool ffmpeg = startsWith("libavfilter.") || startsWith("libavfilter-") || startsWith("avfilter-") ||
                        startsWith("avfilter.") || name == "ffmpeg" || name == "ffmpeg.exe";
    return ffmpeg ? 0.001 : 1.0;
}

double fixedStep(const char* text) { return text ? numtext::leading(text) : -1.0; }

// Written as a negated "less than" because every such comparison with NaN is false, which makes
// NaN count as missing.
bool isMissingTime(double seconds) { return !(std::fabs(seconds) < 1e9); }

double Timeline::frameTime(double hostTime, double secondsPerUnit) {
    double seconds = hostTime * secondsPerUnit;
    if (isMissingTime(seconds)) {
        static const double fixed = fixedStep(std::getenv(ffgl::kFixedStepVariable));
        // A step of 0 or -1 from fixedStep() fails the test and leaves 1/25. After frames at 0 and
        // 0.04 s, a frame without a time is drawn at 0.08 s.
        const double step = step_ > 0.0 ? step_ : fixed > 0.0 ? fixed : 1.0 / 25.0;
        seconds = started_ ? previous_ + step : 0.0;
    } else if (started_ && seconds > previous_) {
        // A repeated time or a jump backwards keeps the step learned before.
        step_ = seconds - previous_;
    }
    started_ = true;
    previous_ = seconds;
    return seconds;
}

}  // namespace frei0r
