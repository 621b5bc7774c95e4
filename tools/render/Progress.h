// Progress of long work on standard error: frames done, frames per second and
// time left. On a terminal one line is redrawn in place; otherwise (a log, a
// pipe, CI) a plain line is written every few seconds.
#pragma once

#include <chrono>
#include <string>

namespace render {

class Progress {
public:
    // total 0: unknown (no time left is shown). unit: "frames", "tiles".
    Progress(std::string unit, long total, bool enabled);
    void update(long done);
    // Clears the redrawn line and writes a summary line.
    void finish(long done);
    // Clears a redrawn line so that a message can follow on a clean line.
    void abandon();

private:
    void print(long done, bool final);

    std::string unit_;
    long total_;
    bool enabled_;
    bool terminal_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace render
