/*
 * Picks the plug-in file and ties its loaded, initialised state to an object's lifetime. The
 * constructor loads, then initialises, and initialised_ records that both worked. The destructor
 * undoes the two in reverse, since unload() clears the entry point that deinitialise() calls
 * through.
 */
#include "tools/hostkit/LoadedPlugin.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace hostkit {

#ifdef _WIN32
const char* const kPluginFileName = "TarvixRezodi.dll";
#else
const char* const kPluginFileName = "TarvixRezodi.so";
#endif

namespace {

std::filesystem::path executableFolder() {
    std::error_code ec;
#ifdef _WIN32
    char buffer[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    // A result of MAX_PATH means the path was cut short, so its folder could be wrong.
    if (n == 0 || n >= MAX_PATH) return {};
    return std::filesystem::path(buffer).parent_path();
#else
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : self.parent_path();
#endif
}

}  // namespace

std::string findPlugin(const std::string& chosen) {
    // Returned without checking that it exists, so a wrong choice fails on loading instead of
    // falling back to another library.
    if (!chosen.empty()) return chosen;
    if (const char* env = std::getenv("REZODI_PLUGIN"); env && *env) return env;
    const std::filesystem::path folder = executableFolder();
    std::error_code ec;
    if (!folder.empty() && std::filesystem::is_regular_file(folder / kPluginFileName, ec))
        return (folder / kPluginFileName).string();
#ifdef REZODI_BUILD_TREE_PLUGIN
    return REZODI_BUILD_TREE_PLUGIN;
#else
    return kPluginFileName;
#endif
}

LoadedPlugin::LoadedPlugin(const std::string& path) : path_(path) {
    if (!load(path)) return;
    if (initialise() != ffgl::kSuccess) {
        error_ = "the plug-in " + path + " failed to initialise";
        return;
    }
    initialised_ = true;
}

LoadedPlugin::~LoadedPlugin() {
    if (initialised_) deinitialise();
    unload();
}

}  // namespace hostkit
