#include "tests/frei0r/Frei0rHost.h"

#include <dlfcn.h>
#include <dirent.h>

#include <cstdlib>
#include <cstring>

namespace frei0rtest {

std::string filterPath() { return REZODI_FREI0R_PATH; }

bool Frei0rLibrary::load(const std::string& path) {
    unload();
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* reason = dlerror();
        error_ = "cannot load " + path + ": " + (reason ? reason : "?");
        return false;
    }
    bool complete = true;
    const auto find = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(handle_, name));
        if (!slot) {
            error_ += std::string(error_.empty() ? "" : ", ") + name;
            complete = false;
        }
    };
    find(init, "f0r_init");
    find(deinit, "f0r_deinit");
    find(getPluginInfo, "f0r_get_plugin_info");
    find(getParamInfo, "f0r_get_param_info");
    find(construct, "f0r_construct");
    find(destruct, "f0r_destruct");
    find(setParamValue, "f0r_set_param_value");
    find(getParamValue, "f0r_get_param_value");
    find(update, "f0r_update");
    find(update2, "f0r_update2");
    if (!complete) {
        error_ = path + " lacks " + error_;
        unload();
        return false;
    }
    return true;
}

void Frei0rLibrary::unload() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
}

int Frei0rLibrary::param(const std::string& name) const {
    frei0r::PluginInfo info{};
    getPluginInfo(&info);
    for (int i = 0; i < info.numParams; ++i) {
        frei0r::ParamInfo p{};
        getParamInfo(&p, i);
        if (p.name && name == p.name) return i;
    }
    return -1;
}

void Frei0rLibrary::setDouble(frei0r::Instance instance, const std::string& name, double value) const {
    setParamValue(instance, &value, param(name));
}

Frame toFrame(const std::vector<uint8_t>& bottomUpRgba, int width, int height) {
    Frame frame(static_cast<size_t>(width) * height);
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y)
        std::memcpy(reinterpret_cast<uint8_t*>(frame.data()) + static_cast<size_t>(y) * rowBytes,
                    bottomUpRgba.data() + static_cast<size_t>(height - 1 - y) * rowBytes, rowBytes);
    return frame;
}

std::vector<uint8_t> fromFrame(const Frame& frame, int width, int height) {
    std::vector<uint8_t> rgba(frame.size() * 4);
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y)
        std::memcpy(rgba.data() + static_cast<size_t>(height - 1 - y) * rowBytes,
                    reinterpret_cast<const uint8_t*>(frame.data()) + static_cast<size_t>(y) * rowBytes, rowBytes);
    return rgba;
}

int maxByteDifference(const Frame& a, const Frame& b) {
    if (a.size() != b.size()) return 256;
    const auto* pa = reinterpret_cast<const uint8_t*>(a.data());
    const auto* pb = reinterpret_cast<const uint8_t*>(b.data());
    int worst = 0;
    for (size_t i = 0; i < a.size() * 4; ++i) worst = std::max(worst, std::abs(pa[i] - pb[i]));
    return worst;
}

int threadCount() {
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count;
}

}  // namespace frei0rtest
