// A frame whose grid targets cannot be made is not drawn: the host is told
// that the frame failed, the log says so once, and a later frame that can
// make them draws what an instance that never failed draws. The failing
// allocation is played through the plug-in's GL table: framebuffers report
// themselves incomplete while `refuse` is set.
#include "fx/FxPlugin.h"
#include "fx/GlApi.h"
#include "host/PlugMain.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using hostkit::gl;

constexpr int kW = 64, kH = 48;

using CheckFramebufferStatus = decltype(fx::gl.glCheckFramebufferStatus);
CheckFramebufferStatus realCheckFramebufferStatus = nullptr;
bool refuse = false;

GLenum FX_APIENTRY refusingCheckFramebufferStatus(GLenum target) {
    return refuse ? GL_FRAMEBUFFER_UNSUPPORTED : realCheckFramebufferStatus(target);
}

double clockNow = 0.0;
double testClock() { return clockNow; }

using Settings = std::vector<std::pair<const char*, float>>;

class FrameFailure : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(failing.instantiate());
        ASSERT_TRUE(reference.instantiate());
        if (fx::gl.glCheckFramebufferStatus != &refusingCheckFramebufferStatus) {
            realCheckFramebufferStatus = fx::gl.glCheckFramebufferStatus;
            fx::gl.glCheckFramebufferStatus = &refusingCheckFramebufferStatus;
        }
        fx::setClockForTesting(&testClock);
    }
    void TearDown() override {
        refuse = false;
        failing.deinstantiate();
        reference.deinstantiate();
        fx::setClockForTesting(nullptr);
        if (realCheckFramebufferStatus) fx::gl.glCheckFramebufferStatus = realCheckFramebufferStatus;
    }

    // Both instances see the same instants, the failing frames' included.
    uint32_t frame(testsupport::EffectSession& effect, double at) {
        clockNow = at;
        return effect.frame();
    }

    testsupport::EffectSession failing{hostkit::Plugin(ffgl::dispatch), testsupport::pictures::scrambled(kW, kH),
                                       GL_RGBA32F};
    testsupport::EffectSession reference{hostkit::Plugin(ffgl::dispatch), testsupport::pictures::scrambled(kW, kH),
                                         GL_RGBA32F};
};

TEST_F(FrameFailure, FailsWhileTheTargetsCannotBeMadeAndRecoversOnceTheyCan) {
    struct Case {
        const char* what;
        Settings before;  // drawn first, allocations working
        Settings failing;  // set, then frames whose allocations fail
    };
    const Case cases[] = {
        {"the first frame", {}, {{"Style", 17.0f}}},
        {"a new grid size", {{"Style", 17.0f}}, {{"Resolution", 40.0f}}},
        {"the melt target, the cell target standing", {{"Style", 17.0f}}, {{"Melt", 0.6f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(failing.instantiate());
        ASSERT_TRUE(reference.instantiate());
        double now = 0.0;
        for (testsupport::EffectSession* effect : {&failing, &reference})
            for (const auto& [name, value] : c.before) ASSERT_TRUE(effect->set(name, value)) << name;
        if (!c.before.empty()) {
            now += 1.0 / 30.0;
            ASSERT_EQ(frame(failing, now), ffgl::kSuccess);
            ASSERT_EQ(frame(reference, now), ffgl::kSuccess);
        }
        for (testsupport::EffectSession* effect : {&failing, &reference})
            for (const auto& [name, value] : c.failing) ASSERT_TRUE(effect->set(name, value)) << name;

        gl.glBindFramebuffer(GL_FRAMEBUFFER, failing.output().fbo);  // as the host has it
        const hostkit::GlStateSnapshot before = hostkit::capture(4);
        testing::internal::CaptureStderr();
        refuse = true;
        std::vector<double> failed;
        for (int f = 0; f < 3; ++f) {
            failed.push_back(now += 1.0 / 30.0);
            EXPECT_EQ(frame(failing, now), ffgl::kFail) << "frame " << f;
        }
        refuse = false;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(hostkit::diff(before, hostkit::capture(4)), "") << "the host's state comes back from a failed frame";
        const std::string message = "[Tarvix] render target";
        const std::size_t at = log.find(message);
        EXPECT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.find(message, at + 1), std::string::npos) << "said once: " << log;

        // The reference instance drew those instants; both draw the next one.
        for (const double t : failed) ASSERT_EQ(frame(reference, t), ffgl::kSuccess);
        now += 1.0 / 30.0;
        ASSERT_EQ(frame(failing, now), ffgl::kSuccess);
        ASSERT_EQ(frame(reference, now), ffgl::kSuccess);
        EXPECT_TRUE(failing.read().rgba == reference.read().rgba) << "the recovered frame differs";
        EXPECT_EQ(hostkit::glErrors(), "");
    }
}

}  // namespace
