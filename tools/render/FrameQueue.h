// Frames handed between the threads of a video run: the decoder's reader,
// the GL thread and the encoder's writer each work on their own frame while
// the others work on theirs. A queue holds a few frames at most (the memory
// of a run stays a few frames, whatever its length), and buffers come back
// through it for reuse, so a run allocates its frames once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace render {

using FrameBytes = std::vector<uint8_t>;

class FrameQueue {
public:
    explicit FrameQueue(size_t depth) : depth_(depth) {}

    // Waits while the queue is full; false, with the frame dropped, once it
    // is closed.
    bool push(FrameBytes&& frame) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || frames_.size() < depth_; });
        if (closed_) return false;
        frames_.push_back(std::move(frame));
        changed_.notify_all();
        return true;
    }
    // Waits for a frame; false once the queue is closed and empty.
    bool pop(FrameBytes& frame) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || !frames_.empty(); });
        if (frames_.empty()) return false;
        recycle(std::move(frame), lock);
        frame = std::move(frames_.front());
        frames_.pop_front();
        changed_.notify_all();
        return true;
    }
    // No more frames: the producer is done, or the consumer gives up.
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    // A buffer for the producer's next frame (one the consumer gave back, or empty).
    FrameBytes spare() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (spares_.empty()) return {};
        FrameBytes frame = std::move(spares_.back());
        spares_.pop_back();
        return frame;
    }

private:
    void recycle(FrameBytes&& frame, const std::unique_lock<std::mutex>&) {
        if (!frame.empty() && spares_.size() < depth_ + 1) spares_.push_back(std::move(frame));
    }

    const size_t depth_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<FrameBytes> frames_;
    std::vector<FrameBytes> spares_;
    bool closed_ = false;
};

// A thread that is always joined: the queue it works on is closed first, so
// a thread waiting on it wakes and ends.
class QueueThread {
public:
    explicit QueueThread(FrameQueue& queue) : queue_(queue) {}
    ~QueueThread() { join(); }
    QueueThread(const QueueThread&) = delete;
    QueueThread& operator=(const QueueThread&) = delete;

    template <class Work>
    void start(Work work) {
        thread_ = std::thread(std::move(work));
    }
    void join() {
        queue_.close();
        if (thread_.joinable()) thread_.join();
    }

private:
    FrameQueue& queue_;
    std::thread thread_;
};

}  // namespace render
