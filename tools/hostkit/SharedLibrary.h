// A shared library opened the way hosts open plug-ins (dlopen with RTLD_NOW |
// RTLD_LOCAL on Linux, LoadLibrary on Windows), its symbols looked up by name.
// The one loader of our hosts and tests.
#pragma once

#include <cstring>
#include <string>

namespace hostkit {

class SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary() { close(); }
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Opens `path` (closing what was open). On failure error() says
    // "cannot load PATH: reason", for the caller to put behind its own name.
    bool open(const std::string& path);
    void close();
    bool isOpen() const { return handle_ != nullptr; }
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }

    // The address of `name`, or null when the library does not export it.
    void* symbol(const char* name) const;
    // The same as a function pointer of type F, for the caller's signature.
    template <class F>
    bool function(const char* name, F& out) const {
        static_assert(sizeof(F) == sizeof(void*), "a function pointer the size of an object pointer");
        void* address = symbol(name);
        // Symbols come back as object pointers; a memcpy turns them into function pointers without a cast warning.
        std::memcpy(&out, &address, sizeof address);
        return address != nullptr;
    }

private:
    void* handle_ = nullptr;
    std::string path_;
    std::string error_;
};

}  // namespace hostkit
