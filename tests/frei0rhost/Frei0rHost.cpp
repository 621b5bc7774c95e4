// rezodi-frei0r-host: a small frei0r host of our own, built for Linux and for
// Windows. It loads the filter the way frei0r hosts do (dlopen, or LoadLibrary
// and GetProcAddress: hostkit::SharedLibrary), renders a few looks on a test picture and writes every
// frame as a PNG. The Windows build runs tarvix_rezodi.dll under Wine; its
// pictures are compared with those of the Linux build on tarvix_rezodi.so.
//
//   rezodi-frei0r-host FILTER OUTPUT-DIR [--compare DIR]
//   rezodi-frei0r-host FILTER --bench WxH [--frames N]
//
// Like a threaded editor, every instance is constructed on the main thread
// and updated on another, and one case runs two instances at once.
#include "tools/frei0r/Frei0r.h"
#include "tools/hostkit/Image.h"
#include "tools/hostkit/SharedLibrary.h"
#include "tools/hostkit/TestPictures.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using hostkit::Image;
namespace pictures = hostkit::pictures;

// ---------------------------------------------------------------- the library

struct Filter : frei0r::EntryPoints {
    hostkit::SharedLibrary library;
    std::map<std::string, std::pair<int, int>> params;  // name -> (index, type)
};

bool load(const std::string& path, Filter& f) {
    if (!f.library.open(path)) {
        std::fprintf(stderr, "rezodi-frei0r-host: FAIL %s\n", f.library.error().c_str());
        return false;
    }
    if (const std::string missing =
            frei0r::resolveEntryPoints(f, [&f](const char* name) { return f.library.symbol(name); });
        !missing.empty()) {
        std::fprintf(stderr, "rezodi-frei0r-host: FAIL the filter does not export %s\n", missing.c_str());
        return false;
    }
    if (!f.init()) {
        std::fprintf(stderr, "rezodi-frei0r-host: FAIL f0r_init answered 0\n");
        return false;
    }
    frei0r::PluginInfo info{};
    f.getPluginInfo(&info);
    if (info.pluginType != frei0r::kPluginTypeFilter || info.colorModel != frei0r::kColorModelRgba8888) {
        std::fprintf(stderr, "rezodi-frei0r-host: FAIL %s is no RGBA8888 filter\n", info.name ? info.name : "?");
        return false;
    }
    for (int i = 0; i < info.numParams; ++i) {
        frei0r::ParamInfo p{};
        f.getParamInfo(&p, i);
        if (p.name) f.params[p.name] = {i, p.type};
    }
    return true;
}

void unload(Filter& f) {
    if (!f.library.isOpen()) return;
    if (f.deinit) f.deinit();
    f.library.close();
}

// ---------------------------------------------------------------- the looks

// A control by its host name: a double or bool in frei0r's 0..1, or a colour.
struct Setting {
    const char* name;
    double value;
    float rgb[3] = {0, 0, 0};
};

struct Look {
    const char* name;
    int width, height;
    bool alpha;  // the input has transparent and half-covered parts
    std::vector<Setting> settings;
    int frames;
};

// Option entry i of n is the value i / (n - 1).
constexpr double option(int i, int n) { return static_cast<double>(i) / (n - 1); }

// A still look, an animated one (glitch, melt and shimmer move with time) and
// a transparent one, at sizes an FFGL host never sends.
const std::vector<Look>& looks() {
    static const std::vector<Look> table = {
        {"still", 322, 242, false, {{"Style", option(5, 18)}, {"Resolution", 0.125}}, 2},
        {"animated",
         322,
         242,
         false,
         {{"Style", option(4, 18)}, {"Glitch", 1.0}, {"Shimmer", 0.5}, {"Resolution", 0.125}},
         5},
        {"custom",
         161,
         97,
         true,
         {{"Style", option(17, 18)},
          {"Mode", option(6, 10)},
          {"Transparent BG", 1.0},
          {"Color Top", 0, {1.0f, 0.8f, 0.0f}},
          {"Resolution", 0.0625}},
         1},
    };
    return table;
}

// The frame's time as MLT and GStreamer give it: seconds at 25 frames per second.
double frameTime(int n) { return n / 25.0; }

