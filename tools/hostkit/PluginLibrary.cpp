/*
 * Opens the plug-in library, takes its two exported functions and closes it again. load() either
 * sets both function pointers or leaves the object empty with a reason in error_. unload() may run
 * repeatedly, as it does when a derived destructor calls it before this one.
 */
#include "tools/hostkit/PluginLibrary.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstring>

namespace hostkit {

namespace {

#ifdef _WIN32
void* openLibrary(const std::string& path) { return reinterpret_cast<void*>(LoadLibraryA(path.c_str())); }
void* findSymbol(void* library, const char* name) {
    // GetProcAddress hands back a generic FARPROC; the caller gives it its FFGL signature.
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void closeLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }
std::string lastLoadError() { return "Windows error " + std::to_string(GetLastError()); }
#else
// RTLD_NOW makes an unresolved function fail here rather than at a later call, and RTLD_LOCAL
// keeps the plug-in's symbols from libraries loaded after it.
void* openLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* findSymbol(void* library, const char* name) { return dlsym(library, name); }
void closeLibrary(void* library) { dlclose(library); }
std::string lastLoadError() {
    // dlerror() clears its message when read, so it is called once and the result kept.
    const char* why = dlerror();
    return why ? why : "unknown error";
}
#endif

}  // namespace

PluginLibrary::~PluginLibrary() { unload(); }

bool PluginLibrary::load(const std::string& path) {
    unload();
    handle_ = openLibrary(path);
    if (!handle_) {
        error_ = "cannot load " + path + ": " + lastLoadError();
        return false;
    }
    // Symbols come back as object pointers; a memcpy turns them into function pointers without a cast warning.
    void* mainSym = findSymbol(handle_, "plugMain");
    void* logSym = findSymbol(handle_, "SetLogCallback");
    if (!mainSym || !logSym) {
        error_ = path + " does not export " + (mainSym ? "SetLogCallback" : "plugMain");
        unload();
        return false;
    }
    std::memcpy(&plugMain_, &mainSym, sizeof mainSym);
    std::memcpy(&setLogCallback_, &logSym, sizeof logSym);
    error_.clear();
    return true;
}

void PluginLibrary::unload() {
    // Cleared so that a later call() answers kFail instead of jumping into code no longer mapped.
    plugMain_ = nullptr;
    setLogCallback_ = nullptr;
    if (handle_) closeLibrary(handle_);
    handle_ = nullptr;
}

}  // namespace hostkit
