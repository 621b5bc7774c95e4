#include "bench/PixelCheck.h"

#include "bench/Cases.h"
#include "bench/Measure.h"
#include "tools/hostkit/GlUtil.h"
#include "tools/hostkit/Image.h"
#include "tools/hostkit/Instance.h"
#include "tools/hostkit/LoadedPlugin.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace bench {

namespace {

namespace fs = std::filesystem;

struct CheckSize {
    int width, height;        // picture and output
    int allocW, allocH;       // input texture
    bool keepValues;          // store every value, not only the digests
};

// 1080p for the scanline period of 3 pixels; a small one with every value
// kept; an odd picture in a larger texture for the input's used area.
const CheckSize kSizes[] = {{1920, 1080, 1920, 1080, false}, {480, 270, 480, 270, true}, {333, 187, 512, 256, true}};
constexpr int kFrames = 3;
constexpr int kHeldFrames = 40;  // per look in the long-lived instance

// Every look with each colour mode, plain and with the other controls on.
std::vector<Case> checkCases(const std::vector<std::string>& styles, const std::vector<std::string>& modes) {
    std::vector<Case> cases;
    for (Case c : allCases(styles, modes)) {
        c.comparedWith = -1;  // no timing comparisons here
        if (c.group != Group::Baseline) cases.push_back(c);
    }
    const float custom = static_cast<float>(styles.size()) - 1.0f;
    // A palette whose entries are far from round numbers, so that a change
    // in the blending arithmetic shows in the last bits.
    const Settings palette = {{"Color Dark", 0.07f},  {"Color Dark_green", 0.13f},  {"Color Dark_blue", 0.29f},
                              {"Color Mid", 0.81f},   {"Color Mid_green", 0.23f},   {"Color Mid_blue", 0.47f},
                              {"Color Light", 0.33f}, {"Color Light_green", 0.91f}, {"Color Light_blue", 0.12f},
                              {"Color Top", 0.95f},   {"Color Top_green", 0.62f},   {"Color Top_blue", 0.05f}};
    const Settings extras[] = {
        {},
        {{"Transparent BG", 1.0f}, {"Pixel Gap", 0.5f}, {"Shimmer", 0.7f}, {"Melt", 0.5f}, {"Scanlines", 0.6f},
         {"Mix", 0.7f}, {"Colors Used", 3.0f}, {"Invert", 1.0f}},
        {{"Colors Used", 2.0f}, {"Shimmer", 0.3f}, {"RGB Split", 0.3f}, {"Glitch", 0.8f}, {"Pixel Gap", 1.0f},
         {"Character Set", 3.0f}, {"Contrast", 2.0f}, {"Brightness", 0.2f}},
        {{"Pixel Gap", 0.3f}},
        {{"Mix", 0.0f}, {"Melt", 1.0f}, {"Scanlines", 1.0f}, {"Shimmer", 0.001f}, {"Pixel Gap", 0.7f}},
    };
    for (std::size_t m = 0; m < modes.size(); ++m)
        for (int colorMode = 0; colorMode < 3; ++colorMode)
            for (std::size_t e = 0; e < std::size(extras); ++e) {
                Case c;
                c.name = "check: " + modes[m] + ", colour mode " + std::to_string(colorMode) + ", set " +
                         std::to_string(e);
                c.group = Group::Mode;
                c.settings = {{"Style", custom}, {"Mode", static_cast<float>(m)}, {"Color Mode", float(colorMode)}};
                if (e > 0) c.settings.insert(c.settings.end(), palette.begin(), palette.end());
                c.settings.insert(c.settings.end(), extras[e].begin(), extras[e].end());
                cases.push_back(c);
            }
    return cases;
}

uint64_t fnv1a(const void* data, std::size_t size) {
    uint64_t h = 1469598103934665603ull;
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

std::vector<uint8_t> quantised(const std::vector<float>& values) {
    std::vector<uint8_t> bytes(values.size());
    std::transform(values.begin(), values.end(), bytes.begin(), hostkit::toByte);
    return bytes;
}

std::string hex(uint64_t v) {
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

struct Entry {
    std::string floatHash, byteHash, valuesFile;
};

std::string sizeKey(const CheckSize& s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height) + "in" + std::to_string(s.allocW) + "x" +
           std::to_string(s.allocH);
}

std::map<std::string, Entry> readManifest(const fs::path& dir) {
    std::map<std::string, Entry> entries;
    std::ifstream in(dir / "manifest.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        std::string size, name;
        Entry e;
        std::getline(fields, size, '\t');
        std::getline(fields, name, '\t');
        std::getline(fields, e.floatHash, '\t');
        std::getline(fields, e.byteHash, '\t');
        std::getline(fields, e.valuesFile, '\t');
        entries[size + "\t" + name] = e;
    }
    return entries;
}

bool readValues(const fs::path& path, std::vector<float>& values) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    const auto bytes = static_cast<std::size_t>(in.tellg());
    in.seekg(0);
    values.resize(bytes / sizeof(float));
    in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
    return static_cast<bool>(in);
}

// "n pixels differ (max |d| x), m of them in 8 bits" for two pictures.
std::string describe(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return "sizes differ";
    std::size_t pixels = 0, bytePixels = 0;
    float maxDiff = 0.0f;
    const std::vector<uint8_t> qa = quantised(a), qb = quantised(b);
    for (std::size_t i = 0; i < a.size(); i += 4) {
        bool differs = false, byteDiffers = false;
        for (std::size_t k = i; k < i + 4; ++k) {
            if (std::memcmp(&a[k], &b[k], sizeof(float)) != 0) differs = true;
            if (qa[k] != qb[k]) byteDiffers = true;
            maxDiff = std::max(maxDiff, std::fabs(a[k] - b[k]));
        }
        pixels += differs;
        bytePixels += byteDiffers;
    }
    char text[128];
    std::snprintf(text, sizeof text, "%zu pixels differ (largest %.3g), %zu in 8 bits", pixels,
                  static_cast<double>(maxDiff), bytePixels);
    return text;
}

// One instance drawing the looks that do not move with time one after the
// other, twice over: more looks than the effect keeps programs for, so its
// per-look builds are made, dropped and made again. Each look is held for a
// while, since the effect builds for a new look at most every so many frames
// and draws with its general program meanwhile. The first and the last frame
// of each look must equal the fresh instance's picture. Returns the mismatches.
int sharedInstancePass(hostkit::Instance& instance, const std::vector<Case>& cases,
                       const std::map<std::string, std::string>& fresh, int& failed) {
    const CheckSize& size = kSizes[1];
    const auto still = [](const std::string& name) {
        return name.rfind("check: ", 0) == 0 && (name.size() >= 7 && (name.compare(name.size() - 7, 7, ", set 0") == 0 ||
                                                                       name.compare(name.size() - 7, 7, ", set 3") == 0));
    };
    Surfaces s;  // float output, so that the record holds every bit of it
    createSurfaces(s, {size.width, size.height}, GL_RGBA32F, size.allocW, size.allocH);
    int mismatches = 0, drawn = 0;
    if (instance.create(static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height))) {
        for (int pass = 0; pass < 2; ++pass) {
            for (const Case& c : cases) {
                const auto expected = fresh.find(sizeKey(size) + "\t" + c.name);
                if (!still(c.name) || expected == fresh.end()) continue;
                if (!instance.apply(c.settings)) {
                    ++failed;
                    continue;
                }
                for (int f = 0; f < kHeldFrames; ++f) {
                    if (s.draw(instance) !=
                        ffgl::kSuccess) {
                        ++failed;
                        break;
                    }
                    if (f != 0 && f + 1 != kHeldFrames) continue;
                    const std::vector<float> values = s.readFloats();
                    ++drawn;
                    if (hex(fnv1a(values.data(), values.size() * sizeof(float))) == expected->second) continue;
                    ++mismatches;
                    std::printf("DIFFERS in a long-lived instance, pass %d, frame %d: %s\n", pass + 1, f + 1,
                                c.name.c_str());
                }
            }
        }
    } else {
        ++failed;
    }
    instance.destroy();
    std::fprintf(stderr, "rezodi-bench: %d frames of a long-lived instance checked\n", drawn);
    return mismatches;
}

