/*
 * Opens the frei0r filter as a shared library, resolves its functions into the object's inherited
 * pointers and forwards a test's calls to them. A successful load() has to come before any call
 * that goes through those pointers, and the pointers are usable only until unload(). Parameters
 * are set by name, which is turned into an index by asking the filter itself each time. The free
 * functions convert pictures to frames and back, compare frames byte by byte and count the
 * process's threads.
 */
#include "tests/frei0r/Frei0rHost.h"
#include "tests/support/TestSupport.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace frei0rtest {

namespace {

// Workaround "lsan-unloaded-driver": the filter ends its EGL display with its
// last instance, which unloads the GL driver, and the libraries it brought in
// go with it when it is unloaded. LeakSanitizer then finds the driver's own
// blocks at exit with no module to name (so no suppression matches). In the
// sanitizer build every library but the filter stays loaded once it was
// (checked after every frame, while the driver is loaded).
void keepLibrariesButTheFilter() {
#ifdef REZODI_TEST_ASAN
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            // The main program is listed with an empty name and is skipped. RTLD_NOLOAD loads
            // nothing new; it only lets RTLD_NODELETE be set on a library that is already there,
            // so the returned handle is not needed.
            if (info->dlpi_name && info->dlpi_name[0] && filterPath() != info->dlpi_name)
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            // Zero lets the iteration go on to the next library; any other value would end it.
            return 0;
        },
        nullptr);
#endif
}

}  // namespace

std::string filterPath() { return REZODI_FREI0R_PATH; }

bool Frei0rLibrary::load(const std::string& path) {
    unload();
    if (!library_.open(path)) {
        error_ = library_.error();
        return false;
    }
    const std::string missing =
        frei0r::resolveEntryPoints(*this, [this](const char* name) { return library_.symbol(name); });
    if (!missing.empty()) {
        // unload() leaves error_ alone, so the message outlives the closing of the library.
        error_ = path + " lacks " + missing;
        unload();
        return false;
    }
    error_.clear();
    return true;
}

void Frei0rLibrary::unload() { library_.close(); }

void Frei0rLibrary::update(frei0r::Instance instance, double time, const uint32_t* in, uint32_t* out) const {
    // The qualified name reaches the inherited function pointer; a bare update() would call this
    // method again without end.
    EntryPoints::update(instance, time, in, out);
    keepLibrariesButTheFilter();
}

void Frei0rLibrary::update2(frei0r::Instance instance, double time, const uint32_t* in1, const uint32_t* in2,
                            const uint32_t* in3, uint32_t* out) const {
    EntryPoints::update2(instance, time, in1, in2, in3, out);
    keepLibrariesButTheFilter();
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

// A name the filter lacks is passed on as index -1, with no check here.
void Frei0rLibrary::setDouble(frei0r::Instance instance, const std::string& name, double value) const {
    setParamValue(instance, &value, param(name));
}

// Only the order of rows is reversed, not the bytes of a pixel: at height 50, frame row 0 comes
// from picture row 49. The input must hold width * height * 4 bytes.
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
    // 256 is more than two bytes can differ (255), so frames of unequal size fail any tolerance.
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
    // Skips the "." and ".." entries, which are not threads.
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count;
}

int settledThreadCount(int expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int count = threadCount();
    while (count != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        count = threadCount();
    }
    // After the deadline this is the last count seen, which may differ from the expected one, so
    // the caller still has to compare.
    return count;
}

}  // namespace frei0rtest
