/*
 * Swaps the slots of fx::gl for trampolines that count a call and pass it on. The same two macro
 * lists build the slot numbers, the names and the wrapping, so the three stay in step. install()
 * comes after the table is loaded; startCounting() and stopCounting() then bracket the frames to
 * count.
 */
#include "bench/GlCallCounter.h"

#include "fx/GlApi.h"

#include <array>

namespace bench::glcalls {

namespace {

enum Slot : int {
#define BENCH_SLOT_ENUM(ret, name, args) slot_##name,
    FX_GL_LOADED_FUNCTIONS(BENCH_SLOT_ENUM) FX_GL_LINKED_FUNCTIONS(BENCH_SLOT_ENUM)
#undef BENCH_SLOT_ENUM
        kSlotCount
};

const char* const kSlotNames[kSlotCount] = {
#define BENCH_SLOT_NAME(ret, name, args) #name,
    FX_GL_LOADED_FUNCTIONS(BENCH_SLOT_NAME) FX_GL_LINKED_FUNCTIONS(BENCH_SLOT_NAME)
#undef BENCH_SLOT_NAME
};

fx::GlFunctions real;  // the driver's entry points, called by the trampolines
std::array<long, kSlotCount> calls{};
bool counting = false;
bool wrapped = false;

// Member and Index are template arguments because a GL entry point has no room for extra data;
// this way each slot gets a function of its own.
template <auto Member, int Index, typename R, typename... A>
R FX_APIENTRY counted(A... args) {
    if (counting) ++calls[Index];
    return (real.*Member)(args...);
}

// The slot's own type gives the return and argument types of its trampoline.
template <auto Member, int Index, typename R, typename... A>
void wrap(R(FX_APIENTRY*& slot)(A...)) {
    slot = &counted<Member, Index, R, A...>;
}

}  // namespace

void install() {
    // A second pass would copy the trampolines into real, and each would then call itself without
    // end.
    if (wrapped) return;
    real = fx::gl;
#define BENCH_WRAP(ret, name, args) wrap<&fx::GlFunctions::name, slot_##name>(fx::gl.name);
    FX_GL_LOADED_FUNCTIONS(BENCH_WRAP)
    FX_GL_LINKED_FUNCTIONS(BENCH_WRAP)
#undef BENCH_WRAP
    wrapped = true;
}

bool installed() { return wrapped; }

void startCounting() {
    calls.fill(0);
    counting = true;
}

GlCallTally stopCounting() {
    counting = false;
    GlCallTally tally;
    for (int i = 0; i < kSlotCount; ++i) {
        const long n = calls[static_cast<std::size_t>(i)];
        tally.total += n;
        if (n > 0) tally.byFunction.emplace_back(kSlotNames[i], n);
    }
    // Lookups are part of total as well: 3 draws and 2 lookups give a total of 5 and 2 here.
    tally.uniformLookups = calls[slot_glGetUniformLocation];
    return tally;
}

}  // namespace bench::glcalls
