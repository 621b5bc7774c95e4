// Rates, colour descriptions, pixel layouts and codec names of the videos the
// tool reads and writes; probing, reading and writing are files of their own.
#include "tools/render/Video.h"

#include "host/NumberText.h"
#include "tools/render/OutputFiles.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace render {

bool parseRate(const std::string& text, Rate& rate) {
    const size_t slash = text.find('/');
    char* end = nullptr;
    if (slash != std::string::npos) {
        const std::string a = text.substr(0, slash), b = text.substr(slash + 1);
        if (a.empty() || b.empty()) return false;
        const long num = std::strtol(a.c_str(), &end, 10);
        if (*end) return false;
        const long den = std::strtol(b.c_str(), &end, 10);
        if (*end || num <= 0 || den <= 0) return false;
        rate = {num, den};
        return true;
    }
    // A decimal rate becomes an exact fraction: "29.97" is 2997/100.
    const size_t dot = text.find('.');
    const std::string digits = dot == std::string::npos ? text : text.substr(0, dot) + text.substr(dot + 1);
    const size_t decimals = dot == std::string::npos ? 0 : text.size() - dot - 1;
    if (digits.empty() || decimals > 6 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    long den = 1;
    for (size_t i = 0; i < decimals; ++i) den *= 10;
    const long num = std::strtol(digits.c_str(), &end, 10);
    if (num <= 0 || num > 1000000000L) return false;
    rate = {num, den};
    return true;
}

namespace {

// The rates cameras, phones, screen recorders and editors write.
const Rate kCommonRates[] = {{24000, 1001}, {24, 1},  {25, 1},           {30000, 1001}, {30, 1},  {48, 1},
                             {50, 1},       {60000, 1001}, {60, 1},      {72, 1},       {90, 1},  {96, 1},
                             {100, 1},      {120000, 1001}, {120, 1},    {144, 1},      {180, 1}, {240000, 1001},
                             {240, 1},      {300, 1},       {480, 1},    {960, 1}};

// The spread of the frames' offsets from a steady rate: 0 when each lands on
// its time exactly.
double spreadFrom(const std::vector<double>& times, double rate) {
    double low = 0, high = 0;
    for (size_t i = 0; i < times.size(); ++i) {
        const double off = times[i] - times.front() - static_cast<double>(i) / rate;
        low = std::min(low, off);
        high = std::max(high, off);
    }
    return high - low;
}

}  // namespace

bool steadyRate(const std::vector<double>& times, double tick, const std::vector<Rate>& likely, Rate& rate) {
    if (times.size() < 2 || !(times.back() > times.front())) return false;
    // Rounding to the time base moves each time by up to a tick, and
    // truncating by up to one more.
    const double within = std::max(tick, 0.001) + 1e-9;
    const double measured = static_cast<double>(times.size() - 1) / (times.back() - times.front());
    // Of the rates that fit, the one the frames sit closest to: over a short
    // clip both 30 and 30000/1001 may stay within a tick.
    double best = 0;
    bool found = false;
    auto consider = [&](const Rate& r) {
        if (!r.valid() || std::fabs(r.value() - measured) > 0.01 * measured) return;
        const double spread = spreadFrom(times, r.value());
        if (spread <= within && (!found || spread < best - 1e-9)) best = spread, rate = r, found = true;
    };
    // Where the container's rate is near one of them, that one: a second of
    // 29.97 in QuickTime's 600 would pass for 30 as well.
    for (const Rate& l : likely)
        for (const Rate& r : kCommonRates)
            if (l.valid() && std::fabs(l.value() - r.value()) <= 1e-4 * r.value()) consider(r);
    if (found) return true;
    for (const Rate& r : kCommonRates) consider(r);
    if (found) return true;
    // A rate of its own: the container's (which may say 19001/317 for
    // 59.94), whole frames per second (a GIF's 10 fps probes as 100), or as
    // measured to the microsecond.
    for (const Rate& r : likely) consider(r);
    consider(Rate{std::lround(measured), 1});
    if (found) return true;
    const Rate exact{1000000, std::max(1L, std::lround(1e6 / measured))};
    if (spreadFrom(times, exact.value()) <= within) return rate = exact, true;
    return false;
}

long steadyFrames(double length, const Rate& rate) {
    return std::max(1L, std::lround(length * rate.value() - 1e-6));
}

std::string firstDamageLine(const std::string& said) {
    std::string line = said.substr(0, said.find('\n'));
    if (line.size() > 1 && line[0] == '[') {
        const size_t close = line.find("] ");
        if (close != std::string::npos) line = line.substr(close + 2);
    }
    return line;
}

ColourTags defaultColourTags(int width, int height) {
    if (width >= 1280 || height > 576) return {"bt709", "tv", "bt709", "bt709"};
    return {"smpte170m", "tv", "smpte170m", "smpte170m"};
}

ColourTags encodingColour(const VideoInfo& input) {
    ColourTags c = defaultColourTags(input.width, input.height);
    const ColourTags& in = input.colour;
    // Matrices swscale converts with; others are treated as untagged.
    static const char* const kMatrices[] = {"bt709", "smpte170m", "bt470bg", "bt2020nc", "fcc", "smpte240m"};
    bool knownMatrix = false;
    for (const char* m : kMatrices) knownMatrix = knownMatrix || in.matrix == m;
    if (knownMatrix) {
        c.matrix = in.matrix;
        // Untagged primaries and transfer follow the matrix's family.
        c.primaries = in.matrix == "bt2020nc" ? "bt2020" : in.matrix == "bt470bg" ? "bt470bg"
                      : in.matrix == "bt709" ? "bt709" : "smpte170m";
        c.transfer = in.matrix == "bt709" || in.matrix == "bt2020nc" ? "bt709" : "smpte170m";
    }
    if (in.range == "tv" || in.range == "pc") c.range = in.range;
    if (!in.primaries.empty() && in.primaries != "unknown" && in.primaries != "reserved") c.primaries = in.primaries;
    if (!in.transfer.empty() && in.transfer != "unknown" && in.transfer != "reserved") c.transfer = in.transfer;
    return c;
}

std::string scaleMatrix(const std::string& name) {
    if (name == "bt470bg") return "bt470";
    if (name == "bt2020nc") return "bt2020";
    return name;
}

namespace {

std::string seconds(double s) { return numtext::fixed(s, 6); }

}  // namespace

std::vector<std::string> VideoSource::inputArgs() const {
    std::vector<std::string> args;
    if (start > 0) args.insert(args.end(), {"-ss", seconds(start)});
    if (duration > 0) args.insert(args.end(), {"-t", seconds(duration)});
    if (sequence)
        args.insert(args.end(), {"-protocol_whitelist", "file,pipe", "-f", "concat", "-safe", "0", "-i", "pipe:0"});
    else args.insert(args.end(), {"-i", ffmpegFileName(path)});
    return args;
}

std::string VideoSource::standardInput() const {
    if (!sequence) return "";
    // Absolute names with the file protocol spelled out: nothing in a name
    // is taken for a protocol, and quotes are escaped as the list wants.
    std::string list = "ffconcat version 1.0\n";
    const std::string duration = seconds(1.0 / sequenceRate.value());
    for (const std::string& member : members) {
        std::error_code ec;
        std::string name = "file:" + std::filesystem::absolute(member, ec).string();
        std::string quoted;
        for (char ch : name) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
        list += "file '" + quoted + "'\nduration " + duration + "\n";
    }
    return list;
}

ColourTags toneMappedColour() { return {"bt709", "tv", "bt709", "bt709"}; }

const char* pixelFormatName(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::Yuv420: return "yuv420p";
        case PixelLayout::Yuv444: return "yuv444p";
        case PixelLayout::Rgba: break;
    }
    return "rgba";
}

