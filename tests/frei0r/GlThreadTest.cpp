// The filter instance's GL thread and the side work its tasks hand back to
// the host's thread that waits for them.
#include "tools/frei0r/GlThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Record {
    std::vector<int> order;
    std::vector<std::thread::id> ranOn;
    int next = 0;
};

void note(void* context) {
    auto& record = *static_cast<Record*>(context);
    record.order.push_back(record.next++);
    record.ranOn.push_back(std::this_thread::get_id());
}

TEST(GlThread, SideWorkRunsOnTheWaitingThreadInOrder) {
    frei0r::GlThread gl;
    Record record;
    std::thread::id glId;
    bool doneBeforeWait = true;
    ASSERT_TRUE(gl.run([&] {
        glId = std::this_thread::get_id();
        for (int i = 0; i < 5; ++i) gl.sideWork().post(&note, &record);
        gl.sideWork().wait();
        doneBeforeWait = record.order.size() == 5;
    }));
    EXPECT_TRUE(doneBeforeWait);
    EXPECT_EQ(record.order, (std::vector<int>{0, 1, 2, 3, 4}));
    for (const std::thread::id& id : record.ranOn) {
        EXPECT_EQ(id, std::this_thread::get_id());
        EXPECT_NE(id, glId);
    }
}

// A task that leaves without waiting: its jobs still run before run() returns.
TEST(GlThread, SideWorkLeftUnwaitedRunsBeforeTheCallReturns) {
    frei0r::GlThread gl;
    Record record;
    ASSERT_TRUE(gl.run([&] {
        gl.sideWork().post(&note, &record);
        gl.sideWork().post(&note, &record);
    }));
    EXPECT_EQ(record.order.size(), 2u);
}

// Two host threads at once take turns, and each one's side work runs on it.
TEST(GlThread, CallersTakeTurnsAndEachRunsItsOwnSideWork) {
    frei0r::GlThread gl;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    Record records[2];
    std::thread::id callers[2];
    std::vector<std::thread> hosts;
    for (int h = 0; h < 2; ++h)
        hosts.emplace_back([&, h] {
            callers[h] = std::this_thread::get_id();
            for (int frame = 0; frame < 50; ++frame)
                gl.run([&] {
                    if (inside.fetch_add(1) != 0) overlapped = true;
                    gl.sideWork().post(&note, &records[h]);
                    gl.sideWork().wait();
                    inside.fetch_sub(1);
                });
        });
    for (std::thread& t : hosts) t.join();
    EXPECT_FALSE(overlapped);
    for (int h = 0; h < 2; ++h) {
        EXPECT_EQ(records[h].order.size(), 50u);
        for (const std::thread::id& id : records[h].ranOn) EXPECT_EQ(id, callers[h]);
    }
}

}  // namespace
