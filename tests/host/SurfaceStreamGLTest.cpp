// hostkit's streamed transfers: a host's picture (frei0r's: straight alpha,
// top row first) into the plug-in's input, premultiplied and bottom row
// first, and the framebuffer back, converted on the GL side. Every pair of
// colour and alpha is checked against the integer conversion done on the
// CPU, the rows across sizes of every shape, and the host's bindings after;
// each through pixel buffers, with and without a second thread copying half
// of each frame, and straight between memory and GL, by this thread alone
// or in parts with transfer lanes.
#include "tests/support/TestSupport.h"
#include "tools/hostkit/EffectSurface.h"
#include "tools/hostkit/EglLanes.h"
#include "tools/hostkit/GlEntryPoints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using hostkit::HostSurface;
using hostkit::PixelLayout;
using hostkit::Transfers;
using Bytes = std::vector<uint8_t>;

constexpr PixelLayout kFrei0r{true, true};

uint8_t premultiplied(unsigned c, unsigned a) { return static_cast<uint8_t>((c * a + 127) / 255); }
uint8_t straight(unsigned c, unsigned a) {
    const unsigned v = a == 0 ? 0 : (c * 255 + a / 2) / a;
    return static_cast<uint8_t>(v > 255 ? 255 : v);
}

// The texture's bytes, bottom row first, through a framebuffer of our own.
Bytes textureBytes(GLuint texture, int width, int height) {
    GLuint fbo = 0;
    hostkit::gl.glGenFramebuffers(1, &fbo);
    hostkit::gl.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    hostkit::gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    hostkit::gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    Bytes bytes = hostkit::readPixelsBytes(fbo, 0, 0, width, height);
    hostkit::gl.glDeleteFramebuffers(1, &fbo);
    return bytes;
}

void fillTexture(GLuint texture, const Bytes& bytes, int width, int height) {
    hostkit::gl.glBindTexture(GL_TEXTURE_2D, texture);
    hostkit::gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    hostkit::gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    hostkit::gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    hostkit::gl.glBindTexture(GL_TEXTURE_2D, 0);
}

// Every colour value (column) with every alpha (row): 256 x 256 pixels,
// three channels c, 255 - c and c / 2 so that each channel is checked.
Bytes everyPair() {
    Bytes p(256 * 256 * 4);
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned c = 0; c < 256; ++c) {
            uint8_t* px = &p[(a * 256 + c) * 4];
            px[0] = static_cast<uint8_t>(c);
            px[1] = static_cast<uint8_t>(255 - c);
            px[2] = static_cast<uint8_t>(c / 2);
            px[3] = static_cast<uint8_t>(a);
        }
    return p;
}

// The row of `rows` at which row y of a top-first picture of that height lands.
size_t flipped(size_t y, size_t height) { return height - 1 - y; }

// A thread of its own that takes the side work, as a waiting host's would.
class SideThread : public hostkit::SideWork {
public:
    SideThread() : thread_([this] { loop(); }) {}
    ~SideThread() override {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void post(Job job, void* context) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        jobs_.emplace_back(job, context);
        changed_.notify_all();
    }
    void wait() override {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return jobs_.empty() && !running_; });
    }

private:
    void loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            const auto job = jobs_.front();
            jobs_.pop_front();
            running_ = true;
            lock.unlock();
            job.first(job.second);
            lock.lock();
            running_ = false;
            changed_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<Job, void*>> jobs_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

struct Path {
    Transfers transfers;
    bool sideThread;
    bool lanes = false;
};

class SurfaceStream : public ::testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        testsupport::glContext();
        surface.setTransfers(GetParam().transfers);
        if (GetParam().sideThread) surface.setSideWork(&side);
        if (GetParam().lanes) {
            // Three lanes and this thread, on frames of every size: parts of
            // one row, and frames of fewer rows than parts, too. Only where
            // the driver copies on the calling thread (zink's lanes do not
            // reach the caller's texture).
            if (!hostkit::copiesOnCallingThread()) GTEST_SKIP() << "the lanes are for drivers that copy in the call";
            lanes = std::make_unique<hostkit::EglLanes>(3);
            lanes->waitStarted();
            ASSERT_EQ(lanes->count(), 3) << lanes->error();
            surface.setLanes(lanes.get(), 0);
        }
    }
    SideThread side;
    std::unique_ptr<hostkit::EglLanes> lanes;  // outlives the surface, which hands its textures back
    hostkit::Owned<HostSurface> surface;
};

TEST_P(SurfaceStream, UploadPremultipliesAndFlipsEveryPairAsTheCpuWould) {
    const Bytes in = everyPair();
    ASSERT_TRUE(surface.streamRGBA8(in.data(), 256, 256, kFrei0r));
    const Bytes got = textureBytes(surface.input(), 256, 256);
    int wrong = 0;
    for (size_t y = 0; y < 256; ++y)
        for (size_t x = 0; x < 256; ++x) {
            const uint8_t* s = &in[(y * 256 + x) * 4];
            const uint8_t* g = &got[(flipped(y, 256) * 256 + x) * 4];
            for (int k = 0; k < 3; ++k) wrong += g[k] != premultiplied(s[k], s[3]);
            wrong += g[3] != s[3];
        }
    EXPECT_EQ(wrong, 0);
}

