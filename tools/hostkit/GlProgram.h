// The host-side program builder: one vertex and one fragment stage of GLSL
// compiled and linked through hostkit::gl, for our hosts' own passes (the
// renderer's colour conversions, the driver probes). The plug-in builds its
// programs with its own builder; nothing here is shared with it.
#pragma once

#include "tools/hostkit/GlEntryPoints.h"

#include <string>

namespace hostkit {

// The linked program, or 0 with `error` set to "cannot compile WHAT: log" or
// "cannot link WHAT: log" (the driver's full info log). The stages are
// detached and deleted either way; on failure nothing is left behind. Needs a
// current context; no binding changes.
GLuint buildProgram(const char* vertexSource, const char* fragmentSource, const char* what, std::string& error);

// Deletes the program (0 is ignored) and zeroes the name.
void deleteProgram(GLuint& program);

}  // namespace hostkit
