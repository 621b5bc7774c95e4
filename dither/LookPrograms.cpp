#include "dither/LookPrograms.h"

#include "dither/Resources.h"
#include "fx/GlApi.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace rezodi {

namespace glc = fx::glc;

int32_t lookKey(const LookSwitches& look) {
    if (look.mode < 0 || look.mode >= kModeCount || look.colorMode < 0 || look.colorMode >= kColorModeCount) return -1;
    int32_t key = look.mode * kColorModeCount + look.colorMode;
    for (const bool on : {look.melt, look.scan, look.shimmer, look.effectOnly}) key = key * 2 + (on ? 1 : 0);
    return key;
}

LookSwitches lookSwitches(int32_t key) {
    LookSwitches look;
    look.effectOnly = (key & 1) != 0;
    look.shimmer = (key & 2) != 0;
    look.scan = (key & 4) != 0;
    look.melt = (key & 8) != 0;
    key >>= 4;
    look.colorMode = key % kColorModeCount;
    look.mode = key / kColorModeCount;
    return look;
}

namespace {

// What every stand-in fixes: all but the mode (the mode here is a placeholder).
constexpr LookSwitches kStandInSwitches{kBayer4x4, kStylePalette, false, false, false, true};

// The switches after the mode: colour mode, melt, scanlines, shimmer and mix.
std::string switchesBesideTheMode(const LookSwitches& look) {
    return switchDefine(kColorModeSwitch, look.colorMode) + switchDefine(kMeltSwitch, look.melt) +
           switchDefine(kScanSwitch, look.scan) + switchDefine(kShimmerSwitch, look.shimmer) +
           switchDefine(kEffectOnlySwitch, look.effectOnly);
}

}  // namespace

std::string lookSource(const char* general, const LookSwitches& look) {
    return afterVersionLine(general, switchDefine(kModeSwitch, look.mode) + switchesBesideTheMode(look));
}

std::string standInSource(const char* general, int32_t family) {
    return afterVersionLine(general, switchDefine(kFamilySwitch, family) + switchesBesideTheMode(kStandInSwitches));
}

bool standInDraws(const LookSwitches& look) {
    LookSwitches fixed = look;
    fixed.mode = kStandInSwitches.mode;
    return lookKey(fixed) == lookKey(kStandInSwitches);
}

std::string programSource(Program program, int32_t which) {
    switch (program) {
    case Program::Cell: return withVocabulary(resources::cellFragment());
    case Program::Melt: return withVocabulary(resources::meltFragment());
    case Program::Copy: return withVocabulary(resources::copyFragment());
    case Program::General: return withVocabulary(resources::mainFragment());
    case Program::StandIn: return standInSource(programSource(Program::General).c_str(), which);
    case Program::Look: return lookSource(programSource(Program::General).c_str(), lookSwitches(which));
    }
    return {};
}

BaseSources effectSources() {
    return {programSource(Program::Cell), programSource(Program::Melt), programSource(Program::Copy),
            programSource(Program::General)};
}

bool parallelCompileOffered() {
    GLint count = 0;
    fx::gl.glGetIntegerv(glc::NUM_EXTENSIONS, &count);
    bool offered = false;
    for (GLint i = 0; i < count && !offered; ++i) {
        const auto* name = reinterpret_cast<const char*>(fx::gl.glGetStringi(glc::EXTENSIONS, static_cast<GLuint>(i)));
        offered = name && (std::strcmp(name, "GL_KHR_parallel_shader_compile") == 0 ||
                           std::strcmp(name, "GL_ARB_parallel_shader_compile") == 0);
    }
    if (!offered) return false;
    GLint threads = 0;
    fx::gl.glGetIntegerv(glc::MAX_SHADER_COMPILER_THREADS_KHR, &threads);
    return threads != 0;
}

// The builds of one context. Used only while that context is current, so by
// one thread at a time; the table of caches itself is guarded.
class LookProgramCache {
public:
    explicit LookProgramCache(void* context) : context(context) {
        queue.reserve(kLookKeys);
        pending.reserve(kLookKeys);
    }

