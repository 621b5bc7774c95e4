// Steady frames: once a look has drawn its first frame and the context's
// warm-ups are done, further frames of the same look make no heap allocation
// and look up no uniform location. Built with the plug-in's own objects, so
// that global operator new can be replaced by a counting one and the GL
// entry-point table slot wrapped.
#include "dither/LookPrograms.h"
#include "fx/GlApi.h"
#include "host/FFGL.h"
#include "host/PlugMain.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

// Counted only while a measured frame runs, and only on the thread that
// makes the calls: the GL driver's worker threads (zink optimises a
// program's pipeline on one after its first draws) may allocate at any time,
// hence the atomics.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
thread_local bool callingThread = false;

void* countedAlloc(std::size_t n) {
    if (callingThread && counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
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

// A second handle on the context's look programs, to read how much of the
// work the context leaves to later frames is still to come. It counts as a
// user, which only spaces the warm-ups further apart.
struct ContextWatch {
    rezodi::LookPrograms programs;
    ~ContextWatch() { programs.detach(); }
};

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
    callingThread = true;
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
        // look's own build is drawn by the time it has been held a few frames
        // (where the driver compiles in the background, once complete).
        lookups = 0;
        for (int f = 0; f < rezodi::LookPrograms::kHeldFrames; ++f) ASSERT_EQ(frame(), ffgl::kSuccess);
        EXPECT_GT(lookups.load(), 0) << "the uniform lookup wrapper saw nothing";
        // A new context then builds in held frames what it left for later:
        // the prepared looks where the driver compiles in the background, the
        // stand-ins one by one inside the call. Steady is once that is over;
        // the deadline only stops a context whose warm-ups never end.
        ContextWatch context;
        ASSERT_TRUE(context.programs.attach(rezodi::effectSources()));
        ASSERT_EQ(context.programs.stats().users, 2u) << "the watch does not share the instance's programs";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (context.programs.stats().warmUps > 0 && std::chrono::steady_clock::now() < deadline)
            ASSERT_EQ(frame(), ffgl::kSuccess);
        ASSERT_EQ(context.programs.stats().warmUps, 0u) << "the context's warm-ups did not end";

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
        context.programs.detach();
        effect.deinstantiate();
    }
}

}  // namespace
