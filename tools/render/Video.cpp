// Rates, colour descriptions, pixel layouts and codec names of the videos the
// tool reads and writes; probing, reading and writing are files of their own.
#include "tools/render/Video.h"

#include "tools/render/OutputFiles.h"

#include <cstdio>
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

std::string seconds(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", s);
    return buf;
}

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
