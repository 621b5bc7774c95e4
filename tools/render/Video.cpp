#include "tools/render/Video.h"

#include "host/NumberText.h"
#include "tools/render/OutputFiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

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

namespace {

// ffprobe names two transfers by their systems; the encoder's options by
// their gammas.
std::string transferOption(const std::string& name) {
    if (name == "bt470m") return "gamma22";
    if (name == "bt470bg") return "gamma28";
    return name;
}

// The scale filter's names for the matrices ("bt470" for BT.470 BG).
std::string scaleMatrix(const std::string& name) {
    if (name == "bt470bg") return "bt470";
    if (name == "bt2020nc") return "bt2020";
    return name;
}

std::string seconds(double s) { return numtext::fixed(s, 6); }

std::string unquote(std::string v) {
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
}

std::string notAVideo(const std::string& path) {
    return "cannot read " + path + ": it is neither a picture nor a video ffmpeg can read";
}

// ffprobe's "flat" output as a map: streams.stream.0.width -> 64.
std::map<std::string, std::string> flatValues(const std::string& out) {
    std::map<std::string, std::string> values;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = unquote(line.substr(eq + 1));
    }
    return values;
}

std::string tagValue(const std::string& v) { return v == "unknown" ? "" : v; }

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

bool probeVideo(const std::string& ffprobe, const VideoSource& source, VideoInfo& info, std::string& error) {
    std::vector<std::string> args = {ffprobe, "-v", "error", "-show_entries",
                                     "stream=codec_type,codec_name,pix_fmt,width,height,sample_aspect_ratio,"
                                     "avg_frame_rate,r_frame_rate,nb_frames,duration,"
                                     "color_space,color_range,color_primaries,color_transfer:"
                                     "stream_tags=rotate,alpha_mode:stream_side_data=rotation:format=duration",
                                     "-of", "flat"};
    // A sequence is described by its first member.
    args.insert(args.end(), {"-i", ffmpegFileName(source.sequence && !source.members.empty() ? source.members.front()
                                                                                             : source.path)});
    std::string out, why;
    if (!runForOutput(args, out, why)) {
        error = notAVideo(source.path) + (why.empty() ? "" : " (" + why + ")");
        return false;
    }
    std::map<std::string, std::string> values = flatValues(out);
    int video = -1, audio = -1;
    for (int i = 0; values.count("streams.stream." + std::to_string(i) + ".codec_type"); ++i) {
        const std::string type = values["streams.stream." + std::to_string(i) + ".codec_type"];
        if (type == "video" && video < 0) video = i;
        else if (type == "audio" && audio < 0) audio = i;
        else ++info.otherStreams;
    }
    info.hasAudio = audio >= 0;
    if (video < 0) {
        error = notAVideo(source.path);
        return false;
    }
    const std::string s = "streams.stream." + std::to_string(video) + ".";
    info.width = std::atoi(values[s + "width"].c_str());
    info.height = std::atoi(values[s + "height"].c_str());
    if (info.width <= 0 || info.height <= 0) {
        error = notAVideo(source.path);
        return false;
    }
    // Pixels that are not square (anamorphic PAL/NTSC, HDV) are shown wider
    // or narrower than stored.
    int shownWidth = info.width;
    Rate aspect;
    const std::string sar = values[s + "sample_aspect_ratio"];
    const size_t colon = sar.find(':');
    if (colon != std::string::npos && parseRate(sar.substr(0, colon) + "/" + sar.substr(colon + 1), aspect) &&
        aspect.num != aspect.den)
        shownWidth = std::max(1, static_cast<int>(std::lround(info.width * aspect.value())));
    info.displayWidth = shownWidth;
    info.displayHeight = info.height;
    // ffmpeg turns rotated videos upright while decoding; so does the size here.
    double rotation = 0;
    auto endsWith = [](const std::string& text, const std::string& tail) {
        return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    };
    for (const auto& [key, value] : values)
        if (key.rfind(s, 0) == 0 && (endsWith(key, ".rotation") || endsWith(key, ".tags.rotate")))
            rotation = numtext::leading(value);
    if (std::fmod(std::fabs(std::round(rotation)), 180.0) == 90.0) {
        std::swap(info.width, info.height);
        std::swap(info.displayWidth, info.displayHeight);
    }

    info.colour = {tagValue(values[s + "color_space"]), tagValue(values[s + "color_range"]),
                   tagValue(values[s + "color_primaries"]), tagValue(values[s + "color_transfer"])};
    info.hdr = info.colour.transfer == "smpte2084" || info.colour.transfer == "arib-std-b67";
    info.codec = values[s + "codec_name"];
    info.alpha = info.codec == "vp9" && values[s + "tags.alpha_mode"] == "1";
    const std::string format = values[s + "pix_fmt"];
    info.pixelFormat = format;
    info.yuv = format.rfind("yuv", 0) == 0 || format.rfind("nv", 0) == 0 || format.rfind("p010", 0) == 0;
    if (source.sequence) info.rate = source.sequenceRate;
    else if (!parseRate(values[s + "avg_frame_rate"], info.rate) && !parseRate(values[s + "r_frame_rate"], info.rate))
        info.rate = {25, 1};
    info.duration = numtext::leading(values[s + "duration"]);
    if (info.duration <= 0) info.duration = numtext::leading(values["format.duration"]);
    info.frames = std::atol(values[s + "nb_frames"].c_str());
    if (source.sequence) {
        info.frames = static_cast<long>(source.members.size());
        info.duration = static_cast<double>(info.frames) / info.rate.value();
    }
    if (info.frames <= 0) info.frames = static_cast<long>(std::lround(info.duration * info.rate.value()));
    return true;
}

