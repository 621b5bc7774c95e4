// CPU work that a GL thread hands to a thread that would otherwise only wait
// for it (a frei0r host's thread, blocked in f0r_update until the frame is
// done), so that a frame's copy into or out of mapped memory runs on two
// cores, half each.
#pragma once

namespace hostkit {

class SideWork {
public:
    using Job = void (*)(void* context);

    virtual ~SideWork() = default;
    // Runs job(context) on the other thread, one job after another in the
    // order posted; returns at once.
    virtual void post(Job job, void* context) = 0;
    // Returns once every job posted so far has run.
    virtual void wait() = 0;
};

}  // namespace hostkit
