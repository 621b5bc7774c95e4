// Frames handed between the stages of a run: the decoder's reader, the
// colour conversions, the GL thread, the picture encoders and the encoder's
// writer each work on their own frame while the others work on theirs. A queue holds a few
// frames at most (the memory of a run stays a few frames, whatever its
// length), and buffers come back through it for reuse, so a run allocates
// its frames once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace render {

using FrameBytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// The time the two sides of a hand-off spent waiting on each other.
struct Waits {
    Clock::duration forRoom{};    // the producer, on a full queue
    Clock::duration forFrames{};  // the consumer, on an empty one
};

// Frame is Frame, or anything that is default-constructible, movable
// and says whether it is empty() (an empty one is never kept as a spare).
template <class Frame>
class BasicFrameQueue {
public:
    explicit BasicFrameQueue(size_t depth) : depth_(depth) {}

    // Waits while the queue is full; false, with the frame dropped, once it
    // is closed.
    bool push(Frame&& frame) {
        std::unique_lock<std::mutex> lock(mutex_);
        wait(lock, waits_.forRoom, [&] { return closed_ || frames_.size() < depth_; });
        if (closed_) return false;
        frames_.push_back(std::move(frame));
        changed_.notify_all();
        return true;
    }
    // Waits for a frame; false once the queue is closed and empty. The
    // buffer `frame` held goes back to the producer as a spare.
    bool pop(Frame& frame) {
        std::unique_lock<std::mutex> lock(mutex_);
        wait(lock, waits_.forFrames, [&] { return closed_ || !frames_.empty(); });
        if (frames_.empty()) return false;
        recycle(std::move(frame));
        frame = std::move(frames_.front());
        frames_.pop_front();
        changed_.notify_all();
        return true;
    }
    // No more frames: the producer is done, or the consumer gives up. Frames
    // already queued can still be taken.
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    // The consumer gives up: closed, and the frames queued are dropped.
    void abandon() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        frames_.clear();
        changed_.notify_all();
    }
    // A buffer for the producer's next frame (one the consumer gave back, or empty).
    Frame spare() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (spares_.empty()) return {};
        Frame frame = std::move(spares_.back());
        spares_.pop_back();
        return frame;
    }
    Waits waits() {
        std::lock_guard<std::mutex> lock(mutex_);
        return waits_;
    }

private:
    template <class Ready>
    void wait(std::unique_lock<std::mutex>& lock, Clock::duration& total, Ready ready) {
        if (ready()) return;
        const Clock::time_point start = Clock::now();
        changed_.wait(lock, ready);
        total += Clock::now() - start;
    }
    void recycle(Frame&& frame) {
        if (!frame.empty() && spares_.size() < depth_ + 1) spares_.push_back(std::move(frame));
    }

    const size_t depth_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Frame> frames_;
    std::vector<Frame> spares_;
    bool closed_ = false;
    Waits waits_;
};

using FrameQueue = BasicFrameQueue<FrameBytes>;

// A stage's thread, always joined. join() waits for the stage to end by
// itself (its input closed); stop(), and the destructor, first call `stop`
// to wake it wherever it waits (cancelling the hand-offs it works on), so
// that it ends at once.
class StageThread {
public:
    explicit StageThread(std::function<void()> stop) : stop_(std::move(stop)) {}
    ~StageThread() { stop(); }
    StageThread(const StageThread&) = delete;
    StageThread& operator=(const StageThread&) = delete;