bool probeFrameTimes(const std::string& ffprobe, const VideoSource& source, VideoInfo& info, std::string& error) {
    info.frameTimes.clear();
    if (source.sequence) return true;
    std::string out;
    if (!runForOutput({ffprobe, "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of",
                       "csv=p=0", "-i", ffmpegFileName(source.path)},
                      out, error)) {
        error = "cannot read " + source.path + ": " + error;
        return false;
    }
    // Packets come in decoding order; frames are shown in time order.
    std::vector<double> times;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty() && line != "N/A") times.push_back(numtext::leading(line));
    std::sort(times.begin(), times.end());
    if (times.size() < 2) return true;
    // The part read: frames from --start on, for --duration, timed from there.
    const double from = times.front() + source.start;
    std::vector<double> part;
    for (double t : times)
        if (t >= from - 1e-6 && (source.duration <= 0 || t < from + source.duration - 1e-6)) part.push_back(t - from);
    if (part.size() < 2) return true;
    std::vector<double> steps;
    for (size_t i = 1; i < part.size(); ++i) steps.push_back(part[i] - part[i - 1]);
    std::vector<double> sorted = steps;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
    const double typical = sorted[sorted.size() / 2];
    bool steady = typical > 0;
    for (double d : steps) steady = steady && std::fabs(d - typical) <= 0.001;
    if (!steady) {
        info.frameTimes = part;
        // The average rate: the plug-in's step and the encoder's guess.
        const double span = part.back() - part.front();
        if (span > 0) info.rate = {std::lround(1e6 * static_cast<double>(part.size() - 1) / span), 1000000};
    } else if (std::fabs(1.0 / typical - info.rate.value()) > 0.01 * info.rate.value()) {
        // A steady rate the container misreports (a GIF probes as 100 fps).
        info.rate = {1000000, std::max(1L, std::lround(typical * 1e6))};
    }
    info.frames = static_cast<long>(part.size());
    return true;
}

