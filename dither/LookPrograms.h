// Builds of the main pass's shader made for one look each: mode, colour mode
// and the melt, scanline, shimmer and mix switches fixed as constants, so
// that a driver that runs both sides of every uniform branch (llvmpipe) does
// only that look's work. The general build draws the same pixels whenever a
// look's build is not ready.
//
// The builds live in one cache per GL context, shared by every instance that
// draws in it (programs are shared within a context's share group), and the
// last instance to leave deletes them. When they are made depends on the
// driver:
// - In the background (GL_KHR_parallel_shader_compile, and the general build
//   was seen compiling after its calls returned): a look's build is started
//   in the first frame that draws it, and the ready styles' looks are queued
//   after GL initialisation. A pending build is only asked whether it is
//   complete; its status and log are read once it is.
// - Inside the call (llvmpipe): a build stalls the frame that makes it, so a
//   look is built only once it has been drawn kHeldFrames frames in a row,
//   counting every instance of the context that draws it (four layers that
//   switch together hold a look in their first frame); a look passing by (a
//   knob sweep) draws with the general build.
// A build stays until the context's last instance leaves, or until kMaxBuilds
// builds exist and a new one needs the room of the least recently drawn.
#pragma once

#include "dither/LookVocabulary.h"
#include "fx/ShaderProgram.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rezodi {

// The switches that a look build fixes.
struct LookSwitches {
    int32_t mode = 0;
    int32_t colorMode = 0;
    bool melt = false;
    bool scan = false;
    bool shimmer = false;
    bool effectOnly = false;  // "Mix" at 1: the input is not blended back
};

// Every mode in every colour mode, each with the four switches on or off.
constexpr int32_t kLookKeys = kModeCount * kColorModeCount * 2 * 2 * 2 * 2;

// A number from 0 to kLookKeys - 1 per look; -1 for a mode or colour mode the
// shader does not have (the general build draws those).
int32_t lookKey(const LookSwitches& look);
LookSwitches lookSwitches(int32_t key);

// `general` with the look's switches defined right after its version line.
std::string lookSource(const char* general, const LookSwitches& look);

enum class Compiler { InCall, Background };

// GL_KHR_parallel_shader_compile or its ARB form is offered and the host has
// not set the compiler threads to 0 (which asks for compilation inside the
// call). Reads the thread count, never sets it: it belongs to the host.
bool parallelCompileOffered();

struct LookProgramStats {
    std::size_t ready = 0;
    std::size_t pending = 0;
    std::size_t queued = 0;
    std::size_t failed = 0;
    std::size_t users = 0;
};

class LookProgramCache;

// One instance's handle on its context's cache. Every call needs the context
// current.
class LookPrograms {
public:
    static constexpr int kHeldFrames = 3;         // in a row, all instances counted, before an in-call driver builds
    // Per context. A build takes about 1.3 MiB on llvmpipe (1.2 on zink) with
    // its compiled code, so the builds of a context stay under about 85 MiB.
    static constexpr std::size_t kMaxBuilds = 64;

    LookPrograms() = default;
    LookPrograms(const LookPrograms&) = delete;
    LookPrograms& operator=(const LookPrograms&) = delete;
    ~LookPrograms();

    // Joins the cache of the current context, or makes it with `compiler`
    // (an existing cache keeps the way its first instance found). Without a
    // current context the cache is this instance's own.
    bool attach(const char* generalSource, Compiler compiler);
    void detach();  // the last instance of the context deletes the builds
    bool attached() const { return cache != nullptr; }

    // Builds made ahead of their first frame; only where builds complete in
    // the background (compiler() says so), else ignored.
    void prepare(const std::vector<int32_t>& keys);

    // The build to draw this frame's look with, or null: the general build
    // draws. Also advances the context's pending and queued builds.
    fx::ShaderProgram* programFor(int32_t key);

    Compiler compiler() const;
    LookProgramStats stats() const;

private:
    LookProgramCache* cache = nullptr;
    int32_t lastKey = -1;
    int framesInRow = 0;
};

}  // namespace rezodi
