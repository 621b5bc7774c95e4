// A ledger of the GL objects the plug-in creates and deletes, kept by
// wrapping the create and delete slots of its GL table fx::gl. Only a build
// that links the plug-in's code (rezodi_core) can install it. Shared by the
// soak suites and the plugMain fuzzer; no test framework needed.
#pragma once

#include <cstddef>
#include <string>

namespace glledger {

enum class Kind { Program, Shader, Texture, Framebuffer, VertexArray, Buffer };
constexpr int kKinds = 6;

// Loads fx::gl (a context must be current) and wraps it, once per process.
// Also points the dispatch's one-time GL loader at the wrapped table, so
// that instantiation can never replace it. False when loading failed.
bool install();

// Objects of a kind the plug-in created and has not deleted yet.
std::size_t live(Kind kind);
std::size_t created(Kind kind);
// Deletions of names the plug-in never created: someone else's object.
std::size_t foreignDeletes();
// Nothing live and nothing foreign deleted.
bool balanced();
// "programs 0/12, shaders 0/24, ..." (live/created), for messages.
std::string text();

}  // namespace glledger