long countVideoPackets(const std::string& ffprobe, const std::string& path, std::string& error) {
    std::string out;
    if (!runForOutput({ffprobe, "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                       "stream=nb_read_packets", "-of", "flat", "-i", ffmpegFileName(path)},
                      out, error))
        return -1;
    std::map<std::string, std::string> values = flatValues(out);
    const auto it = values.find("streams.stream.0.nb_read_packets");
    if (it == values.end()) {
        error = "it holds no video";
        return -1;
    }
    return std::atol(it->second.c_str());
}

namespace {

// The decoder's filters after the rate for RGBA frames: HDR tone-mapped,
// scaled, placed and converted to RGB by the source's matrix and range,
// bottom row first as GL wants it.
void rgbaFilters(const DecodePlan& plan, std::string& filters) {
    const ColourTags& colour = plan.colour;
    if (plan.toneMap) {
        // HDR to SDR: to linear light (SDR white at 100 nits), BT.709
        // primaries, highlights rolled off by Mobius (which leaves the SDR
        // range nearly as it was), then BT.709's transfer, as full-range RGB.
        filters += "zscale=tin=" + colour.transfer + ":min=" + (colour.matrix.empty() ? "bt2020nc" : colour.matrix) +
                   ":pin=" + (colour.primaries.empty() ? "bt2020" : colour.primaries) +
                   ":rin=" + (colour.range.empty() ? "tv" : colour.range) +
                   ":t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=mobius:desat=0,"
                   "zscale=t=bt709:m=bt709:r=pc,format=gbrp,";
    }
    const Placement inner = plan.inner.width > 0 ? plan.inner : Placement{plan.width, plan.height, 0, 0};
    filters += "scale=" + std::to_string(inner.width) + ":" + std::to_string(inner.height) + ":flags=area";
    if (!plan.toneMap && !colour.matrix.empty()) filters += ":in_color_matrix=" + scaleMatrix(colour.matrix);
    if (!plan.toneMap && !colour.range.empty()) filters += ":in_range=" + colour.range;
    const std::string size = std::to_string(plan.width) + ":" + std::to_string(plan.height);
    if (inner.width < plan.width || inner.height < plan.height)  // black bars around the whole picture
        filters += ",pad=" + size + ":" + std::to_string(inner.x) + ":" + std::to_string(inner.y) + ":black";
    else if (inner.width > plan.width || inner.height > plan.height)  // the overflow cut
        filters += ",crop=" + size + ":" + std::to_string(-inner.x) + ":" + std::to_string(-inner.y);
    filters += ",setsar=1,format=rgba,vflip";
}

}  // namespace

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

bool VideoReader::open(const std::string& ffmpeg, const VideoSource& source, const DecodePlan& plan,
                       std::string& error) {
    width_ = plan.width;
    height_ = plan.height;
    path_ = source.path;
    // Constant rate first (frame n then sits at n / rate) unless every frame
    // is kept with its own time, then the frames as the layout wants them.
    layout_ = plan.layout;
    std::string filters = plan.everyFrame ? "" : "fps=" + plan.rate.text() + ",";
    if (plan.layout != PixelLayout::Rgba) {
        // The source's own planes, as decoded: the GL side converts them.
        filters += "setsar=1,format=" + plan.planeFormat;
    } else {
        rgbaFilters(plan, filters);
    }
    std::vector<std::string> args = {ffmpeg, "-nostdin", "-hide_banner", "-v", "error"};
    // ffmpeg's own VP9 decoder drops the alpha channel; libvpx keeps it.
    if (plan.libvpx) args.insert(args.end(), {"-c:v", "libvpx-vp9"});
    const std::vector<std::string> input = source.inputArgs();
    args.insert(args.end(), input.begin(), input.end());
    args.insert(args.end(), {"-map", "0:v:0", "-an", "-sn", "-dn", "-vf", filters});
    if (plan.everyFrame) args.insert(args.end(), {"-fps_mode", "passthrough"});
    if (plan.maxFrames > 0) args.insert(args.end(), {"-frames:v", std::to_string(plan.maxFrames)});
    const std::string format = plan.layout == PixelLayout::Rgba ? "rgba" : plan.planeFormat;
    args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", format, "pipe:1"});
    const std::string list = source.standardInput();
    if (!child_.start(args, !list.empty(), true, error)) {
        error = "cannot start ffmpeg: " + error;
        return false;
    }
    if (!list.empty()) {
        // ffmpeg reads the whole list before it decodes anything.
        if (!writeFully(child_.stdinFd(), list.data(), list.size()) && !interrupted()) {
            child_.wait();
            error = "cannot read " + path_ + ": ffmpeg failed: " + child_.errorOutput();
            return false;
        }
        child_.closeStdin();
    }
    return true;
}

bool VideoReader::read(Picture& frame, std::string& error) {
    if (frame.width != width_ || frame.height != height_) frame = Picture(width_, height_);
    return read(frame.rgba, error);
}

bool VideoReader::read(std::vector<uint8_t>& bytes, std::string& error) {
    bytes.resize(frameBytes(layout_, width_, height_));
    const size_t got = readFully(child_.stdoutFd(), bytes.data(), bytes.size());
    if (got == bytes.size()) {
        if (layout_ == PixelLayout::Rgba) premultiply(bytes.data(), bytes.size() / 4);
        return true;
    }
    if (got != 0 && !interrupted()) error = "cannot read " + path_ + ": the decoder stopped inside a frame";
    return false;
}

bool VideoReader::close(std::string& error) {
    const int status = child_.wait();
    if (status != 0 && !interrupted()) {
        error = "cannot read " + path_ + ": ffmpeg failed: " + child_.errorOutput();
        return false;
    }
    return true;
}

namespace {

// A Matroska stream of raw RGBA frames, each with its own time: the way
// frames that do not come at a steady rate reach the encoder, since a raw
// pipe has no times. Sizes are always written in eight bytes.
void ebmlId(std::vector<uint8_t>& out, uint32_t id) {
    for (int shift = 24; shift >= 0; shift -= 8)
        if (id >> shift || shift == 0) out.push_back(static_cast<uint8_t>(id >> shift));
}

void ebmlSize(std::vector<uint8_t>& out, uint64_t size) {
    out.push_back(0x01);
    for (int shift = 48; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(size >> shift));
}

void ebmlElement(std::vector<uint8_t>& out, uint32_t id, const std::vector<uint8_t>& body) {
    ebmlId(out, id);
    ebmlSize(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
}

std::vector<uint8_t> ebmlUint(uint64_t v) {
    std::vector<uint8_t> bytes;
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(v >> shift));
    return bytes;
}

std::vector<uint8_t> ebmlText(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> ebmlMaster(std::initializer_list<std::pair<uint32_t, std::vector<uint8_t>>> children) {
    std::vector<uint8_t> body;
    for (const auto& [id, child] : children) ebmlElement(body, id, child);
    return body;
}

constexpr uint64_t kMicroseconds = 1000;  // the stream's time unit, in nanoseconds

std::vector<uint8_t> matroskaHeader(int width, int height) {
    std::vector<uint8_t> out;
    ebmlElement(out, 0x1A45DFA3,
                ebmlMaster({{0x4286, ebmlUint(1)}, {0x42F7, ebmlUint(1)}, {0x42F2, ebmlUint(4)},
                            {0x42F3, ebmlUint(8)}, {0x4282, ebmlText("matroska")}, {0x4287, ebmlUint(4)},
                            {0x4285, ebmlUint(2)}}));
    ebmlId(out, 0x18538067);  // the segment, of unknown size
    for (int i = 0; i < 8; ++i) out.push_back(i == 0 ? 0x01 : 0xFF);
    ebmlElement(out, 0x1549A966, ebmlMaster({{0x2AD7B1, ebmlUint(kMicroseconds)}}));
    const std::vector<uint8_t> video = ebmlMaster({{0xB0, ebmlUint(static_cast<uint64_t>(width))},
                                                   {0xBA, ebmlUint(static_cast<uint64_t>(height))},
                                                   {0x2EB524, ebmlText("RGBA")}});
    ebmlElement(out, 0x1654AE6B,
                ebmlMaster({{0xAE, ebmlMaster({{0xD7, ebmlUint(1)}, {0x73C5, ebmlUint(1)}, {0x83, ebmlUint(1)},
                                               {0x86, ebmlText("V_UNCOMPRESSED")}, {0xE0, video}})}}));
    return out;
}

// A cluster holding one frame at `time` seconds, up to the frame's bytes.
void matroskaFrameHead(std::vector<uint8_t>& out, double time, size_t frameBytes) {
    out.clear();
    std::vector<uint8_t> timecode;
    ebmlElement(timecode, 0xE7, ebmlUint(static_cast<uint64_t>(std::llround(std::max(0.0, time) * 1e6))));
    const size_t block = 4 + frameBytes;  // track 1, relative time 0, a key frame
    ebmlId(out, 0x1F43B675);
    ebmlSize(out, timecode.size() + 1 + 8 + block);
    out.insert(out.end(), timecode.begin(), timecode.end());
    ebmlId(out, 0xA3);
    ebmlSize(out, block);
    out.insert(out.end(), {0x81, 0x00, 0x00, 0x80});
}

}  // namespace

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

bool VideoWriter::open(const std::string& ffmpeg, const std::string& path, const VideoOutput& o,
                       std::string& error) {
    alpha_ = o.alpha && (o.format == VideoFormat::WebM || o.format == VideoFormat::Gif ||
                         (o.format == VideoFormat::Mov && movCodecHasAlpha(o.codec)));
    written_ = 0;
    width_ = o.width;
    height_ = o.height;
    frameTimes_ = o.frameTimes;
    // Planes come at the encoded size, converted: the encoder takes them as they are.
    layout_ = o.layout;
    colour_ = o.colour;
    const bool planes = o.layout != PixelLayout::Rgba;
    const int encodedW = encodedSize(o.format, o.codec, o.quality, o.width);
    const int encodedH = encodedSize(o.format, o.codec, o.quality, o.height);
    if (planes) {
        width_ = encodedW;
        height_ = encodedH;
    }
    rate_ = o.rate.valid() ? o.rate.value() : 30.0;
    std::vector<std::string> args = {ffmpeg, "-nostdin", "-hide_banner", "-v", "error"};
    if (frameTimes_.empty())
        args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", pixelFormatName(o.layout), "-s",
                                 std::to_string(width_) + "x" + std::to_string(height_), "-framerate",
                                 o.rate.text(), "-i", "pipe:0"});
    else
        args.insert(args.end(), {"-f", "matroska", "-i", "pipe:0"});
    const bool audio = !o.audio.path.empty() && o.format != VideoFormat::Gif;
    if (audio) {
        const std::vector<std::string> input = o.audio.inputArgs();
        args.insert(args.end(), input.begin(), input.end());
    }
    args.insert(args.end(), {"-map", "0:v:0"});
    if (audio) {
        // "?": a source without audio simply gives a silent video. Audio that
        // ends early is padded with silence, and the output ends with the
        // last video frame, never before it.
        // Opus takes mono to 5.1 and 7.1 in their usual order only; other
        // layouts (5.1(side) from AC-3 and cameras, 2.1, 4.0, 7.1(wide)) are
        // mapped to the nearest of those.
        const std::string layouts =
            o.format == VideoFormat::WebM ? "aformat=channel_layouts=mono|stereo|3.0|quad|5.0|5.1|6.1|7.1," : "";
        args.insert(args.end(), {"-map", "1:a:0?", "-af", layouts + "apad", "-shortest"});
        if (o.format == VideoFormat::Mp4) args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k"});
        if (o.format == VideoFormat::WebM) args.insert(args.end(), {"-c:a", "libopus", "-b:a", "128k"});
        // Editors and VJ software take uncompressed sound best.
        if (o.format == VideoFormat::Mov) args.insert(args.end(), {"-c:a", "pcm_s16le"});
    }
    // Frames with their own times keep them: none is dropped or repeated.
    // (ffmpeg would otherwise count time in steps of the average frame
    // duration, and round some times onto others).
    if (!frameTimes_.empty()) args.insert(args.end(), {"-fps_mode", "passthrough", "-enc_time_base", "-1"});
    // Without alpha, premultiplied colour is the picture over black. Sizes
    // the codec cannot take lose their last rows or columns (encodedSize).
    // RGB becomes YUV by the matrix and range the output is tagged with.
    const ColourTags& c = o.colour;
    const std::string fit = "vflip,crop=" + std::to_string(encodedW) + ":" + std::to_string(encodedH) + ":0:0";
    auto toYuv = [&](const std::string& format) {
        if (planes) return std::string("null");
        return fit + ",scale=out_color_matrix=" + scaleMatrix(c.matrix) + ":out_range=" + c.range + ",format=" + format;
    };
    const bool full = o.quality == VideoQuality::Full;
    const std::string yuv = std::string(alpha_ ? "yuva" : "yuv") + (full ? "444p" : "420p");
    const std::vector<std::string> tags = {"-colorspace", c.matrix, "-color_range", c.range,
                                           "-color_primaries", c.primaries, "-color_trc", transferOption(c.transfer)};
    static const char* const kX264Crf[] = {"23", "18", "12", "8"};
    static const char* const kVp9Crf[] = {"36", "30", "20", "12"};
    const auto q = static_cast<size_t>(o.quality);
    switch (o.format) {
        case VideoFormat::Mp4:
            // 4:4:4 H.264 is the High 4:4:4 Predictive profile.
            args.insert(args.end(), {"-vf", toYuv(yuv), "-c:v", "libx264", "-preset", "medium", "-crf", kX264Crf[q]});
            args.insert(args.end(), tags.begin(), tags.end());
            args.insert(args.end(), {"-movflags", "+faststart", "-f", "mp4"});
            break;
        case VideoFormat::WebM:
            // 4:4:4 VP9 is its profile 1.
            args.insert(args.end(), {"-vf", toYuv(yuv), "-c:v", "libvpx-vp9", "-crf", kVp9Crf[q], "-b:v", "0",
                                     "-deadline", "good", "-cpu-used", "4", "-row-mt", "1"});
            args.insert(args.end(), tags.begin(), tags.end());
            args.insert(args.end(), {"-f", "webm"});
            break;
        case VideoFormat::Mov:
            if (o.codec == MovCodec::ProRes4444) {
                // 10-bit 4:4:4 with a 16-bit alpha channel; Apple's vendor
                // code, which some editors look for.
                args.insert(args.end(), {"-vf", toYuv("yuva444p10le"), "-c:v", "prores_ks", "-profile:v", "4444",
                                         "-vendor", "apl0"});
                args.insert(args.end(), tags.begin(), tags.end());
            } else {
                // HAP is RGB(A) in GPU texture blocks; HAP Alpha takes straight
                // colour, the others the picture over black.
                const char* format = o.codec == MovCodec::HapAlpha ? "hap_alpha" : o.codec == MovCodec::HapQ ? "hap_q" : "hap";
                args.insert(args.end(), {"-vf", fit + ",format=rgba", "-c:v", "hap", "-format", format});
            }
            args.insert(args.end(), {"-f", "mov"});
            break;
        case VideoFormat::Gif:
            // A palette per frame keeps the looks' few colours exact and the
            // encoder's memory to a frame or two, whatever the clip's length.
            args.insert(args.end(), {"-vf", std::string("vflip,split[a][b];[a]palettegen=stats_mode=single:") +
                                                 "reserve_transparent=" + (alpha_ ? "1" : "0") +
                                                 "[p];[b][p]paletteuse=new=1",
                                     "-loop", "0", "-f", "gif"});
            break;
    }
    args.insert(args.end(), {"-y", ffmpegFileName(path)});
    if (!child_.start(args, true, false, error)) {
        error = "cannot start ffmpeg: " + error;
        return false;
    }
    if (!frameTimes_.empty()) {
        block_ = matroskaHeader(o.width, o.height);
        if (!writeFully(child_.stdinFd(), block_.data(), block_.size())) {
            child_.wait();
            error = "ffmpeg failed: " + child_.errorOutput();
            return false;
        }
    }
    return true;
}