// The look's picture as frei0r frames hold it: RGBA bytes, rows top-down.
std::vector<uint32_t> inputFrame(const Look& look) {
    const Image picture = look.alpha ? pictures::rampsOn8BitValues(look.width, look.height, true)
                                     : pictures::rampsCheckerAndDisc(look.width, look.height);
    const std::vector<uint8_t> bytes = hostkit::toBytes(picture);
    std::vector<uint32_t> frame(static_cast<size_t>(look.width) * look.height);
    const size_t row = static_cast<size_t>(look.width) * 4;
    for (int y = 0; y < look.height; ++y)
        std::memcpy(reinterpret_cast<uint8_t*>(frame.data()) + y * row, bytes.data() + (look.height - 1 - y) * row,
                    row);
    return frame;
}

Image toImage(const std::vector<uint32_t>& frame, int width, int height) {
    std::vector<uint8_t> bottomUp(frame.size() * 4);
    const size_t row = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y)
        std::memcpy(bottomUp.data() + (height - 1 - y) * row, reinterpret_cast<const uint8_t*>(frame.data()) + y * row,
                    row);
    return hostkit::fromBytes(bottomUp.data(), width, height);
}

bool applySettings(const Filter& f, void* instance, const Look& look) {
    for (const Setting& s : look.settings) {
        const auto it = f.params.find(s.name);
        if (it == f.params.end()) {
            std::fprintf(stderr, "rezodi-frei0r-host: FAIL the filter has no parameter \"%s\"\n", s.name);
            return false;
        }
        if (it->second.second == frei0r::kParamColor) {
            frei0r::ParamColor colour{s.rgb[0], s.rgb[1], s.rgb[2]};
            f.setParamValue(instance, &colour, it->second.first);
        } else {
            double value = s.value;
            f.setParamValue(instance, &value, it->second.first);
        }
    }
    return true;
}

// Constructs an instance here and renders the look's frames on a thread of
// its own; an empty result on failure.
std::vector<Image> render(const Filter& f, const Look& look) {
    void* instance = f.construct(static_cast<unsigned>(look.width), static_cast<unsigned>(look.height));
    if (!instance) {
        std::fprintf(stderr, "rezodi-frei0r-host: FAIL f0r_construct(%d, %d) answered null\n", look.width,
                     look.height);
        return {};
    }
    std::vector<Image> frames;
    if (applySettings(f, instance, look)) {
        const std::vector<uint32_t> in = inputFrame(look);
        std::thread worker([&] {
            std::vector<uint32_t> out(in.size(), 0);
            for (int n = 0; n < look.frames; ++n) {
                f.update(instance, frameTime(n), in.data(), out.data());
                frames.push_back(toImage(out, look.width, look.height));
            }
        });
        worker.join();
    }
    f.destruct(instance);
    return frames;
}

std::string framePath(const std::string& dir, const std::string& look, int n) {
    return dir + "/" + look + "-" + std::to_string(n) + ".png";
}

// ---------------------------------------------------------------- the run

struct Tally {
    int passed = 0, failed = 0;
    void check(bool ok, const std::string& what, const std::string& detail = "") {
        ok ? ++passed : ++failed;
        if (!ok) std::fprintf(stderr, "rezodi-frei0r-host: FAIL %s %s\n", what.c_str(), detail.c_str());
    }
};

// Within one step of 8 bits, as two GL implementations may round.
const hostkit::Tolerance kOneStep = [] {
    hostkit::Tolerance t;
    t.perChannel = 1.0f / 255 + 1e-4f;
    t.asBytes = true;
    t.diffGain = 16.0f;
    return t;
}();