// The record being written, or the one compared with.
struct Record {
    bool comparing = false;
    fs::path dir;
    std::map<std::string, Entry> reference;
    std::ofstream manifest;
    int fileIndex = 0;  // of the next file of kept values
};

// What the fresh instances drew, against the record.
struct Tally {
    int differing = 0, same = 0, missing = 0, failed = 0;
    std::map<std::string, std::string> thisRun;  // key -> float digest
};

// Reads the record to compare with, or starts a new one; false (with a
// message) when there is no record to compare with.
bool openRecord(const std::string& outDir, const std::string& refDir, Record& record) {
    record.comparing = !refDir.empty();
    record.dir = record.comparing ? fs::path(refDir) : fs::path(outDir);
    if (!record.comparing) {
        fs::create_directories(record.dir);
        record.manifest.open(record.dir / "manifest.txt", std::ios::trunc);
        return true;
    }
    record.reference = readManifest(record.dir);
    if (!record.reference.empty()) return true;
    std::fprintf(stderr, "rezodi-bench: no record in %s\n", refDir.c_str());
    return false;
}

// Writes one output into the record, or compares it with the record's entry
// and prints how it differs.
void recordOrCompare(Record& record, const CheckSize& size, const Case& c, const std::vector<float>& values,
                     Tally& tally) {
    const std::vector<uint8_t> bytes = quantised(values);
    Entry now{hex(fnv1a(values.data(), values.size() * sizeof(float))), hex(fnv1a(bytes.data(), bytes.size())), ""};
    const std::string key = sizeKey(size) + "\t" + c.name;
    tally.thisRun[key] = now.floatHash;
    if (!record.comparing) {
        if (size.keepValues) {
            now.valuesFile = "values-" + std::to_string(record.fileIndex++) + ".f32";
            std::ofstream raw(record.dir / now.valuesFile, std::ios::binary | std::ios::trunc);
            raw.write(reinterpret_cast<const char*>(values.data()),
                      static_cast<std::streamsize>(values.size() * sizeof(float)));
        }
        record.manifest << key << "\t" << now.floatHash << "\t" << now.byteHash << "\t" << now.valuesFile << "\n";
        return;
    }
    const auto found = record.reference.find(key);
    if (found == record.reference.end()) {
        ++tally.missing;
        return;
    }
    if (found->second.floatHash == now.floatHash) {
        ++tally.same;
        return;
    }
    ++tally.differing;
    std::string detail = found->second.byteHash == now.byteHash ? "8-bit values identical" : "8-bit values differ";
    std::vector<float> old;
    if (!found->second.valuesFile.empty() && readValues(record.dir / found->second.valuesFile, old))
        detail = describe(old, values);
    std::printf("DIFFERS %s %s: %s\n", sizeKey(size).c_str(), c.name.c_str(), detail.c_str());
}