bool VideoWriter::write(std::vector<uint8_t>& bytes, std::string& error) {
    if (alpha_) unpremultiply(bytes.data(), bytes.size() / 4);
    return send(bytes.data(), bytes.size(), error);
}

bool VideoWriter::send(const uint8_t* data, size_t size, std::string& error) {
    bool sent = true;
    if (!frameTimes_.empty()) {
        // Past the last known time (a decoder that gives more frames than the
        // file listed), frames follow at the average rate.
        const size_t n = static_cast<size_t>(written_);
        const double time = n < frameTimes_.size() ? frameTimes_[n]
                                                   : frameTimes_.back() + static_cast<double>(n + 1 - frameTimes_.size()) / rate_;
        matroskaFrameHead(block_, time, size);
        sent = writeFully(child_.stdinFd(), block_.data(), block_.size());
    }
    if (sent && writeFully(child_.stdinFd(), data, size)) {
        ++written_;
        return true;
    }
    if (!interrupted()) {
        child_.wait();
        error = "ffmpeg failed: " + child_.errorOutput();
    }
    return false;
}

bool VideoWriter::finish(std::string& error) {
    const int status = child_.wait();
    if (status != 0) {
        const std::string said = child_.errorOutput();
        error = "ffmpeg failed" + (said.empty() ? " (exit status " + std::to_string(status) + ")" : ": " + said);
        return false;
    }
    return true;
}

