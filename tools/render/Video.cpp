#include "tools/render/Video.h"

#include "tools/render/OutputFiles.h"

#include <cmath>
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

static std::string unquote(std::string v) {
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
}

static std::string notAVideo(const std::string& path) {
    return "cannot read " + path + ": it is neither a PNG or JPEG picture nor a video ffmpeg can read";
}

bool probeVideo(const std::string& ffprobe, const std::string& path, VideoInfo& info, std::string& error) {
    std::string out;
    std::string why;
    if (!runForOutput({ffprobe, "-v", "error", "-show_entries",
                       "stream=codec_type,width,height,avg_frame_rate,r_frame_rate,nb_frames,duration:"
                       "stream_tags=rotate:stream_side_data=rotation:format=duration",
                       "-of", "flat", "--", path},
                      out, why)) {
        error = notAVideo(path) + (why.empty() ? "" : " (" + why + ")");
        return false;
    }
    // Lines like: streams.stream.0.width=64
    std::map<std::string, std::string> values;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = unquote(line.substr(eq + 1));
    }
    int video = -1;
    for (int i = 0; values.count("streams.stream." + std::to_string(i) + ".codec_type"); ++i) {
        const std::string type = values["streams.stream." + std::to_string(i) + ".codec_type"];
        if (type == "video" && video < 0) video = i;
        if (type == "audio") info.hasAudio = true;
    }
    if (video < 0) {
        error = notAVideo(path);
        return false;
    }
    const std::string s = "streams.stream." + std::to_string(video) + ".";
    info.width = std::atoi(values[s + "width"].c_str());
    info.height = std::atoi(values[s + "height"].c_str());
    if (info.width <= 0 || info.height <= 0) {
        error = notAVideo(path);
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

    if (!parseRate(values[s + "avg_frame_rate"], info.rate) && !parseRate(values[s + "r_frame_rate"], info.rate))
        info.rate = {25, 1};
    info.frames = std::atol(values[s + "nb_frames"].c_str());
    if (info.frames <= 0) {
        double duration = std::atof(values[s + "duration"].c_str());
        if (duration <= 0) duration = std::atof(values["format.duration"].c_str());
        info.frames = static_cast<long>(std::lround(duration * info.rate.value()));
    }
    return true;
}

bool VideoReader::open(const std::string& ffmpeg, const std::string& path, int width, int height, const Rate& rate,
                       long maxFrames, std::string& error) {
    width_ = width;
    height_ = height;
    path_ = path;
    // Constant rate first (frame n then sits at n / rate), then the size, then
    // bottom row first as GL wants it.
    const std::string filters = "fps=" + rate.text() + ",scale=" + std::to_string(width) + ":" +
                                std::to_string(height) + ":flags=area,vflip";
    std::vector<std::string> args = {ffmpeg, "-nostdin", "-hide_banner", "-v", "error", "-i", path,
                                     "-map", "0:v:0", "-an", "-sn", "-dn", "-vf", filters};
    if (maxFrames > 0) {
        args.push_back("-frames:v");
        args.push_back(std::to_string(maxFrames));
    }
    for (const char* a : {"-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"}) args.push_back(a);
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
    if (interrupted()) child_.terminate();
    const int status = child_.wait();
    if (status != 0 && !interrupted()) {
        error = "cannot read " + path_ + ": ffmpeg failed: " + child_.errorOutput();
        return false;
    }
    return true;
}

bool VideoWriter::open(const std::string& ffmpeg, const std::string& path, VideoFormat format, int width,
                       int height, const Rate& rate, const std::string& audioSource, std::string& error) {
    std::vector<std::string> args = {ffmpeg, "-hide_banner", "-v", "error", "-f", "rawvideo",
                                     "-pix_fmt", "rgba", "-s", std::to_string(width) + "x" + std::to_string(height),
                                     "-framerate", rate.text(), "-i", "pipe:0"};
    const bool audio = !audioSource.empty() && format != VideoFormat::Gif;
    if (audio) {
        args.push_back("-i");
        args.push_back(audioSource);
    }
    args.push_back("-map");
    args.push_back("0:v:0");
    if (audio) {
        // "?": a source without audio simply gives a silent video.
        for (const char* a : {"-map", "1:a:0?", "-shortest"}) args.push_back(a);
    }
    // Colour is premultiplied, so dropping alpha shows the picture over black.
    // 4:2:0 video needs even sizes: an odd last row or column is cut.
    const char* evenCrop = "vflip,crop=trunc(iw/2)*2:trunc(ih/2)*2";
    switch (format) {
        case VideoFormat::Mp4:
            for (const char* a : {"-vf", evenCrop, "-c:v", "libx264", "-preset", "medium", "-crf", "18", "-pix_fmt",
                                  "yuv420p", "-movflags", "+faststart"})
                args.push_back(a);
            if (audio)
                for (const char* a : {"-c:a", "aac", "-b:a", "192k"}) args.push_back(a);
            args.push_back("-f");
            args.push_back("mp4");
            break;
        case VideoFormat::WebM:
            for (const char* a : {"-vf", evenCrop, "-c:v", "libvpx-vp9", "-crf", "30", "-b:v", "0", "-deadline",
                                  "good", "-cpu-used", "4", "-row-mt", "1", "-pix_fmt", "yuv420p"})
                args.push_back(a);
            if (audio)
                for (const char* a : {"-c:a", "libopus", "-b:a", "128k"}) args.push_back(a);
            args.push_back("-f");
            args.push_back("webm");
            break;
        case VideoFormat::Gif:
            // One palette made for the whole clip keeps the looks' few colours exact.
            for (const char* a : {"-vf", "vflip,split[a][b];[a]palettegen=stats_mode=full[p];[b][p]paletteuse",
                                  "-loop", "0", "-f", "gif"})
                args.push_back(a);
            break;
    }
    args.push_back("-y");
    args.push_back(path);
    if (!child_.start(args, true, false, error)) {
        error = "cannot start ffmpeg: " + error;
        return false;
    }
    return true;
}

bool VideoWriter::write(const Picture& frame, std::string& error) {
    if (writeFully(child_.stdinFd(), frame.rgba.data(), frame.rgba.size())) return true;
    if (!interrupted()) {
        child_.closeStdin();
        child_.wait();
        error = "ffmpeg failed: " + child_.errorOutput();
    }
    return false;
}

bool VideoWriter::finish(std::string& error) {
    child_.closeStdin();
    const int status = child_.wait();
    if (status != 0) {
        error = "ffmpeg failed: " + child_.errorOutput();
        return false;
    }
    return true;
}

}  // namespace render
