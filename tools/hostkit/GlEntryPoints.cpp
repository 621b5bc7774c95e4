// The system's prototypes, here only, for the linked table.
#if !defined(_WIN32) && !defined(GL_GLEXT_PROTOTYPES)
#define GL_GLEXT_PROTOTYPES
#endif
#include <GL/glcorearb.h>

#include "tools/hostkit/GlEntryPoints.h"

namespace hostkit {

namespace {

// Takes the address of every listed function, so the linker resolves the names. On Windows the
// slots stay null until loadGl() succeeds.
constexpr GlEntryPoints linkedTable() {
    GlEntryPoints table;
#ifndef _WIN32
#define HOSTKIT_GL_LINK(type, name) table.name = &::name;
    HOSTKIT_GL_FUNCTIONS(HOSTKIT_GL_LINK)
#undef HOSTKIT_GL_LINK
#endif
    return table;
}

}  // namespace

GlEntryPoints gl = linkedTable();

// Fills a local table and copies it only when complete. The search goes on after a miss, but the
// first missing name is the one kept.
bool loadGl(GlLookup lookup, const char*& missing) {
    missing = nullptr;
    GlEntryPoints table;
#define HOSTKIT_GL_LOAD(type, name)                          \
    table.name = reinterpret_cast<type>(lookup(#name));      \
    if (!table.name && !missing) missing = #name;
    HOSTKIT_GL_FUNCTIONS(HOSTKIT_GL_LOAD)
#undef HOSTKIT_GL_LOAD
    if (missing) return false;
    gl = table;
    return true;
}

}  // namespace hostkit