TEST_P(SurfaceStream, ReadBackUnpremultipliesAndFlipsEveryPairAsTheCpuWould) {
    ASSERT_TRUE(surface.createOutput(256, 256));
    // Colour above its alpha too: a plug-in's bytes need not be premultiplied.
    const Bytes drawn = everyPair();
    fillTexture(surface.output().texture, drawn, 256, 256);
    // The first frame is straightened on the CPU, the next ones, after a
    // translucent frame, on the GL side: the same bytes.
    for (const char* read : {"first", "second", "third"}) {
        SCOPED_TRACE(read);
        Bytes got(drawn.size());
        ASSERT_TRUE(surface.readRGBA8(got.data(), kFrei0r));
        int wrong = 0;
        for (size_t y = 0; y < 256; ++y)
            for (size_t x = 0; x < 256; ++x) {
                const uint8_t* d = &drawn[(flipped(y, 256) * 256 + x) * 4];
                const uint8_t* g = &got[(y * 256 + x) * 4];
                for (int k = 0; k < 3; ++k) wrong += g[k] != straight(d[k], d[3]);
                wrong += g[3] != d[3];
            }
        EXPECT_EQ(wrong, 0);
    }
}

// Rows in order whatever the shape, frames of new sizes on the same surface,
// and each frame's own bytes though two upload buffers take turns. The
// larger sizes are sent in several bands of rows, and a translucent pixel
// turns up in the first band or in the last.
TEST_P(SurfaceStream, RowsLandInOrderAcrossSizesAndFrames) {
    const struct {
        int width, height;
    } sizes[] = {{1, 1}, {1, 7}, {7, 1}, {3, 5}, {17, 9}, {64, 33}, {17, 9}, {255, 3}, {255, 600}, {300, 701},
                 {4100, 70}, {4097, 3}};
    const PixelLayout layouts[] = {{}, {true, false}, {false, true}, kFrei0r};
    int frame = 0;
    for (const auto& size : sizes)
        for (const PixelLayout& layout : layouts) {
            ++frame;
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " top first " +
                         std::to_string(layout.topRowFirst) + " straight " + std::to_string(layout.straightAlpha));
            const size_t n = size_t(size.width) * size.height;
            Bytes in(n * 4);
            for (size_t i = 0; i < n; ++i) {
                in[i * 4 + 0] = static_cast<uint8_t>(i + frame);
                in[i * 4 + 1] = static_cast<uint8_t>(i / size.width);
                in[i * 4 + 2] = static_cast<uint8_t>(frame);
                // Opaque, so that the round trip is exact; every other frame
                // with a translucent pixel whose straight colour survives it
                // (0 and 255 do at any alpha), so that both paths serve.
                in[i * 4 + 3] = 255;
            }
            if (frame % 2 && layout.straightAlpha) {
                const uint8_t keeps[4] = {255, 0, 255, 51};
                std::copy(keeps, keeps + 4, frame % 4 == 1 ? in.begin() : in.end() - 4);
            }
            ASSERT_TRUE(surface.streamRGBA8(in.data(), size.width, size.height, layout));
            ASSERT_TRUE(surface.createOutput(size.width, size.height));
            // The input copied into the framebuffer as the plug-in would draw it.
            fillTexture(surface.output().texture, textureBytes(surface.input(), size.width, size.height),
                        size.width, size.height);
            Bytes out(in.size());
            ASSERT_TRUE(surface.readRGBA8(out.data(), layout));
            EXPECT_EQ(out, in);
        }
}

TEST_P(SurfaceStream, HostBindingsAreAsTheyWere) {
    const Bytes in = everyPair();
    Bytes out(in.size());
    ASSERT_TRUE(surface.createOutput(256, 256));
    const hostkit::GlStateSnapshot before = hostkit::capture(4);
    ASSERT_TRUE(surface.streamRGBA8(in.data(), 256, 256, kFrei0r));
    ASSERT_TRUE(surface.readRGBA8(out.data(), kFrei0r));
    EXPECT_EQ(hostkit::diff(before, hostkit::capture(4)), "");
    EXPECT_FALSE(surface.streamRGBA8(nullptr, 256, 256, kFrei0r));
    EXPECT_FALSE(surface.streamRGBA8(in.data(), 0, 256, kFrei0r));
    EXPECT_FALSE(surface.readRGBA8(nullptr, kFrei0r));
}

INSTANTIATE_TEST_SUITE_P(Transfers, SurfaceStream,
                         ::testing::Values(Path{Transfers::pixelBuffers, false}, Path{Transfers::pixelBuffers, true},
                                           Path{Transfers::direct, false}, Path{Transfers::direct, false, true}),
                         [](const ::testing::TestParamInfo<Path>& info) {
                             return std::string(info.param.transfers == Transfers::direct ? "Direct" : "PixelBuffers") +
                                    (info.param.sideThread ? "WithSideThread" : "") +
                                    (info.param.lanes ? "InLanes" : "");
                         });

}  // namespace
