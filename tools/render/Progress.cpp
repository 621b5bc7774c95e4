/*
 * Writes the count of finished units, the average rate and the estimated time left to standard
 * error. update() is throttled by the time of the last line, finish() bypasses the throttle, and
 * both leave formatting to print(). On a terminal, drawn_ records that an unterminated line is on
 * screen, which abandon() erases.
 */
#include "tools/render/Progress.h"

#include "host/NumberText.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace render {

namespace {

// Rounds to whole seconds before splitting, so 59.6 gives "1:00" and not "0:60"; 3725 gives
// "1:02:05".
std::string clock(double seconds) {
    const long s = std::lround(seconds);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

}  // namespace

Progress::Progress(std::string unit, long total, bool enabled)
    : unit_(std::move(unit)), total_(total), enabled_(enabled), terminal_(isatty(STDERR_FILENO) == 1) {
    start_ = last_ = std::chrono::steady_clock::now();
}

void Progress::update(long done) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    const double since = std::chrono::duration<double>(now - last_).count();
    // The first line waits out a full interval too, as last_ starts at the construction time.
    if (since < (terminal_ ? 0.2 : 5.0)) return;
    last_ = now;
    print(done, false);
}

void Progress::finish(long done) {
    if (!enabled_) return;
    print(done, true);
}

void Progress::abandon() {
    if (drawn_) std::fprintf(stderr, "\r\033[K");
    drawn_ = false;
}

void Progress::print(long done, bool final) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0;
    const std::string perSecond = numtext::fixed(rate, 1);
    char line[160];
    if (final) {
        std::snprintf(line, sizeof line, "rezodi-render: %ld %s in %s (%s per second)", done, unit_.c_str(),
                      clock(elapsed).c_str(), perSecond.c_str());
    } else if (total_ > 0) {
        // Uses the average rate since the start: 100 of 300 done in 20 s is 5 per second, so 40 s
        // are left. A count past the total would go negative and is shown as 0:00.
        const double left = rate > 0 ? static_cast<double>(total_ - done) / rate : 0.0;
        std::snprintf(line, sizeof line, "rezodi-render: %ld/%ld %s, %s per second, %s left", done, total_,
                      unit_.c_str(), perSecond.c_str(), clock(left > 0 ? left : 0).c_str());
    } else {
        std::snprintf(line, sizeof line, "rezodi-render: %ld %s, %s per second", done, unit_.c_str(), perSecond.c_str());
    }
    if (terminal_) {
        // Carriage return and erase-to-end redraw the line in place.
        std::fprintf(stderr, "\r%s\033[K%s", line, final ? "\n" : "");
        drawn_ = !final;
    } else {
        std::fprintf(stderr, "%s\n", line);
    }
    std::fflush(stderr);
}

}  // namespace render