    template <class Work>
    void start(Work work) {
        thread_ = std::thread([this, work = std::move(work)]() mutable {
            const Clock::time_point start = Clock::now();
            work();
            lifetime_ = Clock::now() - start;
        });
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    void stop() {
        if (!thread_.joinable()) return;
        stop_();
        thread_.join();
    }
    // How long the work ran, once joined.
    Clock::duration lifetime() const { return lifetime_; }

private:
    std::function<void()> stop_;
    std::thread thread_;
    Clock::duration lifetime_{};
};

// One stage between two others that works on several frames at once, each
// lane a thread with its own converter, and hands them on in order: frame i
// goes through lane i % lanes and is taken back from the same lane. To its
// producer it is a queue to push to, to its consumer one to pop from.
//
// Either side may end it: close() once the producer is done (the lanes
// finish the frames they hold, then the consumer's pop answers false),
// cancel() when the consumer gives up (the producer's push then answers
// false, and the lanes drop what they hold). The destructor cancels and
// joins the lanes. The producer hands in In (FrameBytes, or a frame whose
// bytes lie elsewhere, such as a mapped pixel buffer); FrameBytes come out.
template <class In>
class BasicFrameLanes {
public:
    // Writes the converted frame `in` into `out` (a buffer that came back
    // from the consumer, or an empty one).
    using Convert = std::function<void(In& in, FrameBytes& out)>;
    // Passes frames on unchanged: a hand-off with no work of its own.
    static void passOn(FrameBytes& in, FrameBytes& out) { std::swap(in, out); }

    // Each lane holds up to `depth` frames on either side of its work.
    BasicFrameLanes(size_t lanes, size_t depth) {
        for (size_t i = 0; i < (lanes ? lanes : 1); ++i) lanes_.push_back(std::make_unique<Lane>(depth));
    }
    ~BasicFrameLanes() {
        cancel();
        join();
    }
    BasicFrameLanes(const BasicFrameLanes&) = delete;
    BasicFrameLanes& operator=(const BasicFrameLanes&) = delete;

    size_t lanes() const { return lanes_.size(); }
    // Starts lane i's thread, converting with `convert` (which it alone calls).
    void start(size_t i, Convert convert) {
        Lane& lane = *lanes_[i];
        lane.thread = std::thread([&lane, convert = std::move(convert)] {
            In in;
            FrameBytes out;
            while (lane.in.pop(in)) {
                out = lane.out.spare();
                const Clock::time_point start = Clock::now();
                convert(in, out);
                lane.busy += Clock::now() - start;
                if (!lane.out.push(std::move(out))) {
                    lane.in.close();
                    return;
                }
            }
            lane.out.close();
        });
    }
    void startAll(Convert convert) {
        for (size_t i = 0; i < lanes_.size(); ++i) start(i, convert);
    }

    // The producer's side.
    In spare() { return lanes_[pushed_ % lanes_.size()]->in.spare(); }
    bool push(In&& frame) { return lanes_[pushed_++ % lanes_.size()]->in.push(std::move(frame)); }
    void close() {
        for (const auto& lane : lanes_) lane->in.close();
    }
    // The consumer's side.
    bool pop(FrameBytes& frame) { return lanes_[popped_++ % lanes_.size()]->out.pop(frame); }
    void cancel() {
        for (const auto& lane : lanes_) {
            lane->in.abandon();
            lane->out.abandon();
        }
    }

    // Waits for the lanes to end, once closed or cancelled.
    void join() {
        for (const auto& lane : lanes_)
            if (lane->thread.joinable()) lane->thread.join();
    }
    // The lanes' time at work, summed over them, once joined.
    Clock::duration busy() const {
        Clock::duration total{};
        for (const auto& lane : lanes_) total += lane->busy;
        return total;
    }
    // How long the producer waited for room and the consumer for frames,
    // and how long the lanes waited, summed over them.
    Waits outerWaits() {
        Waits total;
        for (const auto& lane : lanes_) {
            total.forRoom += lane->in.waits().forRoom;
            total.forFrames += lane->out.waits().forFrames;
        }
        return total;
    }
    Waits laneWaits() {
        Waits total;
        for (const auto& lane : lanes_) {
            total.forFrames += lane->in.waits().forFrames;
            total.forRoom += lane->out.waits().forRoom;
        }
        return total;
    }

private:
    struct Lane {
        explicit Lane(size_t depth) : in(depth), out(depth) {}
        BasicFrameQueue<In> in;
        FrameQueue out;
        std::thread thread;
        Clock::duration busy{};
    };
    std::vector<std::unique_ptr<Lane>> lanes_;
    size_t pushed_ = 0, popped_ = 0;
};

using FrameLanes = BasicFrameLanes<FrameBytes>;

}  // namespace render
