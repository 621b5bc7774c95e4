// The GL contract between a host and the plug-in, checked by a host that
// plays it strictly: before every request the host puts its own, deliberately
// unusual state in place (its program, vertex array, array buffer, textures
// on every unit, unit 5 active, odd blend equation and factors, its
// framebuffer and viewport) and afterwards compares. A request that draws nothing must
// leave all of it unchanged; a frame that was drawn may reset exactly what
// the frame loop resets (blending off/add/one-zero, the 2D bindings of units
// 0 up to the highest it used, unit 0 active, program, vertex array and
// array buffer 0, the host framebuffer bound) and must give the viewport back.
//
// Used by the soak and multi-instance suites and by the plugMain fuzzer; it
// needs only hostkit's GL functions.
#pragma once

#include "tools/hostkit/GlUtil.h"

#include <string>

namespace glcontract {

// Texture units the host fills and checks. The plug-in's passes use 0..3.
constexpr int kUnits = 8;
constexpr int kPluginUnits = 4;

// The host's own objects, created on first use in the current context.
struct HostObjects {
    GLuint program = 0;
    GLuint vertexArray = 0;
    GLuint arrayBuffer = 0;
    GLuint textures[kUnits] = {};
};
const HostObjects& hostObjects();
// Deletes them; the next hostObjects() makes new ones.
void releaseHostObjects();

// Puts the host's state in place with `framebuffer` bound and the viewport
// (x, y, width, height). The blend equation and factors are always odd ones;
// blending itself stays off unless asked for, since the passes rely on the
// host's default (off) to replace their targets' contents: with it on a
// frame must still hand the contract state back, but its pixels mean nothing.
void applyHostState(GLuint framebuffer, int x, int y, int width, int height, bool blendOn = false);

hostkit::GlStateSnapshot capture();

// "" when `after` is what the contract allows, else one line per fault.
// `drawn`: the request was a frame that succeeded. `unitsUsed`: how many
// units from 0 such a frame must have unbound; -1 accepts any count up to
// kPluginUnits (a frame whose output was empty binds none).
std::string check(const hostkit::GlStateSnapshot& before, const hostkit::GlStateSnapshot& after, bool drawn,
                  GLuint hostFramebuffer, int unitsUsed = kPluginUnits);

}  // namespace glcontract