void planeSizes(PixelLayout layout, int width, int height, int w[3], int h[3]) {
    const bool half = layout == PixelLayout::Yuv420;
    w[0] = width;
    h[0] = height;
    w[1] = w[2] = half ? (width + 1) / 2 : width;
    h[1] = h[2] = half ? (height + 1) / 2 : height;
}

size_t frameBytes(PixelLayout layout, int width, int height) {
    if (layout == PixelLayout::Rgba) return 4 * static_cast<size_t>(width) * static_cast<size_t>(height);
    int w[3], h[3];
    planeSizes(layout, width, height, w, h);
    size_t bytes = 0;
    for (int i = 0; i < 3; ++i) bytes += static_cast<size_t>(w[i]) * static_cast<size_t>(h[i]);
    return bytes;
}

bool parseMovCodec(const std::string& name, MovCodec& codec) {
    static const std::pair<const char*, MovCodec> kNames[] = {{"hap", MovCodec::Hap},
                                                              {"hap-alpha", MovCodec::HapAlpha},
                                                              {"hap-q", MovCodec::HapQ},
                                                              {"prores-4444", MovCodec::ProRes4444}};
    for (const auto& [text, value] : kNames)
        if (name == text) {
            codec = value;
            return true;
        }
    return false;
}

bool parseVideoQuality(const std::string& name, VideoQuality& quality) {
    static const std::pair<const char*, VideoQuality> kNames[] = {
        {"small", VideoQuality::Small}, {"good", VideoQuality::Good}, {"high", VideoQuality::High}, {"444", VideoQuality::Full}};
    for (const auto& [text, value] : kNames)
        if (name == text) {
            quality = value;
            return true;
        }
    return false;
}

bool movCodecHasAlpha(MovCodec codec) { return codec == MovCodec::HapAlpha || codec == MovCodec::ProRes4444; }

int encodedSize(VideoFormat format, MovCodec codec, VideoQuality quality, int size) {
    switch (format) {
        case VideoFormat::Mp4:
        case VideoFormat::WebM: return quality == VideoQuality::Full ? size : size & ~1;
        case VideoFormat::Mov: return codec == MovCodec::ProRes4444 ? size & ~1 : size & ~3;
        case VideoFormat::Gif: break;
    }
    return size;
}

}  // namespace render