// Every case at one size, each drawn by a fresh instance for kFrames frames.
void checkSize(hostkit::Instance& instance, const std::vector<Case>& cases, const CheckSize& size, Record& record,
               Tally& tally) {
    std::fprintf(stderr, "rezodi-bench: pixels at %s, %zu cases...\n", sizeKey(size).c_str(), cases.size());
    Surfaces s;  // float output, so that the record holds every bit of it
    createSurfaces(s, {size.width, size.height}, GL_RGBA32F, size.allocW, size.allocH);
    for (const Case& c : cases) {
        bool ok = instance.create(static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height)) &&
                  instance.apply(c.settings);
        for (int f = 0; ok && f < kFrames; ++f)
            ok = s.draw(instance) ==
                 ffgl::kSuccess;
        instance.destroy();
        if (!ok) {
            std::fprintf(stderr, "rezodi-bench: %s failed at %s %s\n", c.name.c_str(), sizeKey(size).c_str(),
                         instance.error().c_str());
            ++tally.failed;
            continue;
        }
        recordOrCompare(record, size, c, s.readFloats(), tally);
    }
}

// The closing line and the exit code.
int summarise(const Record& record, const Tally& tally, int sharedDiffering) {
    if (sharedDiffering > 0) std::printf("rezodi-bench: %d looks drawn differently by a long-lived instance\n", sharedDiffering);
    if (record.comparing)
        std::printf("rezodi-bench: %d identical, %d differ, %d not in the record, %d failed\n", tally.same,
                    tally.differing, tally.missing, tally.failed);
    else
        std::printf("rezodi-bench: record written to %s (%d failed)\n", record.dir.c_str(), tally.failed);
    return tally.differing == 0 && tally.failed == 0 && tally.missing == 0 && sharedDiffering == 0 ? 0 : 1;
}

}  // namespace

int pixelCheck(const std::string& pluginPath, const std::string& outDir, const std::string& refDir,
               const std::string& filters) {
    std::string error;
    if (!glContext(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const hostkit::LoadedPlugin library(pluginPath);
    if (!pluginReady(library, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    Record record;
    if (!openRecord(outDir, refDir, record)) return 1;
    Tally tally;
    int sharedDiffering = 0;
    {
        hostkit::Instance instance(library);
        const std::vector<Case> cases =
            filterCases(checkCases(optionLabels(library, "Style"), optionLabels(library, "Mode")), filters);
        for (const CheckSize& size : kSizes) checkSize(instance, cases, size, record, tally);
        sharedDiffering = sharedInstancePass(instance, cases, tally.thisRun, tally.failed);
    }
    return summarise(record, tally, sharedDiffering);
}

}  // namespace bench