    // The programs every instance draws with. The stand-ins are started
    // after the general build; one that fails leaves the general build to
    // draw its family.
    bool build(const BaseSources& sources, std::optional<Compiler> forced) {
        source = sources.main;
        if (!cell.build(sources.cell.c_str(), "dither_cell")) return false;
        if (!melt.build(sources.melt.c_str(), "dither_melt")) return false;
        if (!copy.build(sources.copy.c_str(), "dither_copy")) return false;
        // Whether this driver compiles in the background shows in the
        // general build: still incomplete when its calls have returned.
        const bool offered = !forced && parallelCompileOffered();
        if (!general.start(source.c_str(), "dither_main")) return false;
        compiler = forced ? *forced : offered && !general.complete() ? Compiler::Background : Compiler::InCall;
        if (!general.finish()) return false;
        // Inside the call a stand-in's compile would stall: each is built
        // in a frame of its own later (takeColdStandIn), so that GL
        // initialisation costs no more than the four base programs.
        if (compiler == Compiler::Background)
            for (Entry& e : standIns) startStandIn(e);
        return true;
    }

    fx::ShaderProgram& standInFor(int32_t key) {
        if (key < 0 || key >= kLookKeys) return general;
        const LookSwitches look = lookSwitches(key);
        if (!standInDraws(look)) return general;
        const auto family = static_cast<std::size_t>(familyOf(look.mode));
        Entry& e = standIns[family];
        if (e.state == State::Pending && e.program.complete()) finishStandIn(e);
        if (e.state != State::Ready) return general;
        standInDrawn[family] = true;
        return e.program;
    }

    // Inside the call, a stand-in the driver has not compiled yet, built now
    // if need be. Only in a steady frame, and kWarmSpacing frames of every
    // instance after the context's last stall, so that a new layer's stalls
    // never come in a row: its first frame builds its look, each later stall
    // is one stand-in's. The general build is left to the first look that
    // needs it: it would stall a steady frame twice as long.
    fx::ShaderProgram* takeColdStandIn() {
        if (compiler != Compiler::InCall || !steadyFrame || clock - lastStall < kWarmSpacing * users) return nullptr;
        for (std::size_t f = 0; f < standIns.size(); ++f) {
            Entry& e = standIns[f];
            if (standInDrawn[f] || e.state == State::Failed) continue;
            lastStall = clock;
            startStandIn(e);
            if (e.state != State::Ready) return nullptr;  // reported by the builder; the general build draws its family
            standInDrawn[f] = true;
            return &e.program;
        }
        return nullptr;
    }

    void prepare(int32_t key) {
        Entry& e = entries[static_cast<std::size_t>(key)];
        if (e.state != State::Empty) return;
        e.state = State::Queued;
        queue.push_back(key);
    }

    // Frames in a row that the context's instances have drawn a look with,
    // each instance counting up to kHeldFrames: four layers switching to a
    // look together hold it in their first frame, one layer in its third.
    void countHeld(int32_t key, int delta) {
        if (key >= 0 && key < kLookKeys) heldFrames[static_cast<std::size_t>(key)] += delta;
    }
    bool held(int32_t key) const {
        return key >= 0 && key < kLookKeys && heldFrames[static_cast<std::size_t>(key)] >= LookPrograms::kHeldFrames;
    }

    fx::ShaderProgram* draw(int32_t key, bool wanted, bool instanceHeld) {
        ++clock;
        poll();
        fx::ShaderProgram* program = choose(key, wanted);
        steadyFrame = program && instanceHeld && lastStall != clock;
        if (compiler == Compiler::Background) startQueued();
        return program;
    }

    void destroy() {
        for (Entry& e : entries) {
            e.program.destroy();
            e.state = State::Empty;
        }
        for (Entry& e : standIns) {
            e.program.destroy();
            e.state = State::Empty;
        }
        cell.destroy();
        melt.destroy();
        copy.destroy();
        general.destroy();
        queue.clear();
        pending.clear();
    }

    LookProgramStats stats() const {
        LookProgramStats s;
        for (const Entry& e : entries) {
            s.ready += e.state == State::Ready;
            s.pending += e.state == State::Pending;
            s.queued += e.state == State::Queued;
            s.failed += e.state == State::Failed;
        }
        for (const Entry& e : standIns) s.standIns += e.state == State::Ready;
        s.users = users;
        s.warmUps = s.queued + s.pending;
        if (compiler == Compiler::InCall)
            for (std::size_t f = 0; f < standIns.size(); ++f)
                s.warmUps += !standInDrawn[f] && standIns[f].state != State::Failed;
        return s;
    }

