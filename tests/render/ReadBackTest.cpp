// The read-back buffers the colour lanes convert from: the bytes of a
// framebuffer of any size arrive as glReadPixels gives them, and a buffer
// goes round only once it is handed back.
#include "tools/hostkit/EglContext.h"
#include "tools/hostkit/GlUtil.h"
#include "tools/render/EffectHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace render {
namespace {

class ReadBack : public ::testing::Test {
protected:
    void SetUp() override {
        const hostkit::EglContext& context = hostkit::processContext();
        ASSERT_TRUE(context.valid()) << context.error();
        if (hostkit::getInt(GL_MAJOR_VERSION) * 10 + hostkit::getInt(GL_MINOR_VERSION) < 44)
            GTEST_SKIP() << "persistent mapping needs OpenGL 4.4; the run reads back through DrawRing";
    }
};

// Widths of every remainder modulo 4 (rows are packed tight, not padded to
// four bytes) and heights of one row and more.
TEST_F(ReadBack, FramesOfEverySizeArriveAsDrawn) {
    const int sizes[][2] = {{1, 1}, {2, 3}, {3, 2}, {5, 7}, {255, 3}, {1921, 2}, {64, 64}};
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        hostkit::Framebuffer fb;
        ASSERT_TRUE(hostkit::createFramebuffer(fb, w, h));
        std::vector<uint8_t> picture(static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7 + i / 5);
        hostkit::gl.glBindTexture(GL_TEXTURE_2D, fb.texture);
        hostkit::gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        hostkit::gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, picture.data());
        hostkit::gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        hostkit::gl.glBindTexture(GL_TEXTURE_2D, 0);

        MappedReadBacks readBacks;
        ASSERT_TRUE(readBacks.create(w, h, 2));
        const int b = readBacks.acquire();
        ASSERT_GE(b, 0);
        readBacks.startRead(b, fb.fbo);
        hostkit::gl.glFinish();  // the run waits for the frame's fence instead
        EXPECT_EQ(std::memcmp(readBacks.bytes(b), picture.data(), picture.size()), 0);
        EXPECT_EQ(hostkit::readPixelsBytes(fb), picture);
        readBacks.release(b);
        hostkit::deleteFramebuffer(fb);
        EXPECT_EQ(hostkit::glErrors(), "");
    }
}

TEST_F(ReadBack, ABufferGoesRoundOnlyOnceHandedBackAndCloseEndsTheWait) {
    MappedReadBacks readBacks;
    ASSERT_TRUE(readBacks.create(4, 4, 2));
    const int first = readBacks.acquire(), second = readBacks.acquire();
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_NE(first, second);
    // The GL thread waits while the lanes hold both, and takes the one given back.
    std::atomic<int> got{-2};
    std::thread gl([&] { got = readBacks.acquire(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(got, -2);
    readBacks.release(second);
    gl.join();
    EXPECT_EQ(got, second);
    // A sink that gives up ends the wait, with no buffer.
    std::thread waiting([&] { got = readBacks.acquire(); });
    readBacks.close();
    waiting.join();
    EXPECT_EQ(got, -1);
    EXPECT_EQ(readBacks.acquire(), -1);
}

}  // namespace
}  // namespace render
