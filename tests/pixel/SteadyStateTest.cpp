// Steady frames: once a look has drawn its first frame, further frames of the
// same look make no heap allocation and look up no uniform location. Built
// with the plug-in's own objects, so that global operator new can be replaced
// by a counting one and the GL entry-point table slot wrapped.
#include "dither/LookPrograms.h"
#include "fx/GlApi.h"
#include "host/FFGL.h"
#include "host/PlugMain.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

// Counted only while a measured frame runs; the GL driver's worker threads
// may allocate at any time, hence the atomics.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* countedAlloc(std::size_t n) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

// Every plain and nothrow form, so that whatever a library pairs (LLVM inside
// the GL driver uses both) comes from and goes back to malloc.
void* operator new(std::size_t n) { return countedAlloc(n); }
void* operator new[](std::size_t n) { return countedAlloc(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return countedAlloc(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using GetUniformLocation = decltype(fx::gl.glGetUniformLocation);
GetUniformLocation realGetUniformLocation = nullptr;
std::atomic<int> lookups{0};

GLint FX_APIENTRY countedGetUniformLocation(GLuint program, const GLchar* name) {
    lookups.fetch_add(1, std::memory_order_relaxed);
    return realGetUniformLocation(program, name);
}

constexpr int kW = 96, kH = 64;

class SteadyState : public testing::Test {
protected:
    void TearDown() override {
        effect.deinstantiate();
        if (realGetUniformLocation) fx::gl.glGetUniformLocation = realGetUniformLocation;
    }

    // Instantiation loads fx::gl, so the slot is wrapped afterwards.
    void createInstance() {
        ASSERT_TRUE(effect.instantiate()) << "SteadyState: instantiation failed";
        if (fx::gl.glGetUniformLocation != &countedGetUniformLocation) {
            realGetUniformLocation = fx::gl.glGetUniformLocation;
            fx::gl.glGetUniformLocation = &countedGetUniformLocation;
        }
    }

    void set(const char* name, float value) { ASSERT_TRUE(effect.set(name, value)) << name; }
    uint32_t frame() { return effect.frame(); }

    testsupport::EffectSession effect{hostkit::Plugin(ffgl::dispatch), testsupport::pictures::scrambled(kW, kH),
                                      GL_RGBA8};
};

TEST_F(SteadyState, NoAllocationAndNoUniformLookupOnceTheLookIsBuilt) {
    struct Look {
        const char* label;
        std::vector<std::pair<const char*, float>> values;
    };
    const Look looks[] = {
        {"default style", {}},
        {"Matrix Code", {{"Style", 12.0f}}},
        {"Melt Glitch, split, shimmer", {{"Style", 4.0f}, {"RGB Split", 0.4f}, {"Shimmer", 0.5f}}},
        {"Custom characters, melt, scanlines, transparent, mix",
         {{"Style", 17.0f},
          {"Mode", 6.0f},
          {"Melt", 0.6f},
          {"Scanlines", 0.4f},
          {"Transparent BG", 1.0f},
          {"Invert", 1.0f},
          {"Mix", 0.5f}}},
        {"Custom halftone, original colours, gap",
         {{"Style", 17.0f}, {"Mode", 5.0f}, {"Color Mode", 1.0f}, {"Pixel Gap", 0.5f}}},
    };
    for (const Look& look : looks) {
        SCOPED_TRACE(look.label);
        createInstance();
        ASSERT_TRUE(effect.ok());
        for (const auto& [name, value] : look.values) set(name, value);
        // The first frame builds targets, caches and code list; its lookups
        // also show that the wrapped slot is the one the plug-in calls. The
        // look's own build comes once the look has been held a few frames.
        lookups = 0;
        for (int f = 0; f < rezodi::LookPrograms::kHeldFrames; ++f) ASSERT_EQ(frame(), ffgl::kSuccess);
        EXPECT_GT(lookups.load(), 0) << "the uniform lookup wrapper saw nothing";

        uint32_t answers[4];
        lookups = 0;
        allocations = 0;
        counting = true;
        for (uint32_t& answer : answers) answer = frame();
        counting = false;
        for (uint32_t answer : answers) EXPECT_EQ(answer, ffgl::kSuccess);
        EXPECT_EQ(allocations.load(), 0) << "heap allocations in 4 steady frames";
        EXPECT_EQ(lookups.load(), 0) << "uniform lookups in 4 steady frames";
        EXPECT_EQ(hostkit::glErrors(), "");
        effect.deinstantiate();
    }
}

}  // namespace
