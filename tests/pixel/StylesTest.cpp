// Every built-in style on a photograph, and the GL state a host gets back.
#include "tests/pixel/PixelSupport.h"

#include <algorithm>
#include <functional>

namespace pixeltest {

using hostkit::gl;

namespace {

// Callers check this for a negative result before casting it to uint32_t, where -1 would turn into
// a huge index.
int styleIndex() { return testsupport::plugin().findParameter("Style"); }

TEST(Styles, AllRenderAPhotograph) {
    const Image photo = hostkit::premultiplied(pictures::samplePhoto(std::string(REZODI_SOURCE_DIR) + "/assets", 320, 240));
    EffectSession s(photo, 320, 240);
    ASSERT_TRUE(s.ok());
    ASSERT_GE(styleIndex(), 0);
    const uint32_t count = testsupport::plugin().optionCount(static_cast<uint32_t>(styleIndex()), s.handle());
    // Pins the number of styles: adding or removing one fails here, before the loop, until the
    // number is changed. The loop then sets each style by its index, 0 to 17.
    ASSERT_EQ(count, 18u);
    for (uint32_t style = 0; style < count; ++style) {
        SCOPED_TRACE(testsupport::plugin().optionLabel(static_cast<uint32_t>(styleIndex()), style, s.handle()));
        ASSERT_TRUE(s.set("Style", static_cast<float>(style)));
        const Image out = s.render(2);
        EXPECT_EQ(hostkit::glErrors(), "");
        // Has to come before the range checks: every comparison with a NaN is false, so a NaN
        // pixel would count as in range.
        ASSERT_TRUE(allFinite(out));
        // Premultiplied and in range: 0 <= colour <= alpha <= 1.
        int outside = 0;
        float lowest = 1.0f, highest = 0.0f;
        for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
            const float a = out.rgba[i + 3];
            // Only the upper bounds have a tolerance; a value even slightly below 0 counts as bad.
            bool bad = a < 0.0f || a > 1.0f + kExact;
            for (int c = 0; c < 3; ++c) {
                const float v = out.rgba[i + static_cast<std::size_t>(c)];
                // The limit is the pixel's own alpha: at alpha 0.5 a colour of 0.6 is out of
                // range, though it is below 1.
                bad = bad || v < 0.0f || v > a + kExact;
                lowest = std::min(lowest, v);
                highest = std::max(highest, v);
            }
            // Adds one per pixel, however many of its channels are out of range.
            outside += bad;
        }
        EXPECT_EQ(outside, 0);
        EXPECT_GT(highest - lowest, 0.2f) << "a flat picture";
    }
}

// The host's state before a frame (its framebuffer, an odd viewport, unit 0
// active, nothing bound, blending off) is what it finds after the frame.
TEST(GlContract, HostStateIsBackAfterEveryFrame) {
    struct Case {
        const char* label;
        std::function<void(EffectSession&)> setup;
    };
    const Case cases[] = {
        {"default style", [](EffectSession&) {}},
        {"melt pass", [](EffectSession& s) { EXPECT_TRUE(s.setOption("Style", "Melt Glitch")); }},
        {"characters, melt, split and scanlines",
         [](EffectSession& s) {
             useCustom(s, "Characters", 4);
             EXPECT_TRUE(s.set("Melt", 0.5f));
             EXPECT_TRUE(s.set("RGB Split", 0.5f));
             EXPECT_TRUE(s.set("Scanlines", 0.5f));
             EXPECT_TRUE(s.set("Shimmer", 0.5f));
             EXPECT_TRUE(s.set("Mix", 0.7f));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new session per case, so settings made by one setup don't carry over to the next.
        EffectSession s(hostkit::premultiplied(pictures::photoStandIn(64, 48)));
        ASSERT_TRUE(s.ok());
        c.setup(s);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, s.output().fbo);
        gl.glViewport(3, 5, 40, 30);
        gl.glActiveTexture(GL_TEXTURE0);
        // Taken after the setup and the calls above, so that only what a frame changes shows up as
        // a difference.
        const hostkit::GlStateSnapshot before = hostkit::capture(8);
        for (int frame = 0; frame < 2; ++frame) {
            EXPECT_EQ(s.frame(), ffgl::kSuccess);
            // Both frames are compared with the one snapshot, so a change left by the first also
            // shows in the second.
            EXPECT_EQ(hostkit::diff(before, hostkit::capture(8)), "") << "frame " << frame;
        }
        EXPECT_EQ(hostkit::glErrors(), "");
        // The session ends with this pass of the loop, so its framebuffer is unbound first.
        gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
}

}  // namespace
}  // namespace pixeltest
