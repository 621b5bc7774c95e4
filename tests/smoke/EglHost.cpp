// The Linux twin of the Windows test host: the same smoke suite on
// TarvixRezodi.so in a headless EGL OpenGL 4.1 core context. It gives the
// reference pictures that the Windows DLL's pictures are compared with.
#include "tests/smoke/SmokeSuite.h"
#include "tools/hostkit/EglContext.h"

#include <EGL/egl.h>

#include <cstdio>

namespace {

void* lookupGl(const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }

}  // namespace

int main(int argc, char** argv) {
    smoke::Options options;
    if (!smoke::parseArguments(argc, argv, options)) return 2;

    hostkit::EglContext context;
    if (!context.create()) {
        std::fprintf(stderr, "rezodi-smoke: FAIL %s\n", context.error().c_str());
        return 1;
    }
    const int exitCode = smoke::runOnLibrary(&lookupGl, options);
    context.destroy();
    return exitCode;
}