int runLooks(const Filter& f, const std::string& outputDir, const std::string& compareDir) {
    Tally tally;
    std::error_code error;
    std::filesystem::create_directories(outputDir, error);
    for (const Look& look : looks()) {
        const std::vector<Image> frames = render(f, look);
        tally.check(static_cast<int>(frames.size()) == look.frames, look.name, "rendered no frames");
        // A filter that cannot draw passes frames through: equal on both systems, and wrong.
        const Image input = toImage(inputFrame(look), look.width, look.height);
        for (size_t n = 0; n < frames.size(); ++n) {
            tally.check(hostkit::maxDifference(frames[n], input) > 0.25f, look.name,
                        "frame " + std::to_string(n) + " is the input picture: the effect drew nothing");
            const std::string path = framePath(outputDir, look.name, static_cast<int>(n));
            tally.check(hostkit::writePng(path, frames[n]), "cannot write", path);
            if (compareDir.empty()) continue;
            Image expected;
            const std::string refPath = framePath(compareDir, look.name, static_cast<int>(n));
            if (!hostkit::readPng(refPath, expected)) {
                tally.check(false, "cannot read", refPath);
                continue;
            }
            const hostkit::Comparison c = hostkit::compareImages(frames[n], expected, kOneStep, outputDir + "/diff",
                                                                 look.name + std::string("-") + std::to_string(n));
            tally.check(c.passed, look.name + std::string(" frame ") + std::to_string(n), c.describe());
        }
    }

    // Two instances updated at once on two threads draw what one draws alone.
    const Look& animated = looks()[1];
    std::vector<Image> a, b;
    std::thread first([&] { a = render(f, animated); });
    std::thread second([&] { b = render(f, animated); });
    first.join();
    second.join();
    const std::vector<Image> alone = render(f, animated);
    bool same = a.size() == alone.size() && b.size() == alone.size() && !alone.empty();
    for (size_t n = 0; same && n < alone.size(); ++n)
        same = hostkit::maxDifference(a[n], alone[n]) == 0.0f && hostkit::maxDifference(b[n], alone[n]) == 0.0f;
    tally.check(same, "two instances at once", "drew other frames than one alone");

    std::printf("rezodi-frei0r-host: %d passed, %d failed\n", tally.passed, tally.failed);
    return tally.failed == 0 ? 0 : 1;
}

// Time per f0r_update of "Melt Glitch" (its other controls at their
// defaults, as rezodi-bench's case of that style) at the given size: upload,
// effect, read-back and the hand-over to the filter's thread, as a host sees it.
int bench(const Filter& f, int width, int height, int frames) {
    const Look look{"bench", width, height, false, {{"Style", option(4, 18)}}, frames};
    void* instance = f.construct(static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!instance || !applySettings(f, instance, look)) return 1;
    const std::vector<uint32_t> in = inputFrame(look);
    std::vector<uint32_t> out(in.size());
    const int warmup = 10;
    std::vector<double> ms;
    for (int n = 0; n < warmup + frames; ++n) {
        const auto start = std::chrono::steady_clock::now();
        f.update(instance, frameTime(n), in.data(), out.data());
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        if (n >= warmup) ms.push_back(took.count());
    }
    f.destruct(instance);
    std::sort(ms.begin(), ms.end());
    std::printf("rezodi-frei0r-host: %dx%d \"Melt Glitch\" f0r_update median %.2f ms, p90 %.2f ms over %d frames\n",
                width, height, ms[ms.size() / 2], ms[ms.size() * 9 / 10], frames);
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: rezodi-frei0r-host FILTER OUTPUT-DIR [--compare DIR]\n"
                 "       rezodi-frei0r-host FILTER --bench WxH [--frames N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string library = argv[1];
    std::string outputDir, compareDir;
    int benchWidth = 0, benchHeight = 0, benchFrames = 100;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--compare" && i + 1 < argc) {
            compareDir = argv[++i];
        } else if (arg == "--bench" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &benchWidth, &benchHeight) != 2 || benchWidth < 1 || benchHeight < 1)
                return usage();
        } else if (arg == "--frames" && i + 1 < argc) {
            benchFrames = std::max(1, std::atoi(argv[++i]));
        } else if (outputDir.empty() && arg.rfind("--", 0) != 0) {
            outputDir = arg;
        } else {
            return usage();
        }
    }
    if (outputDir.empty() == (benchWidth == 0)) return usage();

    Filter filter;
    if (!load(library, filter)) return 1;
    const int exitCode = benchWidth ? bench(filter, benchWidth, benchHeight, benchFrames)
                                    : runLooks(filter, outputDir, compareDir);
    unload(filter);
    return exitCode;
}