    void* const context;
    Compiler compiler = Compiler::InCall;
    std::size_t users = 0;
    fx::ShaderProgram cell{resources::commonLibrary()};
    fx::ShaderProgram melt{resources::commonLibrary()};
    fx::ShaderProgram copy{resources::commonLibrary()};
    fx::ShaderProgram general{resources::commonLibrary()};

private:
    static constexpr std::size_t kMaxPending = 4;     // prepared builds in the driver's hands at once
    static constexpr std::size_t kStartsPerCall = 2;  // prepared builds started by one frame
    static constexpr uint64_t kWarmSpacing = 8;       // frames per instance from a stall inside the call to a warm-up

    enum class State : uint8_t { Empty, Queued, Pending, Ready, Failed };
    struct Entry {
        fx::ShaderProgram program{resources::commonLibrary()};
        State state = State::Empty;
        uint64_t lastDrawn = 0;
    };

    // Starts a stand-in not built yet (and finishes it where the driver
    // compiles inside the call).
    void startStandIn(Entry& e) {
        if (e.state != State::Empty) return;
        const auto family = static_cast<int32_t>(&e - standIns.data());
        e.state = e.program.start(standInSource(source.c_str(), family).c_str(), "dither_main") ? State::Pending
                                                                                             : State::Failed;
        if (compiler == Compiler::InCall) finishStandIn(e);
    }

    // Reads a started stand-in's outcome (waiting for it where the driver
    // compiles inside the call, where it is complete anyway).
    static void finishStandIn(Entry& e) {
        if (e.state == State::Pending) e.state = e.program.finish() ? State::Ready : State::Failed;
    }

    fx::ShaderProgram* choose(int32_t key, bool wanted) {
        if (key < 0 || key >= kLookKeys) return nullptr;
        Entry& e = entries[static_cast<std::size_t>(key)];
        switch (e.state) {
        case State::Ready:
            e.lastDrawn = clock;
            return &e.program;
        case State::Pending:
        case State::Failed:
            return nullptr;
        case State::Empty:
        case State::Queued:
            break;
        }
        if (compiler == Compiler::Background) {
            // Wanted now: started at once, ahead of the looks prepared in
            // advance, whatever is pending.
            if (e.state == State::Queued) {
                queue.erase(std::find(queue.begin(), queue.end(), key));
                e.state = State::Empty;
            }
            if (makeRoom()) start(key);
            return nullptr;
        }
        if (!wanted || !makeRoom()) return nullptr;
        lastStall = clock;  // whatever the build's outcome
        const bool built = e.program.build(lookSource(source.c_str(), lookSwitches(key)).c_str(), "dither_main");
        if (!built) {
            e.state = State::Failed;  // reported by the builder; not tried again
            return nullptr;
        }
        e.state = State::Ready;
        e.lastDrawn = clock;
        return &e.program;
    }

