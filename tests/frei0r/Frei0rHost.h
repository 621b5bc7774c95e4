// The frei0r filter as a host loads it: tarvix_rezodi.so opened with dlopen
// (hostkit::SharedLibrary) and its f0r_* functions looked up by name, plus the frames and threads the
// filter's tests need.
#pragma once

#include "tools/frei0r/Frei0r.h"
#include "tools/hostkit/SharedLibrary.h"

#include <cstdint>
#include <string>
#include <vector>

namespace frei0rtest {

std::string filterPath();

// The f0r_* functions are the members of frei0r::EntryPoints; update and
// update2 are wrapped (and hide the bare pointers) so that a frame also checks
// which libraries the filter brought in.
class Frei0rLibrary : public frei0r::EntryPoints {
public:
    Frei0rLibrary() = default;
    ~Frei0rLibrary() { unload(); }
    Frei0rLibrary(const Frei0rLibrary&) = delete;
    Frei0rLibrary& operator=(const Frei0rLibrary&) = delete;

    // Loads the built filter and looks up every entry point; false (and
    // error() set) when one is missing.
    bool load(const std::string& path = filterPath());
    void unload();
    const std::string& error() const { return error_; }

    // The filter's f0r_update and f0r_update2.
    void update(frei0r::Instance instance, double time, const uint32_t* in, uint32_t* out) const;
    void update2(frei0r::Instance instance, double time, const uint32_t* in1, const uint32_t* in2,
                 const uint32_t* in3, uint32_t* out) const;

    // The index of the parameter of that name; -1 when there is none.
    int param(const std::string& name) const;
    void setDouble(frei0r::Instance instance, const std::string& name, double value) const;

private:
    hostkit::SharedLibrary library_;
    std::string error_;
};

// Frames as frei0r passes them: straight RGBA bytes, top row first.
using Frame = std::vector<uint32_t>;
// The hostkit picture (bottom row first, straight colour) as a frame, and back.
Frame toFrame(const std::vector<uint8_t>& bottomUpRgba, int width, int height);
std::vector<uint8_t> fromFrame(const Frame& frame, int width, int height);
// Largest difference of any byte of two frames of one size.
int maxByteDifference(const Frame& a, const Frame& b);

// Threads of this process (Linux: the entries of /proc/self/task).
int threadCount();
// threadCount() once it is `expected`, or after two seconds: a thread just
// joined can still be listed for a moment while the kernel reaps it.
int settledThreadCount(int expected);

}  // namespace frei0rtest
