// The Linux twin of the Windows test host: the same smoke suite on
// TarvixRezodi.so in a headless EGL OpenGL 4.1 core context. It gives the
// reference pictures that the Windows DLL's pictures are compared with.
#include "tests/windows/SmokeSuite.h"
#include "tools/hostkit/EglContext.h"

#include <EGL/egl.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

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
    void* plugin = dlopen(options.pluginPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!plugin) {
        std::fprintf(stderr, "rezodi-smoke: FAIL cannot load %s: %s\n", options.pluginPath.c_str(), dlerror());
        return 1;
    }
    // dlsym hands back object pointers; memcpy turns them into function pointers.
    smoke::Exports exports;
    void* mainSym = dlsym(plugin, "plugMain");
    void* logSym = dlsym(plugin, "SetLogCallback");
    std::memcpy(&exports.plugMain, &mainSym, sizeof mainSym);
    std::memcpy(&exports.setLogCallback, &logSym, sizeof logSym);
    int failures = 0;
    if (!exports.plugMain || !exports.setLogCallback) {
        std::fprintf(stderr, "rezodi-smoke: FAIL %s does not export plugMain and SetLogCallback\n",
                     options.pluginPath.c_str());
        failures = 1;
    } else {
        failures = smoke::runSuite(exports, &lookupGl, options);
    }
    dlclose(plugin);
    context.destroy();
    return failures == 0 ? 0 : 1;
}
