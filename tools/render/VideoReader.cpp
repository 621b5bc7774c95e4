// Decoding through ffmpeg: raw frames on a pipe, RGBA or the source's planes.
#include "tools/render/Video.h"

#include "tools/render/OutputFiles.h"

#include <algorithm>
#include <cmath>

namespace render {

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

bool VideoReader::open(const std::string& ffmpeg, const VideoSource& source, const DecodePlan& plan,
                       std::string& error) {
    width_ = plan.width;
    height_ = plan.height;
    path_ = source.path;
    // Constant rate first (frame n then sits at n / rate) unless every frame
    // is kept with its own time, then the frames as the layout wants them.
    layout_ = plan.layout;
    // The last frame is kept whatever its packet's length says (QuickTime's
    // last one may last a tick), and as many frames come out as the part's
    // length holds at the rate: the last one is repeated where a short
    // length would otherwise end the stream early.
    const long frames = plan.everyFrame || source.length <= 0 ? 0 : steadyFrames(source.length, plan.rate);
    const long limit = frames > 0 && plan.maxFrames > 0 ? std::min(frames, plan.maxFrames) : std::max(frames, plan.maxFrames);
    // Interlaced fields woven into a frame comb on anything that moves: one
    // frame per frame, each field's missing lines made from both fields.
    std::string filters = source.deinterlace ? "bwdif=mode=send_frame:parity=auto:deint=all," : "";
    if (!plan.everyFrame) filters += "fps=" + plan.rate.text() + ":eof_action=pass,";
    if (frames > 0) filters += "tpad=stop=-1:stop_mode=clone,";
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
    if (limit > 0) args.insert(args.end(), {"-frames:v", std::to_string(limit)});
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
    // At "-v error" a decoder that goes on says only what went wrong.
    damage_ = status == 0 ? child_.errorOutput() : "";
    return true;
}

}  // namespace render
