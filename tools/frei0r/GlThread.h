// A thread of one filter instance that does all of its GL work. The host's
// threads hand it a task and wait; it starts at the first task, so that
// constructing a filter (which editors do for every filter at start-up) costs
// no thread. Tasks from several host threads at once (MLT's threads=N calls
// one instance from two) take turns. While it waits, the host's thread takes
// the side work the task posts (sideWork()).
#pragma once

#include "tools/hostkit/SideWork.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace frei0r {

class GlThread : private hostkit::SideWork {
public:
    GlThread() = default;
    ~GlThread() { stop(); }
    GlThread(const GlThread&) = delete;
    GlThread& operator=(const GlThread&) = delete;

    // Runs `task` on the thread and returns when it is done; false when the
    // thread cannot be started (the task did not run). A task must not throw.
    bool run(const std::function<void()>& task);
    bool started() const { return thread_.joinable(); }
    // Ends and joins the thread; a later run() starts a new one.
    void stop();
    // For the task: work to hand to the thread that waits in run().
    hostkit::SideWork& sideWork() { return *this; }

private:
    void loop();
    void post(Job job, void* context) override;
    void wait() override;

    std::mutex turn_;  // held by one caller for the whole of its task
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void()>* task_ = nullptr;
    bool stopping_ = false;
    // Posted jobs, taken from sideTaken_ on; emptied (its room kept) once
    // all are taken, so that frames after the first allocate nothing.
    std::vector<std::pair<Job, void*>> side_;
    std::size_t sideTaken_ = 0;
    int sideRunning_ = 0;
    std::condition_variable sideDone_;
    std::thread thread_;
};

}  // namespace frei0r
