// A GL 4.1 core context of the filter's own, made and used on one worker
// thread: EGL without a surface on Linux, WGL on a hidden window on Windows.
// The host's thread never sees it (Gem's thread has its own GLX context
// current, and a second context there is refused).
#pragma once

#include <string>

#ifdef _WIN32
#include "tools/hostkit/WglContext.h"
#else
#include "tools/hostkit/EglContext.h"
#endif

namespace frei0r {

class HeadlessContext {
public:
    HeadlessContext() = default;
    ~HeadlessContext() { destroy(); }
    HeadlessContext(const HeadlessContext&) = delete;
    HeadlessContext& operator=(const HeadlessContext&) = delete;

    // Makes the context and leaves it current on the calling thread.
    bool create(std::string& error);
    // Releases it; on Linux the last context of the process also terminates
    // the EGL display, which ends the driver's threads.
    void destroy();

private:
#ifdef _WIN32
    hostkit::WglContext wgl_;
#else
    hostkit::EglContext egl_;
#endif
};

}  // namespace frei0r