bool readPictureWithFfmpeg(const std::string& ffmpeg, const std::string& path, Picture& picture,
                           std::string& error) {
    std::string png, why;
    if (!runForOutput({ffmpeg, "-nostdin", "-hide_banner", "-v", "error", "-i", ffmpegFileName(path), "-frames:v",
                       "1", "-f", "image2pipe", "-c:v", "png", "-pix_fmt", "rgba", "pipe:1"},
                      png, why) ||
        png.empty()) {
        error = "cannot read " + path + ": " + (why.empty() ? "ffmpeg decoded no picture" : why);
        return false;
    }
    if (!decodePicture(reinterpret_cast<const uint8_t*>(png.data()), png.size(), picture, why)) {
        error = "cannot read " + path + ": ffmpeg's picture could not be decoded";
        return false;
    }
    // ffmpeg leaves a TIFF as stored; viewers turn it as its Orientation says.
    orientPicture(picture, tiffFileOrientation(path));
    return true;
}

namespace {

// One picture through an ffmpeg encoder, from a pipe to a pipe, so that the
// bytes reach the disk through the tool's own checked writes.
bool encodeWithFfmpeg(const std::string& ffmpeg, const Picture& picture, bool straight,
                      const std::vector<std::string>& codec, const char* what, std::vector<uint8_t>& bytes,
                      std::string& error) {
    std::string input(picture.rgba.begin(), picture.rgba.end());
    if (straight) unpremultiply(reinterpret_cast<uint8_t*>(input.data()), input.size() / 4);
    std::vector<std::string> args = {ffmpeg, "-nostdin", "-hide_banner", "-v", "error", "-f", "rawvideo", "-pix_fmt",
                                     "rgba", "-s", std::to_string(picture.width) + "x" + std::to_string(picture.height),
                                     "-i", "pipe:0", "-vf", "vflip", "-frames:v", "1"};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back("pipe:1");
    std::string out;
    if (!runForOutput(args, out, error, &input) || out.empty()) {
        error = std::string("the ") + what + " encoder (ffmpeg) failed" + (error.empty() ? "" : ": " + error);
        return false;
    }
    bytes.assign(out.begin(), out.end());
    return true;
}

}  // namespace

bool encodeWebp(const std::string& ffmpeg, const Picture& picture, std::vector<uint8_t>& bytes, std::string& error) {
    return encodeWithFfmpeg(ffmpeg, picture, true, {"-c:v", "libwebp", "-lossless", "1", "-f", "webp"}, "WebP", bytes,
                            error);
}

bool encodeJpeg(const std::string& ffmpeg, const Picture& picture, std::vector<uint8_t>& bytes, std::string& error) {
    // Premultiplied colour without its alpha is the picture over black.
    return encodeWithFfmpeg(ffmpeg, picture, false,
                            {"-c:v", "mjpeg", "-q:v", "2", "-pix_fmt", "yuvj444p", "-f", "image2pipe"}, "JPEG", bytes,
                            error);
}

}  // namespace render
