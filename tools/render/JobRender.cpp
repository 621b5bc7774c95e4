#include "tools/render/EffectHost.h"
#include "tools/render/FrameQueue.h"
#include "tools/render/Gallery.h"
#include "tools/render/GlColour.h"
#include "tools/render/Job.h"
#include "tools/render/ToolColour.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace render {

namespace fs = std::filesystem;

namespace {

// The encoded bytes of one output picture.
bool encodeImage(ImageFormat format, const Picture& picture, const std::string& ffmpeg, std::vector<uint8_t>& bytes,
                 std::string& error) {
    switch (format) {
        case ImageFormat::Png: return encodePng(picture, bytes, error);
        case ImageFormat::Jpeg: return encodeJpeg(ffmpeg, picture, bytes, error);
        case ImageFormat::WebP: return encodeWebp(ffmpeg, picture, bytes, error);
    }
    return false;
}
// How the input's frames are decoded for a run.
DecodePlan decodePlan(const Job& job, int width, int height, long maxFrames) {
    DecodePlan plan;
    plan.width = width;
    plan.height = height;
    plan.inner = placement(job.shownW, job.shownH, width, height, job.fit);
    plan.rate = job.rate;
    // A sequence's members are one frame each; frames with their own times
    // are kept as they come.
    plan.everyFrame = job.sequenceIn || !job.video.frameTimes.empty();
    plan.maxFrames = maxFrames;
    plan.colour = job.decodeColour;
    plan.toneMap = job.video.hdr;
    plan.libvpx = job.video.alpha;
    return plan;
}

// Planar YUV comes through the pipe when the GL side or the tool converts it
// as ffmpeg would: 8-bit 4:2:0 or 4:4:4 video by a BT.601 or BT.709 matrix,
// drawn at its own size. Everything else (alpha, HDR, 10-bit, other
// matrices, scaling) is converted by ffmpeg, to RGBA.
PixelLayout inputLayout(const Job& job, const DecodePlan& plan) {
    const VideoInfo& v = job.video;
    if (job.stillIn || job.sequenceIn || !v.yuv || v.hdr || v.alpha || !planesConvertible(plan.colour) ||
        colourSide() == ColourSide::Ffmpeg)
        return PixelLayout::Rgba;
    const Placement& inner = plan.inner;
    const bool ownSize = plan.width == v.width && plan.height == v.height &&
                         (inner.width <= 0 || (inner.width == plan.width && inner.height == plan.height));
    // ffmpeg takes the JPEG formats ("yuvj") for full range whatever the tags.
    const std::string& f = v.pixelFormat;
    if (!ownSize || (f.rfind("yuvj", 0) == 0 && plan.colour.range != "pc")) return PixelLayout::Rgba;
    if (f == "yuv444p" || f == "yuvj444p") return PixelLayout::Yuv444;
    if ((f == "yuv420p" || f == "yuvj420p") && plan.width % 2 == 0 && plan.height % 2 == 0) return PixelLayout::Yuv420;
    return PixelLayout::Rgba;
}

// Planar YUV goes to the encoder for MP4 and WebM without alpha at a steady
// rate, by a matrix the GL side and the tool convert.
PixelLayout outputLayout(const VideoOutput& out) {
    const bool planar = (out.format == VideoFormat::Mp4 || (out.format == VideoFormat::WebM && !out.alpha)) &&
                        out.frameTimes.empty() && planesConvertible(out.colour) && colourSide() != ColourSide::Ffmpeg;
    if (!planar) return PixelLayout::Rgba;
    return out.quality == VideoQuality::Full ? PixelLayout::Yuv444 : PixelLayout::Yuv420;
}

bool refuseClobber(const Options& o, const std::string& target) {
    std::error_code ec;
    return o.noClobber && fs::exists(target, ec);
}

// Any file the run writes must not be the input or one of its members.
bool isInput(const Options& o, const Job& job, const std::string& target) {
    return job.sequenceIn ? job.inputNames.holds(target) : sameFile(o.input, target);
}

bool writeImage(const Job& job, OutputFiles& files, const std::string& target, const Picture& picture,
                std::string& why) {
    std::string temp;
    std::vector<uint8_t> bytes;
    if (!files.create(target, temp, why)) return false;
    if (!encodeImage(job.imageFormat, picture, job.ffmpeg, bytes, why) ||
        !writeWholeFile(temp, bytes.data(), bytes.size(), why)) {
        why = "cannot write " + target + ": " + why;
        return false;
    }
    return true;
}

// The frames a run draws and the files it writes them to.
struct FramePlan {
    long total = 0;     // the frame count when it is known in advance (0: a whole video)
    long expected = 0;  // the count to show progress by and to number a sequence for
    bool sequence = false;
    SequenceNames names;
};

// Works out the plan and, before any work, checks the first and last names
// the run expects to write.
int planFrames(const Options& o, const Job& job, FramePlan& plan) {
    plan.total = job.stillIn ? std::max(1L, o.frames) : o.frames;
    plan.expected = plan.total;
    if (!plan.expected) {
        double length = job.video.duration > 0 ? job.video.duration - o.start : 0;
        if (o.duration > 0 && (length <= 0 || o.duration < length)) length = o.duration;
        plan.expected = length > 0 ? static_cast<long>(std::ceil(length * job.rate.value() - 1e-6)) : job.video.frames;
    }
    plan.sequence = job.imageOut && plan.total != 1;
    std::string error;
    if (plan.sequence && !plan.names.init(o.output, plan.expected, error)) return fail(kBadCommand, error);
    const SequenceNames& names = plan.names;
    for (const std::string& target : plan.sequence ? std::vector<std::string>{names.name(1), names.name(std::max(1L, plan.expected))}
                                                   : std::vector<std::string>{o.output}) {
        if (isInput(o, job, target) || (plan.sequence && !job.sequenceIn && names.holds(o.input)))
            return fail(kBadCommand, "the output " + target + " would replace the input " + o.input);
        if (refuseClobber(o, target)) return fail(kBadCommand, target + " exists (--no-clobber)");
    }
    return kCarryOn;
}

// Starts the encoder of a video output on a temporary file beside the target.
bool openVideoOutput(const Options& o, const Job& job, OutputFiles& files, VideoWriter& writer, std::string& temp,
                     std::string& error) {
    if (!files.create(o.output, temp, error)) return false;
    VideoOutput out;
    out.format = job.videoFormat;
    out.width = job.outW;
    out.height = job.outH;
    out.rate = job.rate;
    out.frameTimes = job.video.frameTimes;
    out.length = job.video.length;
    out.soundLength = videoLength(o, job);
    // Stills and RGB sources are sRGB pictures, shown as BT.709 video, and
    // so is HDR once tone-mapped.
    out.colour = !job.stillIn && job.video.yuv && !job.video.hdr ? job.decodeColour : defaultColourTags(1920, 1080);
    out.alpha = job.transparent;
    out.codec = job.codec;
    out.quality = job.quality;
    if (!job.stillIn && job.video.hasAudio) out.audio = job.source;
    if (!o.audio.empty()) {
        out.audio = VideoSource();
        out.audio.path = o.audio;
    }
    out.layout = outputLayout(out);
    return writer.open(job.ffmpeg, temp, out, error);
}

// Ends the encoder. ffmpeg does not always fail when its output could not be
// written whole (a full disk at the end of the file): the file must hold
// every frame sent.
int finishVideo(const Options& o, VideoWriter& writer, const Job& job, const std::string& videoTemp) {
    std::string error;
    if (!writer.finish(error)) return fail(kFailed, "cannot write " + o.output + ": " + error);
    if (interrupted()) return interruptedExit();
    const long packets = countVideoPackets(job.ffprobe, videoTemp, error);
    if (packets != writer.framesWritten())
        return fail(kFailed, "cannot write " + o.output + ": " +
                                 (packets < 0 ? std::string("the file ffmpeg made cannot be read back")
                                              : "the file ffmpeg made holds " + std::to_string(packets) + " of " +
                                                    std::to_string(writer.framesWritten()) + " frames") +
                                 " (is the disk full?)");
    return kCarryOn;
}

// The summary line. Members of an earlier, longer sequence under the same
// name stay; say so rather than leave a mix that looks like one sequence.
void reportFrames(const Options& o, const Job& job, const FramePlan& plan, Progress& progress, long done) {
    const SequenceNames& names = plan.names;
    if (!o.quiet) {
        progress.finish(done);
        if (plan.sequence)
            std::fprintf(stderr, "rezodi-render: wrote %s ... %s (%dx%d)\n", names.name(1).c_str(),
                         names.name(done).c_str(), job.outW, job.outH);
        else {
            // Codecs may lose the last rows or columns (see encodedSize).
            const bool video = !job.imageOut;
            std::fprintf(stderr, "rezodi-render: wrote %s (%dx%d, %ld frame%s)\n", o.output.c_str(),
                         video ? encodedSize(job.videoFormat, job.codec, job.quality, job.outW) : job.outW,
                         video ? encodedSize(job.videoFormat, job.codec, job.quality, job.outH) : job.outH, done,
                         done == 1 ? "" : "s");
        }
    }
    std::error_code ec;
    if (plan.sequence && fs::exists(names.name(done + 1), ec)) {
        long last = done + 1;
        while (last < done + 1000000 && fs::exists(names.name(last + 1), ec)) ++last;
        notice("note: " + names.name(done + 1) + (last > done + 1 ? " ... " + names.name(last) : "") +
               " are left from an earlier run; this run wrote " + std::to_string(done) + " frames");
    }
}

}  // namespace

