/*
 * Counts GL objects by replacing create and delete entries of fx::gl with wrappers that record the
 * names and forward to the saved originals. install() has to run before the calls that are to be
 * counted, since only calls made through the patched table are seen. The books are process-wide
 * and are never reset, so the query functions report totals since installation.
 */
#include "tests/glcheck/GlLedger.h"

#include "fx/GlApi.h"
#include "host/PlugMain.h"

#include <array>
#include <set>

namespace glledger {

namespace {

// A name leaves live when it is deleted, while created only grows, so a difference between them
// shows how many were released.
struct Book {
    std::set<GLuint> live;
    std::size_t created = 0;
};
std::array<Book, kKinds> books;
std::size_t foreign = 0;
// The table as it was before patching. The wrappers must forward through this copy, because
// calling fx::gl would lead back into themselves.
fx::GlFunctions original;
bool installed = false;

Book& book(Kind kind) { return books[static_cast<std::size_t>(kind)]; }

void born(Kind kind, GLsizei n, const GLuint* names) {
    for (GLsizei i = 0; i < n; ++i)
        if (names[i] != 0) {
            book(kind).live.insert(names[i]);
            ++book(kind).created;
        }
}

void died(Kind kind, GLsizei n, const GLuint* names) {
    for (GLsizei i = 0; i < n; ++i) {
        if (names[i] == 0) continue;  // deleting name 0 does nothing in GL
        // Erasing a name that is not in the set returns 0, so a second delete of the same name
        // also counts as foreign.
        if (book(kind).live.erase(names[i]) == 0) ++foreign;
    }
}

using GenSlot = void(FX_APIENTRY* fx::GlFunctions::*)(GLsizei, GLuint*);
using DeleteSlot = void(FX_APIENTRY* fx::GlFunctions::*)(GLsizei, const GLuint*);

// The create and delete slots of the kinds made n names at a time.
template <Kind kind, GenSlot slot>
void FX_APIENTRY genWrapped(GLsizei n, GLuint* names) {
    (original.*slot)(n, names);
    // Recorded after the call, because the driver fills in the names during it.
    born(kind, n, names);
}
template <Kind kind, DeleteSlot slot>
void FX_APIENTRY deleteWrapped(GLsizei n, const GLuint* names) {
    died(kind, n, names);
    (original.*slot)(n, names);
}
// Points the pair of slots of one kind at the wrappers above.
template <Kind kind, GenSlot genSlot, DeleteSlot deleteSlot>
void wrap() {
    // A GL slot is a plain function pointer with no room for extra data, so kind and slot are
    // template arguments and every pair gets its own wrapper.
    fx::gl.*genSlot = &genWrapped<kind, genSlot>;
    fx::gl.*deleteSlot = &deleteWrapped<kind, deleteSlot>;
}

GLuint FX_APIENTRY createProgram() {
    const GLuint name = original.glCreateProgram();
    // A failed creation returns 0, which born() skips.
    born(Kind::Program, 1, &name);
    return name;
}
void FX_APIENTRY deleteProgram(GLuint name) {
    died(Kind::Program, 1, &name);
    original.glDeleteProgram(name);
}
GLuint FX_APIENTRY createShader(GLenum stage) {
    const GLuint name = original.glCreateShader(stage);
    born(Kind::Shader, 1, &name);
    return name;
}
void FX_APIENTRY deleteShader(GLuint name) {
    // The name leaves the book at this call, even if GL keeps an attached shader alive until it is
    // detached.
    died(Kind::Shader, 1, &name);
    original.glDeleteShader(name);
}

// Turns install()'s bool into the loader's convention, where 0 means success. Once installed, it
// returns 0 without reloading, so the wrappers stay in place.
int wrappedLoader() { return install() ? 0 : 1; }

}  // namespace

bool install() {
    if (installed) return true;
    if (fx::loadGlFunctions() != 0) return false;
    // The copy must be taken after loading and before the first wrap, or it would hold empty or
    // wrapped slots.
    original = fx::gl;
    using F = fx::GlFunctions;
    wrap<Kind::Texture, &F::glGenTextures, &F::glDeleteTextures>();
    wrap<Kind::Framebuffer, &F::glGenFramebuffers, &F::glDeleteFramebuffers>();
    wrap<Kind::VertexArray, &F::glGenVertexArrays, &F::glDeleteVertexArrays>();
    wrap<Kind::Buffer, &F::glGenBuffers, &F::glDeleteBuffers>();
    fx::gl.glCreateProgram = &createProgram;
    fx::gl.glDeleteProgram = &deleteProgram;
    fx::gl.glCreateShader = &createShader;
    fx::gl.glDeleteShader = &deleteShader;
    ffgl::setGlLoaderForTesting(&wrappedLoader);
    installed = true;
    return true;
}

std::size_t live(Kind kind) { return book(kind).live.size(); }
std::size_t created(Kind kind) { return book(kind).created; }
std::size_t foreignDeletes() { return foreign; }

bool balanced() {
    for (const Book& b : books)
        if (!b.live.empty()) return false;
    // The foreign count never goes down, so one such delete keeps this false for the rest of the
    // process.
    return foreign == 0;
}

std::string text() {
    // Indexed by the numeric value of Kind, so the order must match the enum.
    static const char* const names[kKinds] = {"programs", "shaders", "textures", "framebuffers", "vertex arrays",
                                              "buffers"};
    std::string out;
    for (int k = 0; k < kKinds; ++k) {
        const Book& b = books[static_cast<std::size_t>(k)];
        out += std::string(names[k]) + " " + std::to_string(b.live.size()) + "/" + std::to_string(b.created) + ", ";
    }
    return out + "foreign deletes " + std::to_string(foreign) + " (live/created)";
}

}  // namespace glledger
