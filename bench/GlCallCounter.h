// Counts the GL calls of the effect's code linked into the benchmark: every
// slot of its entry-point table fx::gl is wrapped by a counting trampoline.
// The copy loaded from the shipped library cannot be watched this way, so the
// benchmark runs the same cases a few frames through this copy as well.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace bench {

struct GlCallTally {
    long total = 0;
    long uniformLookups = 0;                                  // glGetUniformLocation
    std::vector<std::pair<std::string, long>> byFunction;  // non-zero slots, table order
};

namespace glcalls {

// Wraps fx::gl once per process; the table must already be loaded (the first
// instantiation through plugMain does that).
void install();
bool installed();
void startCounting();
GlCallTally stopCounting();

}  // namespace glcalls
}  // namespace bench