    // Asks each pending build whether it is complete; only then its outcome.
    void poll() {
        for (std::size_t i = 0; i < pending.size();) {
            Entry& e = entries[static_cast<std::size_t>(pending[i])];
            if (!e.program.complete()) {
                ++i;
                continue;
            }
            if (e.program.finish()) {
                e.state = State::Ready;
                e.lastDrawn = clock;
            } else {
                e.state = State::Failed;
            }
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }

    void start(int32_t key) {
        Entry& e = entries[static_cast<std::size_t>(key)];
        if (!e.program.start(lookSource(source.c_str(), lookSwitches(key)).c_str(), "dither_main")) {
            e.state = State::Failed;
            return;
        }
        e.state = State::Pending;
        pending.push_back(key);
    }

    void startQueued() {
        for (std::size_t started = 0; started < kStartsPerCall && pending.size() < kMaxPending && !queue.empty();
             ++started) {
            if (!makeRoom()) return;
            const int32_t key = queue.front();
            queue.erase(queue.begin());
            start(key);
        }
    }

    // Below kMaxBuilds, or the least recently drawn build is deleted. A
    // build drawn by this very call is never chosen; pending ones wait.
    bool makeRoom() {
        std::size_t builds = 0;  // ready and pending
        Entry* oldest = nullptr;
        for (Entry& e : entries) {
            builds += e.state == State::Ready || e.state == State::Pending;
            if (e.state == State::Ready && e.lastDrawn < clock && (!oldest || e.lastDrawn < oldest->lastDrawn))
                oldest = &e;
        }
        if (builds < LookPrograms::kMaxBuilds) return true;
        if (!oldest) return false;
        oldest->program.destroy();
        oldest->state = State::Empty;
        return true;
    }

    std::string source;
    std::array<Entry, kLookKeys> entries;
    std::array<Entry, kFamilyCount> standIns;
    std::array<bool, kFamilyCount> standInDrawn{};  // compiled by the driver at a draw
    bool steadyFrame = false;  // the latest draw(): a held look's own build, nothing built
    uint64_t lastStall = 0;    // the clock of the latest frame that built or warmed a program inside the call
    std::array<int32_t, kLookKeys> heldFrames{};
    std::vector<int32_t> queue;    // keys waiting to start, the most wanted first
    std::vector<int32_t> pending;  // keys started and not yet complete
    uint64_t clock = 0;            // frames drawn by all instances of the context
};

namespace {

// The caches shared by context. A plain array: it allocates nothing and needs
// no destructor, so a library unloaded with instances alive leaves nothing
// behind it (a program cannot be deleted without its context anyway). A
// context beyond the last slot gets caches of its own instances.
constexpr std::size_t kSharedContexts = 64;
std::mutex cachesMutex;
std::array<LookProgramCache*, kSharedContexts> sharedCaches{};

}  // namespace

LookPrograms::~LookPrograms() { assert(cache == nullptr && "LookPrograms released without detach()"); }

bool LookPrograms::attach(const BaseSources& sources, std::optional<Compiler> compiler) {
    detach();
    void* context = fx::gl.currentContext ? fx::gl.currentContext() : nullptr;
    // The table is held while the first instance builds, so that a second
    // one of the same context never finds half-built programs.
    std::unique_lock<std::mutex> lock(cachesMutex, std::defer_lock);
    LookProgramCache** freeSlot = nullptr;
    if (context) {
        lock.lock();
        for (LookProgramCache*& c : sharedCaches) {
            if (c && c->context == context) {
                cache = c;
                ++c->users;
                return true;
            }
            if (!c && !freeSlot) freeSlot = &c;
        }
    }
    auto made = std::make_unique<LookProgramCache>(freeSlot ? context : nullptr);
    if (!made->build(sources, compiler)) {
        made->destroy();
        return false;
    }
    cache = made.release();
    cache->users = 1;
    if (freeSlot) *freeSlot = cache;
    return true;
}

fx::ShaderProgram& LookPrograms::cell() {
    assert(cache);
    return cache->cell;
}

fx::ShaderProgram& LookPrograms::melt() {
    assert(cache);
    return cache->melt;
}

fx::ShaderProgram& LookPrograms::copy() {
    assert(cache);
    return cache->copy;
}

fx::ShaderProgram& LookPrograms::general() {
    assert(cache);
    return cache->general;
}

fx::ShaderProgram& LookPrograms::standIn(int32_t key) {
    assert(cache);
    return cache->standInFor(key);
}

fx::ShaderProgram* LookPrograms::takeColdStandIn() { return cache ? cache->takeColdStandIn() : nullptr; }

void LookPrograms::detach() {
    if (!cache) return;
    cache->countHeld(lastKey, -framesInRow);
    lastKey = -1;
    framesInRow = 0;
    LookProgramCache* leaving = cache;
    cache = nullptr;
    {
        const std::lock_guard<std::mutex> lock(cachesMutex);
        if (--leaving->users > 0) return;
        for (LookProgramCache*& c : sharedCaches)
            if (c == leaving) c = nullptr;
    }
    leaving->destroy();
    delete leaving;
}

void LookPrograms::prepare(const std::vector<int32_t>& keys) {
    if (!cache || cache->compiler != Compiler::Background) return;
    for (const int32_t key : keys)
        if (key >= 0 && key < kLookKeys) cache->prepare(key);
}

fx::ShaderProgram* LookPrograms::programFor(int32_t key, bool chosen) {
    if (!cache) return nullptr;
    if (key != lastKey) {
        cache->countHeld(lastKey, -framesInRow);
        lastKey = key;
        framesInRow = 0;
    }
    if (framesInRow < kHeldFrames) {
        ++framesInRow;
        cache->countHeld(key, 1);
    }
    return cache->draw(key, chosen || cache->held(key), framesInRow >= kHeldFrames);
}

Compiler LookPrograms::compiler() const { return cache ? cache->compiler : Compiler::InCall; }

LookProgramStats LookPrograms::stats() const { return cache ? cache->stats() : LookProgramStats{}; }

}  // namespace rezodi
