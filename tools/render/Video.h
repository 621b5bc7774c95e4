// Videos through the system's ffmpeg: ffprobe describes the input, one ffmpeg
// decodes it to raw RGBA frames on a pipe, another encodes raw RGBA frames
// from a pipe into MP4, WebM or GIF, carrying the input's audio over.
#pragma once

#include "tools/render/Picture.h"
#include "tools/render/Process.h"

#include <string>

namespace render {

// A frame rate as a fraction, the way ffmpeg writes it ("30000/1001").
struct Rate {
    long num = 0;
    long den = 1;
    double value() const { return den > 0 ? static_cast<double>(num) / static_cast<double>(den) : 0.0; }
    std::string text() const { return std::to_string(num) + "/" + std::to_string(den); }
    bool valid() const { return num > 0 && den > 0; }
};
// "25", "29.97" or "30000/1001"; false for anything else or a rate <= 0.
bool parseRate(const std::string& text, Rate& rate);

struct VideoInfo {
    int width = 0;   // as shown, after the rotation the file asks for
    int height = 0;
    Rate rate;
    long frames = 0;  // estimate; 0 when unknown
    bool hasAudio = false;
};

bool probeVideo(const std::string& ffprobe, const std::string& path, VideoInfo& info, std::string& error);

class VideoReader {
public:
    // Frames come scaled to width x height, at `rate` frames per second
    // (frames are dropped or repeated to keep it constant), at most
    // maxFrames of them (0: all).
    bool open(const std::string& ffmpeg, const std::string& path, int width, int height, const Rate& rate,
              long maxFrames, std::string& error);
    // False at the end of the video or on a failure (error then says why).
    bool read(Picture& frame, std::string& error);
    // Waits for the decoder; false when it failed.
    bool close(std::string& error);

private:
    Child child_;
    int width_ = 0;
    int height_ = 0;
    std::string path_;
};

enum class VideoFormat { Mp4, WebM, Gif };

class VideoWriter {
public:
    // audioSource: a file whose audio goes along, "" for none.
    bool open(const std::string& ffmpeg, const std::string& path, VideoFormat format, int width, int height,
              const Rate& rate, const std::string& audioSource, std::string& error);
    bool write(const Picture& frame, std::string& error);
    bool finish(std::string& error);

private:
    Child child_;
};

}  // namespace render
