// Loads an FFGL plug-in library the way a host does (SharedLibrary: dlopen
// on Linux, LoadLibrary on Windows) and offers its requests as a Plugin.
#pragma once

#include "tools/hostkit/Plugin.h"
#include "tools/hostkit/SharedLibrary.h"

#include <string>

namespace hostkit {

class PluginLibrary : public Plugin {
public:
    PluginLibrary() = default;
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // Loads the library and looks up both exports (on Linux with RTLD_NOW |
    // RTLD_LOCAL). On failure the object stays unloaded and error() says why
    // ("cannot load PATH: reason", "PATH does not export plugMain"), for the
    // caller to put behind its own name.
    bool load(const std::string& path);
    void unload();
    const std::string& error() const { return error_; }

protected:
    std::string error_;

private:
    SharedLibrary library_;
};

}  // namespace hostkit
