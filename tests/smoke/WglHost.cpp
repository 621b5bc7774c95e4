// The Windows test host: loads TarvixRezodi.dll the way an FFGL host on
// Windows does (LoadLibraryA, GetProcAddress), in a WGL OpenGL 4.1
// core-profile context of a hidden window, and runs the smoke suite.
#include "tests/smoke/SmokeSuite.h"
#include "tools/hostkit/SharedLibrary.h"
#include "tools/hostkit/WglContext.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

hostkit::SharedLibrary openglLibrary;

// Like the plug-in's own loader: WGL first (newer than 1.1), then the
// opengl32 exports (1.1). Some drivers answer 1, 2, 3 or -1 for unknown names.
void* lookupGl(const char* name) {
    void* p = reinterpret_cast<void*>(wglGetProcAddress(name));
    const auto v = reinterpret_cast<std::uintptr_t>(p);
    if (v > 3 && v != ~std::uintptr_t(0)) return p;
    return openglLibrary.symbol(name);
}

// A crash in the plug-in must end the run with a message, not start Wine's
// debugger and its crash dialog, which would wait forever on a headless server.
LONG WINAPI reportCrash(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    HMODULE module = nullptr;
    char moduleName[MAX_PATH] = "?";
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(record->ExceptionAddress), &module))
        GetModuleFileNameA(module, moduleName, sizeof moduleName);
    std::fprintf(stderr, "rezodi-smoke: FAIL exception 0x%08lX at %p in %s\n",
                 static_cast<unsigned long>(record->ExceptionCode), record->ExceptionAddress, moduleName);
    std::fflush(stderr);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int main(int argc, char** argv) {
    smoke::Options options;
    if (!smoke::parseArguments(argc, argv, options)) return 2;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(&reportCrash);

    hostkit::WglContext context;
    std::string error;
    if (!context.create(error)) {
        std::fprintf(stderr, "rezodi-smoke: FAIL %s\n", error.c_str());
        return 1;
    }
    openglLibrary.open("opengl32.dll");

    // The plug-in comes through LoadLibraryA and GetProcAddress (hostkit::PluginLibrary).
    const int exitCode = smoke::runOnLibrary(&lookupGl, options);
    context.destroy();
    openglLibrary.close();
    return exitCode;
}
