// The hand-offs between the stages of a video run: frames arrive whole and
// in order through any number of lanes, every frame sent before the end
// arrives, and a stage that ends or fails early ends the others without a
// hang.
#include "tools/render/FrameQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace render {
namespace {

FrameBytes frameOf(int n) { return FrameBytes(3, static_cast<uint8_t>(n)); }

// The conversion the lanes run in these tests: each byte + 1, into the
// buffer given (as a colour conversion writes its output).
void addOne(FrameBytes& in, FrameBytes& out) {
    out.resize(in.size());
    for (size_t i = 0; i < in.size(); ++i) out[i] = static_cast<uint8_t>(in[i] + 1);
}

TEST(FrameQueue, KeepsOrderAndLetsQueuedFramesThroughAfterClose) {
    FrameQueue queue(3);
    for (int n = 0; n < 3; ++n) ASSERT_TRUE(queue.push(frameOf(n)));
    queue.close();
    EXPECT_FALSE(queue.push(frameOf(9)));
    FrameBytes frame;
    for (int n = 0; n < 3; ++n) {
        ASSERT_TRUE(queue.pop(frame));
        EXPECT_EQ(frame, frameOf(n));
    }
    EXPECT_FALSE(queue.pop(frame));
}

TEST(FrameQueue, GivesPoppedBuffersBackAsSparesAndAbandonDropsFrames) {
    FrameQueue queue(2);
    EXPECT_TRUE(queue.spare().empty());
    ASSERT_TRUE(queue.push(frameOf(1)));
    ASSERT_TRUE(queue.push(frameOf(2)));
    FrameBytes frame = FrameBytes(7, 0);
    ASSERT_TRUE(queue.pop(frame));
    EXPECT_EQ(queue.spare().size(), 7u);  // the consumer's old buffer, for reuse
    queue.abandon();
    EXPECT_FALSE(queue.pop(frame));
    EXPECT_FALSE(queue.push(frameOf(3)));
}

TEST(FrameQueue, AFullQueueHoldsTheProducerUntilAFrameIsTaken) {
    FrameQueue queue(1);
    ASSERT_TRUE(queue.push(frameOf(0)));
    std::atomic<bool> pushed{false};
    std::thread producer([&] {
        pushed = queue.push(frameOf(1));
    });
    FrameBytes frame;
    ASSERT_TRUE(queue.pop(frame));
    ASSERT_TRUE(queue.pop(frame));  // only there once the producer got room
    producer.join();
    EXPECT_TRUE(pushed);
    EXPECT_EQ(frame, frameOf(1));
    EXPECT_GT(queue.waits().forRoom + queue.waits().forFrames, Clock::duration::zero());
}

// Every frame through every lane count, the counts across each remainder of
// the lanes (none, fewer frames than lanes, a round and a part).
TEST(FrameLanes, EveryFrameArrivesConvertedAndInOrder) {
    for (size_t lanes : {1, 2, 3, 4}) {
        for (int frames : {0, 1, 2, 3, 4, 5, 7, 17}) {
            SCOPED_TRACE(std::to_string(lanes) + " lanes, " + std::to_string(frames) + " frames");
            FrameLanes stage(lanes, 2);
            stage.startAll(addOne);
            std::thread producer([&] {
                for (int n = 0; n < frames; ++n) {
                    FrameBytes frame = stage.spare();
                    frame.assign(3, static_cast<uint8_t>(n));
                    if (!stage.push(std::move(frame))) return;
                }
                stage.close();
            });
            FrameBytes frame;
            int got = 0;
            while (stage.pop(frame)) {
                EXPECT_EQ(frame, frameOf(got + 1));
                ++got;
            }
            producer.join();
            EXPECT_EQ(got, frames);
        }
    }
}

TEST(FrameLanes, PassOnHandsFramesOverUnchanged) {
    FrameLanes stage(1, 2);
    stage.startAll(FrameLanes::passOn);
    for (int n = 0; n < 2; ++n) ASSERT_TRUE(stage.push(frameOf(n)));
    stage.close();
    FrameBytes frame;
    for (int n = 0; n < 2; ++n) {
        ASSERT_TRUE(stage.pop(frame));
        EXPECT_EQ(frame, frameOf(n));
    }
    EXPECT_FALSE(stage.pop(frame));
}

// A consumer that gives up (an encoder that failed) stops a producer that
// would go on for ever, whether it was waiting for room or not.
TEST(FrameLanes, ACancellingConsumerStopsTheProducer) {
    for (size_t lanes : {1, 3}) {
        for (int taken : {0, 1, 5}) {
            SCOPED_TRACE(std::to_string(lanes) + " lanes, " + std::to_string(taken) + " taken");
            FrameLanes stage(lanes, 2);
            stage.startAll(addOne);
            std::atomic<int> pushed{0};
            std::thread producer([&] {
                while (stage.push(frameOf(pushed))) ++pushed;
            });
            FrameBytes frame;
            for (int n = 0; n < taken; ++n) ASSERT_TRUE(stage.pop(frame));
            stage.cancel();
            producer.join();
            EXPECT_FALSE(stage.pop(frame));
            // No more frames in flight than the lanes hold.
            EXPECT_LE(pushed, taken + static_cast<int>(lanes) * 5);
        }
    }
}

// Joining a stage whose input was closed delivers what was queued; stopping
// one wakes it wherever it waits.
TEST(StageThread, JoinDeliversEveryFrameAndStopWakesAWaitingStage) {
    FrameLanes drawn(2, 2);
    drawn.startAll(addOne);
    int written = 0;
    StageThread sink([&] { drawn.cancel(); });
    sink.start([&] {
        FrameBytes frame;
        while (drawn.pop(frame)) ++written;
    });
    for (int n = 0; n < 9; ++n) ASSERT_TRUE(drawn.push(frameOf(n)));
    drawn.close();
    sink.join();
    EXPECT_EQ(written, 9);

    FrameQueue never(2);
    bool ended = false;
    StageThread waiting([&] { never.close(); });
    waiting.start([&] {
        FrameBytes frame;
        ended = !never.pop(frame);
    });
    waiting.stop();
    EXPECT_TRUE(ended);
    EXPECT_GE(waiting.lifetime(), Clock::duration::zero());
}

// Three stages as a run has them: a source, a stage between, and a sink
// that fails at a given frame. Whichever fails, the others end and every
// thread is joined; a sink that fails writes nothing after its failure.
TEST(StageThread, AFailingStageEndsTheRun) {
    for (int failAt : {0, 1, 4, 30}) {
        SCOPED_TRACE("sink fails at frame " + std::to_string(failAt));
        FrameLanes decoded(2, 2), drawn(3, 2);
        decoded.startAll(FrameLanes::passOn);
        drawn.startAll(addOne);
        std::atomic<int> written{0};
        bool sinkFailed = false;
        {
            StageThread source([&] { decoded.cancel(); });
            StageThread sink([&] { drawn.cancel(); });
            source.start([&] {
                for (int n = 0; n < 1000; ++n)
                    if (!decoded.push(frameOf(n))) break;
                decoded.close();
            });
            sink.start([&] {
                FrameBytes frame;
                while (drawn.pop(frame)) {
                    if (written == failAt) {
                        sinkFailed = true;
                        drawn.cancel();
                        break;
                    }
                    ++written;
                }
            });
            // The stage between: it learns of the failure when a push fails.
            FrameBytes frame;
            bool stopped = false;
            while (!stopped && decoded.pop(frame)) stopped = !drawn.push(std::move(frame));
            EXPECT_TRUE(stopped);
            sink.join();
        }
        EXPECT_TRUE(sinkFailed);
        EXPECT_EQ(written, failAt);
    }
}

}  // namespace
}  // namespace render
