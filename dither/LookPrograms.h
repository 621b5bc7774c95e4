// The programs of the effect, shared by every instance drawing in one GL
// context (programs are shared within a context's share group): the cell and
// melt passes, the copy drawn while "Mix" is 0, the general build of the main
// pass, a stand-in build of the main pass per family of looks, and builds of
// the main pass made for one look each: mode, colour mode and the melt,
// scanline, shimmer and mix switches fixed as constants, so that a driver
// that runs both sides of every uniform branch (llvmpipe) does only that
// look's work. The first instance of a context builds them, the last one to
// leave deletes them; a second instance compiles nothing.
//
// While a look's own build is not there, its family's stand-in draws the same
// pixels (modes of one family only, in the style's palette, without melt,
// scanlines or shimmer and with "Mix" at 1, the mode from its uniform); the
// general build draws the other looks and is the last resort. The
// stand-ins are started after GL initialisation where builds complete in the
// background; inside the call each is built, and drawn once for the driver's
// compile, in a steady frame of its own (takeColdStandIn). When look builds
// are made depends on the driver:
// - In the background (GL_KHR_parallel_shader_compile, and the general build
//   was seen compiling after its calls returned): a look's build is started
//   in the first frame that draws it, and the ready styles' looks are queued
//   after GL initialisation. A pending build is only asked whether it is
//   complete; its status and log are read once it is.
// - Inside the call (llvmpipe): a build stalls the frame that makes it, so a
//   look is built in the frame it is deliberately chosen in (the caller says
//   so: a Style picked after the one before was held, and an instance's
//   first look, a layer added), or once it has been
//   drawn kHeldFrames frames in a row, counting every instance of the context
//   that draws it (four layers that switch together hold a look in their
//   first frame); a look passing by (a knob sweep) draws with its stand-in.
// A build stays until the context's last instance leaves, or until kMaxBuilds
// builds exist and a new one needs the room of the least recently drawn.
#pragma once

#include "dither/LookVocabulary.h"
#include "fx/ShaderProgram.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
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
// `general` made into the stand-in of one family of looks (LookFamily), for
// the looks standInDraws() accepts. A stand-in reads the mode from its
// uniform and so does every mode's work of its family; fixing the other
// switches keeps it within about 1.3 times a look's own build on llvmpipe
// (1.5 to 1.8 times with them read from their uniforms).
std::string standInSource(const char* general, int32_t family);
// The look is one that its family's stand-in draws: the style's palette,
// no melt, scanlines or shimmer, and "Mix" at 1. The general build draws
// the others.
bool standInDraws(const LookSwitches& look);

// The programs of the effect: the cell and melt passes, the copy of the
// input, the general build of the main pass, a family's stand-in and a look's
// build.
enum class Program { Cell, Melt, Copy, General, StandIn, Look };
// How the effect assembles a program's fragment text (the vocabulary defined,
// the common library not yet pasted: the programs paste
// resources::commonLibrary()). `which` is the family of a stand-in and the key
// of a look build.
std::string programSource(Program program, int32_t which = 0);

// The sources of the programs every instance shares, the vocabulary defined.
struct BaseSources {
    std::string cell;
    std::string melt;
    std::string copy;
    std::string main;
};
BaseSources effectSources();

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
    std::size_t standIns = 0;  // stand-ins ready
    std::size_t users = 0;
    // Work the context leaves to later frames: prepared looks not started or
    // not complete yet, and inside the call the stand-ins not warmed yet.
    // Until it is done, a frame of a held look may still build or warm one.
    std::size_t warmUps = 0;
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
    // Cell, melt, copy, the general build and a stand-in per family, per context.
    static constexpr std::size_t kBasePrograms = 4 + kFamilyCount;

    LookPrograms() = default;
    LookPrograms(const LookPrograms&) = delete;
    LookPrograms& operator=(const LookPrograms&) = delete;
    ~LookPrograms();

    // Joins the programs of the current context, or builds them from
    // `sources`: false when the cell, melt or general build fails (reported
    // by the builder). The way builds are made is found from the general
    // build unless `compiler` is given; an existing cache keeps the way its
    // first instance found. Without a current context the programs are this
    // instance's own.
    bool attach(const BaseSources& sources, std::optional<Compiler> compiler = std::nullopt);
    void detach();  // the last instance of the context deletes the programs
    bool attached() const { return cache != nullptr; }

    // The shared programs; only while attached.
    fx::ShaderProgram& cell();
    fx::ShaderProgram& melt();
    fx::ShaderProgram& copy();
    fx::ShaderProgram& general();

    // Builds made ahead of their first frame; only where builds complete in
    // the background (compiler() says so), else ignored.
    void prepare(const std::vector<int32_t>& keys);

    // The build to draw this frame's look with, or null: standIn() draws.
    // `chosen`: the look was picked on purpose this frame, so a driver that
    // compiles inside the call builds it at once. Also advances the
    // context's pending and queued builds.
    fx::ShaderProgram* programFor(int32_t key, bool chosen = false);
    // The look's family stand-in where it is ready and draws the look
    // (standInDraws()); else the general build.
    fx::ShaderProgram& standIn(int32_t key);
    // The driver compiles a program's code at its first draw, and inside the
    // call that stalls the frame. After this frame's programFor(), a stand-in
    // never drawn yet, for the caller to draw once on a pixel it draws over,
    // so that a later knob sweep finds it compiled; null in most frames. One
    // per steady frame, kept apart from the context's other stalls, each
    // handed out once per context; never where builds complete in the
    // background.
    fx::ShaderProgram* takeColdStandIn();

    Compiler compiler() const;
    LookProgramStats stats() const;

private:
    LookProgramCache* cache = nullptr;
    int32_t lastKey = -1;
    int framesInRow = 0;
};

}  // namespace rezodi
