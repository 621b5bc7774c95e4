#include "tools/render/Video.h"

#include "tools/render/OutputFiles.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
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

std::string seconds(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", s);
    return buf;
}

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
    if (sequence) args.insert(args.end(), {"-f", "image2", "-framerate", sequenceRate.text()});
    args.insert(args.end(), {"-i", ffmpegFileName(path)});
    return args;
}

bool probeVideo(const std::string& ffprobe, const VideoSource& source, VideoInfo& info, std::string& error) {
    std::vector<std::string> args = {ffprobe, "-v", "error", "-show_entries",
                                     "stream=codec_type,pix_fmt,width,height,avg_frame_rate,r_frame_rate,nb_frames,duration,"
                                     "color_space,color_range,color_primaries,color_transfer:"
                                     "stream_tags=rotate:stream_side_data=rotation:format=duration",
                                     "-of", "flat"};
    if (source.sequence) args.insert(args.end(), {"-f", "image2", "-framerate", source.sequenceRate.text()});
    args.insert(args.end(), {"-i", ffmpegFileName(source.path)});
    std::string out, why;
    if (!runForOutput(args, out, why)) {
        error = notAVideo(source.path) + (why.empty() ? "" : " (" + why + ")");
        return false;
    }
    std::map<std::string, std::string> values = flatValues(out);
    int video = -1;
    for (int i = 0; values.count("streams.stream." + std::to_string(i) + ".codec_type"); ++i) {
        const std::string type = values["streams.stream." + std::to_string(i) + ".codec_type"];
        if (type == "video" && video < 0) video = i;
        if (type == "audio") info.hasAudio = true;
    }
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
    // ffmpeg turns rotated videos upright while decoding; so does the size here.
    double rotation = 0;
    auto endsWith = [](const std::string& text, const std::string& tail) {
        return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    };
    for (const auto& [key, value] : values)
        if (key.rfind(s, 0) == 0 && (endsWith(key, ".rotation") || endsWith(key, ".tags.rotate")))
            rotation = std::atof(value.c_str());
    if (std::fmod(std::fabs(std::round(rotation)), 180.0) == 90.0) std::swap(info.width, info.height);

    info.colour = {tagValue(values[s + "color_space"]), tagValue(values[s + "color_range"]),
                   tagValue(values[s + "color_primaries"]), tagValue(values[s + "color_transfer"])};
    const std::string format = values[s + "pix_fmt"];
    info.yuv = format.rfind("yuv", 0) == 0 || format.rfind("nv", 0) == 0;
    if (source.sequence) info.rate = source.sequenceRate;
    else if (!parseRate(values[s + "avg_frame_rate"], info.rate) && !parseRate(values[s + "r_frame_rate"], info.rate))
        info.rate = {25, 1};
    info.duration = std::atof(values[s + "duration"].c_str());
    if (info.duration <= 0) info.duration = std::atof(values["format.duration"].c_str());
    info.frames = std::atol(values[s + "nb_frames"].c_str());
    if (info.frames <= 0) info.frames = static_cast<long>(std::lround(info.duration * info.rate.value()));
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

bool VideoReader::open(const std::string& ffmpeg, const VideoSource& source, int width, int height, const Rate& rate,
                       long maxFrames, const ColourTags& colour, std::string& error) {
    width_ = width;
    height_ = height;
    path_ = source.path;
    // Constant rate first (frame n then sits at n / rate), then the size and
    // the conversion to RGB by the input's matrix and range, then bottom row
    // first as GL wants it.
    std::string filters = "fps=" + rate.text() + ",scale=" + std::to_string(width) + ":" + std::to_string(height) +
                          ":flags=area";
    if (!colour.matrix.empty()) filters += ":in_color_matrix=" + scaleMatrix(colour.matrix);
    if (!colour.range.empty()) filters += ":in_range=" + colour.range;
    filters += ",format=rgba,vflip";
    std::vector<std::string> args = {ffmpeg, "-nostdin", "-hide_banner", "-v", "error"};
    const std::vector<std::string> input = source.inputArgs();
    args.insert(args.end(), input.begin(), input.end());
    args.insert(args.end(), {"-map", "0:v:0", "-an", "-sn", "-dn", "-vf", filters});
    if (maxFrames > 0) args.insert(args.end(), {"-frames:v", std::to_string(maxFrames)});
    args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"});
    if (!child_.start(args, false, true, error)) {
        error = "cannot start ffmpeg: " + error;
        return false;
    }
    return true;
}

bool VideoReader::read(Picture& frame, std::string& error) {
    if (frame.width != width_ || frame.height != height_) frame = Picture(width_, height_);
    const size_t got = readFully(child_.stdoutFd(), frame.rgba.data(), frame.rgba.size());
    if (got == frame.rgba.size()) {
        premultiply(frame.rgba.data(), frame.rgba.size() / 4);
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

bool VideoWriter::open(const std::string& ffmpeg, const std::string& path, const VideoOutput& o,
                       std::string& error) {
    alpha_ = o.alpha && o.format != VideoFormat::Mp4;
    written_ = 0;
    std::vector<std::string> args = {ffmpeg, "-nostdin", "-hide_banner", "-v", "error", "-f", "rawvideo",
                                     "-pix_fmt", "rgba", "-s", std::to_string(o.width) + "x" + std::to_string(o.height),
                                     "-framerate", o.rate.text(), "-i", "pipe:0"};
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
        args.insert(args.end(), {"-map", "1:a:0?", "-af", "apad", "-shortest"});
    }
    // Without alpha, premultiplied colour is the picture over black. 4:2:0
    // video needs even sizes: an odd last row or column is cut. RGB becomes
    // YUV by the matrix and range the output is tagged with.
    const ColourTags& c = o.colour;
    const std::string toYuv = "vflip,crop=trunc(iw/2)*2:trunc(ih/2)*2,scale=out_color_matrix=" + scaleMatrix(c.matrix) +
                              ":out_range=" + c.range + ",format=" + (alpha_ ? "yuva420p" : "yuv420p");
    const std::vector<std::string> tags = {"-colorspace", c.matrix, "-color_range", c.range,
                                           "-color_primaries", c.primaries, "-color_trc", transferOption(c.transfer)};
    switch (o.format) {
        case VideoFormat::Mp4:
            args.insert(args.end(), {"-vf", toYuv, "-c:v", "libx264", "-preset", "medium", "-crf", "18"});
            args.insert(args.end(), tags.begin(), tags.end());
            if (audio) args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k"});
            args.insert(args.end(), {"-movflags", "+faststart", "-f", "mp4"});
            break;
        case VideoFormat::WebM:
            args.insert(args.end(), {"-vf", toYuv, "-c:v", "libvpx-vp9", "-crf", "30", "-b:v", "0", "-deadline",
                                     "good", "-cpu-used", "4", "-row-mt", "1"});
            args.insert(args.end(), tags.begin(), tags.end());
            if (audio) args.insert(args.end(), {"-c:a", "libopus", "-b:a", "128k"});
            args.insert(args.end(), {"-f", "webm"});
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
    return true;
}

bool VideoWriter::write(const Picture& frame, std::string& error) {
    const uint8_t* data = frame.rgba.data();
    if (alpha_) {
        straight_ = frame.rgba;
        unpremultiply(straight_.data(), straight_.size() / 4);
        data = straight_.data();
    }
    if (writeFully(child_.stdinFd(), data, frame.rgba.size())) {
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