// Every style on one contact sheet, each tile drawn by an instance of its own.
int renderGallery(const Options& o, Job& job, OutputFiles& files) {
    std::string error;
    if (isInput(o, job, o.output)) return fail(kBadCommand, "the output " + o.output + " is one of the input's pictures");
    if (refuseClobber(o, o.output)) return fail(kBadCommand, o.output + " exists (--no-clobber)");
    Picture frame;
    if (job.stillIn) {
        frame = fitted(job.still, job.tileW, job.tileH, job.fit);
    } else {
        VideoReader reader;
        if (!reader.open(job.ffmpeg, job.source, decodePlan(job, job.tileW, job.tileH, 1), error))
            return fail(kFailed, error);
        const bool got = reader.read(frame, error);
        if (!reader.close(error) || !got)
            return fail(kFailed, error.empty() ? "cannot read a frame of " + o.input + " at " +
                                                     std::to_string(o.start) + " seconds" : error);
    }
    const int tiles = static_cast<int>(job.style->labels.size());
    const GalleryLayout layout = galleryLayout(tiles, job.tileW, job.tileH);
    Picture sheet = gallerySheet(layout);
    Progress progress("tiles", tiles, !o.quiet);
    for (int i = 0; i < tiles; ++i) {
        if (interrupted()) {
            progress.abandon();
            return interruptedExit();
        }
        std::vector<Assignment> tileSettings = job.settings;
        tileSettings.push_back({job.style->index, static_cast<float>(i), false, ""});
        Effect effect(*job.plugin);
        Picture tile;
        if (!createEffect(effect, job.tileW, job.tileH, tileSettings, error) ||
            !renderPicture(effect, frame, job.substeps, tile, error))
            return fail(progress, kFailed, error);
        placeTile(sheet, layout, i, tile, job.style->labels[static_cast<size_t>(i)]);
        progress.update(i + 1);
    }
    progress.abandon();
    if (!writeImage(job, files, o.output, sheet, error)) return fail(kFailed, error);
    if (interrupted()) return interruptedExit();
    if (!files.commit(error)) return fail(kFailed, error);
    if (!o.quiet)
        std::fprintf(stderr, "rezodi-render: wrote %s (%d styles, tiles of %dx%d)\n", o.output.c_str(), tiles,
                     job.tileW, job.tileH);
    return 0;
}

