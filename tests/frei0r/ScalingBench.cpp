// How the filter's instances scale with threads: N instances drawing F frames
// each, first one instance after another on one thread, then all at once on
// a thread each, the two alternated round by round. Prints the wall times,
// their medians and spreads and the speed-up; judges nothing.
//
//   rezodi-frei0r-scaling [--instances N] [--frames F] [--rounds R] [--size WxH] [--filter FILE]
//
// Run it with LP_NUM_THREADS set to hold llvmpipe to a few threads a context,
// so that the instances, not one driver's pool, fill the cores.
#include "tests/frei0r/Frei0rHost.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using frei0rtest::Frei0rLibrary;

namespace {

bool parseInt(const char* text, int& value) {
    const char* end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, value);
    return ec == std::errc() && ptr == end && value > 0;
}

bool parseSize(const char* text, int& width, int& height) {
    const char* x = std::strchr(text, 'x');
    if (!x) return false;
    const std::string w(text, x);
    return parseInt(w.c_str(), width) && parseInt(x + 1, height);
}

// Frames of one instance; the time steps by 1/25 s from `first`.
void drawFrames(const Frei0rLibrary& lib, frei0r::Instance instance, int frames, int first,
                const std::vector<uint32_t>& in, std::vector<uint32_t>& out) {
    for (int n = 0; n < frames; ++n) lib.update(instance, (first + n) / 25.0, in.data(), out.data());
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int instances = 8, frames = 30, rounds = 5, width = 1280, height = 720;
    std::string filter = frei0rtest::filterPath();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        bool good = hasValue;
        if (arg == "--instances" && hasValue) good = parseInt(argv[++i], instances);
        else if (arg == "--frames" && hasValue) good = parseInt(argv[++i], frames);
        else if (arg == "--rounds" && hasValue) good = parseInt(argv[++i], rounds);
        else if (arg == "--size" && hasValue) good = parseSize(argv[++i], width, height);
        else if (arg == "--filter" && hasValue) filter = argv[++i];
        else good = false;
        if (!good) {
            std::fprintf(stderr,
                         "usage: rezodi-frei0r-scaling [--instances N] [--frames F] [--rounds R] [--size WxH] "
                         "[--filter FILE]\n");
            return 2;
        }
    }

    Frei0rLibrary lib;
    if (!lib.load(filter)) {
        std::fprintf(stderr, "rezodi-frei0r-scaling: %s\n", lib.error().c_str());
        return 1;
    }
    if (lib.init() != 1) {
        std::fprintf(stderr, "rezodi-frei0r-scaling: f0r_init failed\n");
        return 1;
    }
    // "Melt Glitch" on a mid-grey opaque frame, every instance its own buffers.
    const std::vector<uint32_t> in(size_t(width) * height, 0xFF808080u);
    std::vector<std::vector<uint32_t>> out(instances, in);
    std::vector<frei0r::Instance> filters;
    for (int i = 0; i < instances; ++i) {
        frei0r::Instance f = lib.construct(unsigned(width), unsigned(height));
        if (!f) {
            std::fprintf(stderr, "rezodi-frei0r-scaling: f0r_construct failed\n");
            return 1;
        }
        lib.setDouble(f, "Style", 4.0 / 17);
        filters.push_back(f);
    }
    // Each instance's context, programs and buffers are made before timing.
    for (int i = 0; i < instances; ++i) drawFrames(lib, filters[i], 3, 0, in, out[i]);

    std::printf("rezodi-frei0r-scaling: %d instances x %d frames at %dx%d, %u CPUs, LP_NUM_THREADS=%s\n", instances,
                frames, width, height, std::thread::hardware_concurrency(),
                std::getenv("LP_NUM_THREADS") ? std::getenv("LP_NUM_THREADS") : "(unset)");
    std::vector<double> serial, parallel, ratio;
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < instances; ++i) drawFrames(lib, filters[i], frames, 3 + r * frames, in, out[i]);
        const double s = secondsSince(start);

        start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int i = 0; i < instances; ++i)
            threads.emplace_back([&, i] { drawFrames(lib, filters[i], frames, 3 + r * frames, in, out[i]); });
        for (std::thread& t : threads) t.join();
        const double p = secondsSince(start);

        serial.push_back(s);
        parallel.push_back(p);
        ratio.push_back(s / p);
        std::printf("  round %d: one after another %.3f s, all at once %.3f s, speed-up %.2f\n", r + 1, s, p, s / p);
    }
    const auto spread = [](const std::vector<double>& v) {
        return *std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end());
    };
    std::printf("rezodi-frei0r-scaling: median one after another %.3f s, all at once %.3f s; "
                "speed-up median %.2f (min %.2f, max %.2f, spread %.2f)\n",
                median(serial), median(parallel), median(ratio), *std::min_element(ratio.begin(), ratio.end()),
                *std::max_element(ratio.begin(), ratio.end()), spread(ratio));

    for (frei0r::Instance f : filters) lib.destruct(f);
    lib.deinit();
    return 0;
}
