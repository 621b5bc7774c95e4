/*
 * Opens a shared library, looks up its symbols and closes it, through four small helpers that
 * exist once per platform with the same signatures. An object holds one library at a time, so
 * open() closes the previous one first.
 */
#include "tools/hostkit/SharedLibrary.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace hostkit {

namespace {

#ifdef _WIN32
void* openLibrary(const std::string& path) { return reinterpret_cast<void*>(LoadLibraryA(path.c_str())); }
void* findSymbol(void* library, const char* name) {
    // GetProcAddress hands back a generic FARPROC; the caller gives it its own signature.
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void closeLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }
std::string lastLoadError() { return "Windows error " + std::to_string(GetLastError()); }
#else
// RTLD_NOW resolves undefined functions at load, so an absent one fails here and not at its first
// call.
void* openLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* findSymbol(void* library, const char* name) { return dlsym(library, name); }
void closeLibrary(void* library) { dlclose(library); }
std::string lastLoadError() {
    // dlerror() clears the message it returns, so it is called once and the result kept.
    const char* why = dlerror();
    return why ? why : "unknown error";
}
#endif

}  // namespace

bool SharedLibrary::open(const std::string& path) {
    close();
    path_ = path;
    handle_ = openLibrary(path);
    if (!handle_) {
        error_ = "cannot load " + path + ": " + lastLoadError();
        return false;
    }
    error_.clear();
    return true;
}

void SharedLibrary::close() {
    if (handle_) closeLibrary(handle_);
    handle_ = nullptr;
}

void* SharedLibrary::symbol(const char* name) const { return handle_ ? findSymbol(handle_, name) : nullptr; }

}  // namespace hostkit