// A still, an animated still or a video, as one picture, a numbered sequence
// or a video file.
int renderFrames(const Options& o, Job& job, OutputFiles& files) {
    FramePlan plan;
    if (const int code = planFrames(o, job, plan); code != kCarryOn) return code;
    std::string error;
    const bool big = static_cast<long>(job.outW) * job.outH >= 4000000L;  // worth a word while it works
    if (job.stillIn) {
        if (big && !o.quiet) notice("scaling and rendering " + std::to_string(job.outW) + "x" + std::to_string(job.outH));
        job.still = fitted(job.still, job.outW, job.outH, job.fit);
    }
    VideoReader reader;
    const DecodePlan decode = [&] {
        DecodePlan d = decodePlan(job, job.outW, job.outH, plan.total);
        d.layout = inputLayout(job, d);
        d.planeFormat = job.video.pixelFormat;
        return d;
    }();
    if (!job.stillIn && !reader.open(job.ffmpeg, job.source, decode, error)) return fail(kFailed, error);
    VideoWriter writer;
    std::string videoTemp;
    if (!job.imageOut && !openVideoOutput(o, job, files, writer, videoTemp, error)) return fail(kFailed, error);

    Effect effect(*job.plugin);
    if (!createEffect(effect, job.outW, job.outH, job.settings, error)) return fail(kFailed, error);
    // Colour conversions of planes in the pipes, on the GL side or in the
    // reading and writing threads, set up before the first frame.
    const bool onGl = colourSide() == ColourSide::Gl;
    YuvToRgb toRgb;
    RgbToYuv toYuv;
    ToolColour planesIn, planesOut;
    if (decode.layout != PixelLayout::Rgba) {
        const bool made = onGl ? toRgb.init(decode.layout, job.outW, job.outH, decode.colour, error) &&
                                     effect.uploadRGBA8(nullptr, job.outW, job.outH)
                               : planesIn.initToRgba(decode.layout, job.outW, job.outH, decode.colour, error);
        if (!made)
            return fail(kFailed, error.empty() ? "cannot make a " + std::to_string(job.outW) + "x" +
                                                     std::to_string(job.outH) + " texture" : error);
    }
    if (!job.imageOut && writer.layout() != PixelLayout::Rgba &&
        !(onGl ? toYuv.init(writer.layout(), job.outW, job.outH, writer.width(), writer.height(), writer.colour(), error)
               : planesOut.initToPlanes(writer.layout(), job.outW, job.outH, writer.width(), writer.height(),
                                        writer.colour(), error)))
        return fail(kFailed, error);
    if (const char* asked = std::getenv(kColourVariable); asked && *asked) {
        const bool in = decode.layout != PixelLayout::Rgba, out = writer.layout() != PixelLayout::Rgba;
        if (in || out)
            notice(std::string("colour converted ") + (onGl ? "on the GL side: " : "in rezodi-render: ") +
                   (in && out ? "in and out" : in ? "in" : "out"));
        else
            notice("colour converted by ffmpeg");
    }
    Progress progress("frames", plan.expected, !o.quiet && plan.expected != 1);

    // Three stages at once: a thread reads decoded frames ahead, this one
    // draws them, and another writes the drawn ones to the encoder. A frame's
    // read-back is taken only once the next frame's draw is queued.
    FrameQueue decoded(2), drawn(2);
    std::string readError, writeError;
    QueueThread readAhead(decoded), writeBehind(drawn);
    if (!job.stillIn)
        readAhead.start([&] {
            FrameBytes planes;
            for (;;) {
                FrameBytes frame = decoded.spare();
                if (!reader.read(planesIn.ready() ? planes : frame, readError)) break;
                if (planesIn.ready()) {
                    frame.resize(frameBytes(PixelLayout::Rgba, job.outW, job.outH));
                    planesIn.toRgba(planes.data(), frame.data());
                }
                if (!decoded.push(std::move(frame))) break;
            }
            decoded.close();
        });
    if (!job.imageOut)
        writeBehind.start([&] {
            FrameBytes frame, planes;
            if (planesOut.ready()) planes.resize(frameBytes(writer.layout(), writer.width(), writer.height()));
            while (drawn.pop(frame)) {
                if (planesOut.ready()) planesOut.toPlanes(frame.data(), planes.data());
                if (!writer.write(planesOut.ready() ? planes : frame, writeError)) {
                    drawn.close();
                    break;
                }
            }
        });
    // What a frame's read-back holds: the planes the GL side made, or the picture.
    const size_t outBytes = job.imageOut ? 0
                            : toYuv.ready() ? frameBytes(writer.layout(), writer.width(), writer.height())
                                            : frameBytes(PixelLayout::Rgba, job.outW, job.outH);
    bool readPending = false;
    long done = 0;
    auto writeFailure = [&] {
        writeBehind.join();
        if (interrupted()) return interruptedExit();
        return fail(progress, kFailed, "cannot write " + o.output + ": " + writeError);
    };
    // Hands the frame read back last to the writer: kCarryOn, or the exit code.
    auto passOn = [&] {
        if (!readPending) return kCarryOn;
        readPending = false;
        FrameBytes frame = drawn.spare();
        frame.resize(outBytes);
        const bool read = toYuv.pending() ? toYuv.finish(frame.data()) : effect.surface().finishRead(frame.data());
        if (!read) return fail(progress, kFailed, "cannot read the picture back from OpenGL");
        if (!drawn.push(std::move(frame))) return writeFailure();
        ++done;
        progress.update(done);
        return kCarryOn;
    };
    FrameBytes frame;
    Picture output;
    long drawnFrames = 0;
    while (!plan.total || drawnFrames < plan.total) {
        if (interrupted()) break;
        if (job.stillIn) {
            if (drawnFrames == 0 && !effect.uploadRGBA8(job.still.rgba.data(), job.still.width, job.still.height))
                return fail(progress, kFailed, "cannot make a " + std::to_string(job.still.width) + "x" +
                                                   std::to_string(job.still.height) + " texture");
        } else {
            if (!decoded.pop(frame)) {
                readAhead.join();
                if (!readError.empty()) return fail(progress, kFailed, readError);
                break;
            }
            const bool uploaded = toRgb.ready() ? toRgb.convert(frame.data(), effect.surface().input())
                                                : effect.uploadRGBA8(frame.data(), job.outW, job.outH);
            if (!uploaded)
                return fail(progress, kFailed, "cannot make a " + std::to_string(job.outW) + "x" +
                                                   std::to_string(job.outH) + " texture");
        }
        if (!drawFrames(effect, job.substeps, error)) return fail(progress, kFailed, error);
        ++drawnFrames;
        if (interrupted()) break;
        if (job.imageOut) {
            const std::string target = plan.sequence ? plan.names.name(done + 1) : o.output;
            if (isInput(o, job, target)) return fail(progress, kBadCommand, "the output " + target + " would replace the input");
            if (refuseClobber(o, target)) return fail(progress, kBadCommand, target + " exists (--no-clobber)");
            if (big && !o.quiet) notice("writing " + target);
            output.width = job.outW;
            output.height = job.outH;
            output.rgba = effect.surface().readBytes();
            if (!writeImage(job, files, target, output, error)) return fail(progress, kFailed, error);
            ++done;
            progress.update(done);
            continue;
        }
        if (const int code = passOn(); code != kCarryOn) return code;
        const bool started = toYuv.ready() ? toYuv.start(effect.surface().output().texture)
                                             : effect.surface().startRead();
        if (!started) return fail(progress, kFailed, "cannot read the picture back from OpenGL");
        readPending = true;
    }
    if (!interrupted() && !job.imageOut)
        if (const int code = passOn(); code != kCarryOn) return code;
    writeBehind.join();
    if (!writeError.empty() && !interrupted()) return writeFailure();
    readAhead.join();
    progress.abandon();
    if (interrupted()) return interruptedExit();
    if (!readError.empty()) return fail(kFailed, readError);
    if (!job.stillIn && !reader.close(error)) return fail(kFailed, error);
    if (done == 0)
        return fail(kFailed, "cannot read " + o.input + ": it holds no frames" +
                                 (o.start > 0 ? " after " + std::to_string(o.start) + " seconds" : ""));
    if (!job.imageOut)
        if (const int code = finishVideo(o, writer, job, videoTemp); code != kCarryOn) return code;
    if (interrupted()) return interruptedExit();
    if (!files.commit(error)) return fail(kFailed, error);
    warnAboutInput(o, job, reader.damage(), writer.damage(), done);
    reportFrames(o, job, plan, progress, done);
    return 0;
}

}  // namespace render
