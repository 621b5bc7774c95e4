/*
 * Hands one task at a time to a worker thread and blocks the caller until the worker clears task_.
 * turn_ spans the whole hand-over, so a task must not call run() or stop() itself.
 */
#include "tools/frei0r/GlThread.h"

#include <system_error>

namespace frei0r {

bool GlThread::run(const std::function<void()>& task) {
    const std::lock_guard<std::mutex> turn(turn_);
    if (!thread_.joinable()) {
        // Left set by an earlier stop(), it could make the new thread return before it sees a
        // task.
        stopping_ = false;
        try {
            thread_ = std::thread(&GlThread::loop, this);
        } catch (const std::system_error&) {
            return false;
        }
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // Only the address is kept; the wait below keeps the caller's function alive.
    task_ = &task;
    wake_.notify_one();
    done_.wait(lock, [&] { return task_ == nullptr; });
    return true;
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
            (*task_)();
            task_ = nullptr;
            done_.notify_one();
        } else {
            return;
        }
    }
}

}  // namespace frei0r
