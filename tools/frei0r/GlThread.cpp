/*
 * Lends work both ways between a host thread and one worker thread. run() publishes a pointer to
 * its task, wakes loop(), and until the task ends runs the jobs that the task posts; wait() lets
 * the task block until those jobs are finished. turn_ admits one run() or stop() at a time, while
 * mutex_ guards the shared state and is let go whenever a task or a job runs.
 */
#include "tools/frei0r/GlThread.h"

#include <system_error>

namespace frei0r {

bool GlThread::run(const std::function<void()>& task) {
    const std::lock_guard<std::mutex> turn(turn_);
    if (!thread_.joinable()) {
        stopping_ = false;
        try {
            thread_ = std::thread(&GlThread::loop, this);
        } catch (const std::system_error&) {
            return false;
        }
    }
    std::unique_lock<std::mutex> lock(mutex_);
    task_ = &task;
    wake_.notify_one();
    // Until the task is done, take what it posts.
    for (;;) {
        done_.wait(lock, [&] { return task_ == nullptr || sideTaken_ < side_.size(); });
        // With task_ cleared the loop still goes on until the queue is empty, so no job is carried
        // over into the next run().
        if (sideTaken_ == side_.size()) return true;
        const std::pair<Job, void*> job = side_[sideTaken_++];
        if (sideTaken_ == side_.size()) {
            side_.clear();
            sideTaken_ = 0;
        }
        // Counts a job that has left the queue but not finished, which wait() could not see
        // otherwise.
        ++sideRunning_;
        lock.unlock();
        job.first(job.second);
        lock.lock();
        --sideRunning_;
        sideDone_.notify_one();
    }
}

void GlThread::post(Job job, void* context) {
    const std::lock_guard<std::mutex> lock(mutex_);
    side_.emplace_back(job, context);
    done_.notify_one();
}

void GlThread::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    sideDone_.wait(lock, [&] { return sideTaken_ == side_.size() && sideRunning_ == 0; });
}

void GlThread::stop() {
    const std::lock_guard<std::mutex> turn(turn_);
    if (!thread_.joinable()) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void GlThread::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return task_ != nullptr || stopping_; });
        if (task_) {
            lock.unlock();
            (*task_)();
            lock.lock();
            task_ = nullptr;
            done_.notify_one();
        } else {
            return;
        }
    }
}

}  // namespace frei0r
