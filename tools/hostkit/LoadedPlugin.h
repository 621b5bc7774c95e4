// The plug-in library as every host of ours finds and holds it: one rule for
// which file to load, and a library that is loaded and initialised while the
// object lives.
#pragma once

#include "tools/hostkit/PluginLibrary.h"

#include <string>

namespace hostkit {

// The library's file name on this system.
extern const char* const kPluginFileName;

// Which library a host loads: `chosen` (a host's own option) when given, else
// $REZODI_PLUGIN when set and not empty, else kPluginFileName beside the
// running executable when it is there, else the one the build tree made.
std::string findPlugin(const std::string& chosen = "");

// Loads the library at `path` and initialises it on creation; deinitialises
// and unloads it on destruction. Instances of it must be gone by then.
class LoadedPlugin : public PluginLibrary {
public:
    explicit LoadedPlugin(const std::string& path);
    ~LoadedPlugin();
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    // Loaded and initialised; else error() says which failed and why
    // (loaded() tells the two apart).
    bool ok() const { return initialised_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool initialised_ = false;
};

}  // namespace hostkit
