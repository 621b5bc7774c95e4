// Encoding through ffmpeg: raw frames from a pipe, or the timed Matroska
// stream, into MP4, WebM, GIF or MOV with the input's sound.
#include "tools/render/Video.h"

#include "host/NumberText.h"
#include "tools/render/MatroskaStream.h"
#include "tools/render/OutputFiles.h"

namespace render {

std::string audioFilters(VideoFormat format, double length) {
    // Opus takes mono to 5.1 and 7.1 in their usual order only; other
    // layouts (5.1(side) from AC-3 and cameras, 2.1, 4.0, 7.1(wide)) are
    // mapped to the nearest of those.
    std::string filters =
        format == VideoFormat::WebM ? "aformat=channel_layouts=mono|stereo|3.0|quad|5.0|5.1|6.1|7.1," : "";
    // Audio that ends early is padded with silence; all of it is cut where
    // the last frame ends, to the sample (-shortest would cut a packet or
    // more later, and only where it knows no length).
    filters += "apad";
    if (length > 0) filters += ",atrim=end=" + numtext::fixed(length, 6);
    return filters;
}

namespace {

// ffprobe names two transfers by their systems; the encoder's options by
// their gammas.
std::string transferOption(const std::string& name) {
    if (name == "bt470m") return "gamma22";
    if (name == "bt470bg") return "gamma28";
    return name;
}

}  // namespace

bool VideoWriter::open(const std::string& ffmpeg, const std::string& path, const VideoOutput& o,
                       std::string& error) {
    alpha_ = o.alpha && (o.format == VideoFormat::WebM || o.format == VideoFormat::Gif ||
                         (o.format == VideoFormat::Mov && movCodecHasAlpha(o.codec)));
    written_ = 0;
    width_ = o.width;
    height_ = o.height;
    frameTimes_ = o.frameTimes;
    end_ = o.length;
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
        // "?": a source without audio simply gives a silent video.
        args.insert(args.end(), {"-map", "1:a:0?", "-af", audioFilters(o.format, o.soundLength)});
        if (o.soundLength <= 0) args.push_back("-shortest");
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
    // The frames carry the description too, not only the container: codecs
    // such as ProRes write it into each frame, and decoders read it there.
    const std::string describe = "setparams=colorspace=" + c.matrix + ":range=" + c.range +
                                 ":color_primaries=" + c.primaries + ":color_trc=" + c.transfer;
    auto toYuv = [&](const std::string& format) {
        if (planes) return describe;
        return fit + ",scale=out_color_matrix=" + scaleMatrix(c.matrix) + ":out_range=" + c.range + ",format=" + format +
               "," + describe;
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
        auto timeOf = [&](size_t k) {
            return k < frameTimes_.size() ? frameTimes_[k]
                                          : frameTimes_.back() + static_cast<double>(k + 1 - frameTimes_.size()) / rate_;
        };
        // Each frame lasts until the next; the last as long as the input's.
        const double time = timeOf(n);
        const double next = n + 1 == frameTimes_.size() && end_ > time ? end_ : timeOf(n + 1);
        matroskaFrameHead(block_, time, next - time, size);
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
    damage_ = status == 0 ? child_.errorOutput() : "";
    if (status != 0) {
        const std::string said = child_.errorOutput();
        error = "ffmpeg failed" + (said.empty() ? " (exit status " + std::to_string(status) + ")" : ": " + said);
        return false;
    }
    return true;
}

}  // namespace render
