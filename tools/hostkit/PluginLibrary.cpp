/*
 * Fills the two function pointers that Plugin calls through from a library opened by path, and
 * clears them when it is closed.
 */
#include "tools/hostkit/PluginLibrary.h"

namespace hostkit {

PluginLibrary::~PluginLibrary() { unload(); }

bool PluginLibrary::load(const std::string& path) {
    unload();
    if (!library_.open(path)) {
        error_ = library_.error();
        return false;
    }
    // Both lookups run before either is judged; with both exports absent, the message names
    // plugMain.
    const bool hasMain = library_.function("plugMain", plugMain_);
    const bool hasLog = library_.function("SetLogCallback", setLogCallback_);
    if (!hasMain || !hasLog) {
        error_ = path + " does not export " + (hasMain ? "SetLogCallback" : "plugMain");
        unload();
        return false;
    }
    error_.clear();
    return true;
}

void PluginLibrary::unload() {
    plugMain_ = nullptr;
    setLogCallback_ = nullptr;
    library_.close();
}

}  // namespace hostkit
