#include "host/NumberText.h"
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
#include <memory>
#include <thread>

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
// every frame sent. `finishing` and `checking` get the time each part took.
int finishVideo(const Options& o, VideoWriter& writer, const Job& job, const std::string& videoTemp,
                Clock::duration& finishing, Clock::duration& checking) {
    std::string error;
    const Clock::time_point start = Clock::now();
    if (!writer.finish(error)) return fail(kFailed, "cannot write " + o.output + ": " + error);
    if (interrupted()) return interruptedExit();
    const Clock::time_point finished = Clock::now();
    finishing = finished - start;
    const long packets = countVideoPackets(job.ffprobe, videoTemp, error);
    checking = Clock::now() - finished;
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
    if (!createContext(error)) return fail(kFailed, error);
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
                                                     timeText(o.start) : error);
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

namespace {

// How many threads convert video colour on either side of the GL thread,
// each a frame at a time: enough that conversion keeps pace with an encoder
// that has the other cores.
size_t colourLanes() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<size_t>(cores / 4, 1, 4);
}

// How many threads encode pictures at once for a sequence: a PNG of 1080p
// takes a quarter of a second, so more than for colour, but each holds a
// frame or two, and frames of 8K are 130 MB.
size_t pictureLanes() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<size_t>(cores / 3, 1, 4);
}

// Passes frames on unchanged: a hand-off with no work of its own (a frame
// read back into a mapped buffer always has a conversion to go through).
void passOn(FrameBytes& in, FrameBytes& out) { std::swap(in, out); }
void passOn(DrawnFrame& in, FrameBytes& out) { std::swap(in.bytes, out); }

// Starts each lane with a converter of its own, or passing frames on
// unchanged when there are no converters.
template <class In, class Convert>
void startLanes(BasicFrameLanes<In>& lanes, const std::vector<std::unique_ptr<ToolColour>>& colours,
                Convert convert) {
    for (size_t i = 0; i < lanes.lanes(); ++i) {
        if (colours.empty()) {
            lanes.start(i, [](In& in, FrameBytes& out) { passOn(in, out); });
            continue;
        }
        lanes.start(i, [colour = colours[i].get(), convert](In& in, FrameBytes& out) { convert(*colour, in, out); });
    }
}

// Set, a run prints where its stages spent their time.
constexpr char kTimesVariable[] = "REZODI_RENDER_TIMES";

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The stages of a run that draws frames, each on a thread of its own but for
// the GL side's: the source takes the decoder's frames, colour lanes turn
// planes into RGBA, the GL thread uploads, draws and reads back (DrawRing:
// it never waits for the frame it has just drawn), colour lanes turn RGBA
// into planes, and the sink feeds the encoder. Any stage that fails or ends
// early ends the others through the hand-offs between them; the run's
// files stay temporary until the whole run has succeeded.
class FramePipeline {
public:
    FramePipeline(const Options& o, Job& job, OutputFiles& files, const FramePlan& plan)
        : o_(o), job_(job), files_(files), plan_(plan), effect_(*job.plugin) {}

    // Opens the decoder and encoder and makes the GL objects: kCarryOn or the exit code.
    int open();
    // Runs every frame through: kCarryOn or the exit code.
    int run(Progress& progress);
    // Ends the decoder and encoder once every frame is through.
    int close();
    long done() const { return done_; }
    // What the decoder or encoder said of damage in the input, if anything.
    void warnAboutInput() const { render::warnAboutInput(o_, job_, reader_.damage(), writer_.damage(), done_); }
    void reportTimes(Clock::duration wall);

private:
    void startSource();
    void startSink();
    bool upload(long i, const FrameBytes& frame);
    int startRead(long i);
    int takeBack(long i);
    void startPictureSink();
    bool writePicture(long k, const FrameBytes& bytes);
    int writeFailure();
    // The sink gives up: the lanes drop their frames, and the GL thread stops
    // waiting for the buffers they held.
    void cancelDrawn() {
        if (drawn_) drawn_->cancel();
        readBacks_.close();
    }

    const Options& o_;
    Job& job_;
    OutputFiles& files_;
    const FramePlan& plan_;
    Progress* progress_ = nullptr;
    std::string error_;
    bool big_ = false;

    VideoReader reader_;
    DecodePlan decode_;
    VideoWriter writer_;
    std::string videoTemp_;
    Effect effect_;
    DrawRing ring_;
    YuvToRgb toRgb_;
    RgbToYuv toYuv_;
    size_t outBytes_ = 0;  // what one frame's read-back holds
    std::string readError_, writeError_;
    // A picture sink's failure: its exit code and the whole message.
    int pictureCode_ = kCarryOn;
    std::string pictureError_;

    // What the lanes work with comes before them, so that it outlives their
    // threads (the lanes are joined as they go).
    std::vector<std::unique_ptr<ToolColour>> colourIn_, colourOut_;
    std::vector<std::string> encodeErrors_;  // each picture lane's last
    // Where the tool converts the drawn frames, they are read back into
    // these, and the buffer each slot of the ring reads into.
    MappedReadBacks readBacks_;
    int reading_[DrawRing::kSlots] = {};
    std::unique_ptr<FrameLanes> decoded_;
    std::unique_ptr<BasicFrameLanes<DrawnFrame>> drawn_;
    StageThread source_{[this] { if (decoded_) decoded_->cancel(); }};
    StageThread sink_{[this] { cancelDrawn(); }};
    Clock::duration glWait_{}, glTime_{};
    // From the start of the run: the first frame's draw, the last frame's
    // hand-over to the sink; then the encoder's end and the file's check.
    const Clock::time_point begun_ = Clock::now();
    Clock::duration firstDrawn_{}, lastHandedOver_{}, finishing_{}, checking_{};
    long done_ = 0;
};

int FramePipeline::open() {
    std::string& error = error_;
    const Job& job = job_;
    big_ = static_cast<long>(job.outW) * job.outH >= 4000000L;  // worth a word while it works
    decode_ = decodePlan(job, job.outW, job.outH, plan_.total);
    decode_.layout = inputLayout(job, decode_);
    decode_.planeFormat = job.video.pixelFormat;
    if (!job.stillIn && !reader_.open(job.ffmpeg, job.source, decode_, error)) return fail(kFailed, error);
    if (!job.imageOut && !openVideoOutput(o_, job, files_, writer_, videoTemp_, error)) return fail(kFailed, error);
    // The context and the look are made while ffmpeg starts and decodes.
    if (!createContext(error)) return fail(kFailed, error);
    const int slots = plan_.total > 0 && plan_.total < DrawRing::kSlots ? static_cast<int>(plan_.total)
                                                                        : DrawRing::kSlots;
    if (!createEffect(effect_, job.outW, job.outH, job.settings, error) ||
        !ring_.create(job.outW, job.outH, slots, error))
        return fail(kFailed, error);
    // The instance draws into the ring's framebuffers: its own would only
    // hold memory (130 MB at 8K).
    effect_.surface().destroy();
    // Colour conversions of planes in the pipes, on the GL side or in the
    // tool's colour lanes, set up before the first frame.
    const bool onGl = colourSide() == ColourSide::Gl;
    const bool in = decode_.layout != PixelLayout::Rgba, out = !job.imageOut && writer_.layout() != PixelLayout::Rgba;
    const size_t lanes = colourLanes();
    if (in) {
        bool made = onGl ? toRgb_.init(decode_.layout, job.outW, job.outH, decode_.colour, error) : true;
        for (size_t i = 0; !onGl && made && i < lanes; ++i) {
            colourIn_.push_back(std::make_unique<ToolColour>());
            made = colourIn_.back()->initToRgba(decode_.layout, job.outW, job.outH, decode_.colour, error);
        }
        if (!made) return fail(kFailed, error);
    }
    if (out) {
        bool made = onGl ? toYuv_.init(writer_.layout(), job.outW, job.outH, writer_.width(), writer_.height(),
                                       writer_.colour(), error)
                         : true;
        for (size_t i = 0; !onGl && made && i < lanes; ++i) {
            colourOut_.push_back(std::make_unique<ToolColour>());
            made = colourOut_.back()->initToPlanes(writer_.layout(), job.outW, job.outH, writer_.width(),
                                                   writer_.height(), writer_.colour(), error);
        }
        if (!made) return fail(kFailed, error);
    }
    if (const char* asked = std::getenv(kColourVariable); asked && *asked) {
        if (in || out)
            notice(std::string("colour converted ") + (onGl ? "on the GL side: " : "in rezodi-render: ") +
                   (in && out ? "in and out" : in ? "in" : "out"));
        else
            notice("colour converted by ffmpeg");
    }
    outBytes_ = toYuv_.ready() ? frameBytes(writer_.layout(), writer_.width(), writer_.height())
                               : frameBytes(PixelLayout::Rgba, job.outW, job.outH);
    // Two frames wait on either side of each lane's work.
    decoded_ = std::make_unique<FrameLanes>(colourIn_.empty() ? 1 : colourIn_.size(), 2);
    // Pictures hold a frame on either side of each lane's work: 8 MB at 1080p.
    if (job.imageOut) {
        encodeErrors_.resize(plan_.total == 1 ? 1 : pictureLanes());
        drawn_ = std::make_unique<BasicFrameLanes<DrawnFrame>>(encodeErrors_.size(), 1);
    } else {
        drawn_ = std::make_unique<BasicFrameLanes<DrawnFrame>>(colourOut_.empty() ? 1 : colourOut_.size(), 2);
        // Enough buffers for the two frames the ring reads back and two
        // waiting on each lane; without persistent mapping (before GL 4.4)
        // the ring's own read-back and a copy.
        if (!colourOut_.empty()) readBacks_.create(job.outW, job.outH, 2 + 2 * static_cast<int>(colourOut_.size()));
    }
    return kCarryOn;
}

// The source: the decoder's frames as they come, RGBA or planes.
void FramePipeline::startSource() {
    const size_t rgbaBytes = frameBytes(PixelLayout::Rgba, job_.outW, job_.outH);
    startLanes(*decoded_, colourIn_, [rgbaBytes](ToolColour& colour, FrameBytes& in, FrameBytes& out) {
        out.resize(rgbaBytes);
        colour.toRgba(in.data(), out.data());
    });
    source_.start([this] {
        for (;;) {
            FrameBytes frame = decoded_->spare();
            if (!reader_.read(frame, readError_) || !decoded_->push(std::move(frame))) break;
        }
        decoded_->close();
    });
}

// The sink: drawn frames, RGBA or planes, to the encoder.
void FramePipeline::startSink() {
    const size_t planeBytes = frameBytes(writer_.layout(), writer_.width(), writer_.height());
    startLanes(*drawn_, colourOut_, [this, planeBytes](ToolColour& colour, DrawnFrame& in, FrameBytes& out) {
        out.resize(planeBytes);
        colour.toPlanes(in.data(), out.data());
        if (in.mapped) readBacks_.release(in.buffer);
        in.mapped = nullptr;
    });
    sink_.start([this] {
        FrameBytes frame;
        while (drawn_->pop(frame))
            if (!writer_.write(frame, writeError_)) {
                cancelDrawn();
                break;
            }
    });
}

// The upload: frame i's picture into the input texture it is drawn from.
bool FramePipeline::upload(long i, const FrameBytes& frame) {
    hostkit::HostSurface& slot = ring_.slot(i);
    if (job_.stillIn)  // the same picture in every slot, once
        return i >= ring_.slots() || slot.uploadRGBA8(job_.still.rgba.data(), job_.still.width, job_.still.height);
    return toRgb_.ready() ? toRgb_.convert(frame.data(), slot.input())
                          : slot.uploadRGBA8(frame.data(), job_.outW, job_.outH);
}

// The read-back, in two halves: queued after the next frame's draw, taken
// after the one after.
int FramePipeline::startRead(long i) {
    if (readBacks_.ready()) {
        // Waits while the lanes hold every buffer, as a full hand-off would.
        const int b = readBacks_.acquire();
        if (b < 0) return interrupted() ? kCarryOn : writeFailure();
        readBacks_.startRead(b, ring_.slot(i).fbo());
        reading_[i % ring_.slots()] = b;
        ring_.fence(i);
        return kCarryOn;
    }
    const bool started = toYuv_.ready() ? toYuv_.start(ring_.slot(i).output().texture) : ring_.startRead(i);
    if (!started) return fail(*progress_, kFailed, "cannot read the picture back from OpenGL");
    if (toYuv_.ready()) ring_.fence(i);
    return kCarryOn;
}

int FramePipeline::takeBack(long i) {
    DrawnFrame frame = drawn_->spare();
    bool read = false;
    if (readBacks_.ready()) {
        read = ring_.wait(i);
        frame.buffer = reading_[i % ring_.slots()];
        frame.mapped = readBacks_.bytes(frame.buffer);
    } else {
        frame.bytes.resize(outBytes_);
        read = toYuv_.ready() ? ring_.wait(i) && toYuv_.finish(frame.bytes.data())
                              : ring_.finishRead(i, frame.bytes.data());
    }
    if (interrupted()) return kCarryOn;
    if (!read) return fail(*progress_, kFailed, "cannot read the picture back from OpenGL");
    if (!drawn_->push(std::move(frame))) return writeFailure();
    ++done_;
    progress_->update(done_);
    return kCarryOn;
}

// The sink of pictures and sequences: each encoded in a lane of its own,
// then checked and written in order. A lane that fails hands on an empty
// frame; its error is the lane's.
void FramePipeline::startPictureSink() {
    for (size_t i = 0; i < drawn_->lanes(); ++i)
        drawn_->start(i, [this, &why = encodeErrors_[i]](DrawnFrame& in, FrameBytes& out) {
            Picture picture;
            picture.width = job_.outW;
            picture.height = job_.outH;
            std::swap(picture.rgba, in.bytes);
            if (!encodeImage(job_.imageFormat, picture, job_.ffmpeg, out, why)) out.clear();
            std::swap(picture.rgba, in.bytes);
        });
    sink_.start([this] {
        FrameBytes bytes;
        for (long k = 0; drawn_->pop(bytes); ++k)
            if (interrupted() || !writePicture(k, bytes)) {
                cancelDrawn();
                return;
            }
    });
}

// Picture k's file, checked as it is reached; false with the failure kept.
bool FramePipeline::writePicture(long k, const FrameBytes& bytes) {
    const std::string target = plan_.sequence ? plan_.names.name(k + 1) : o_.output;
    pictureCode_ = kBadCommand;
    if (isInput(o_, job_, target)) {
        pictureError_ = "the output " + target + " would replace the input";
        return false;
    }
    if (refuseClobber(o_, target)) {
        pictureError_ = target + " exists (--no-clobber)";
        return false;
    }
    pictureCode_ = kFailed;
    if (big_ && !o_.quiet) notice("writing " + target);
    std::string temp, why = bytes.empty() ? encodeErrors_[static_cast<size_t>(k) % encodeErrors_.size()] : "";
    if (bytes.empty() || !files_.create(target, temp, why) || !writeWholeFile(temp, bytes.data(), bytes.size(), why)) {
        pictureError_ = "cannot write " + target + ": " + why;
        return false;
    }
    pictureCode_ = kCarryOn;
    return true;
}

int FramePipeline::writeFailure() {
    sink_.join();
    if (interrupted()) return interruptedExit();
    if (job_.imageOut) return fail(*progress_, pictureCode_, pictureError_);
    return fail(*progress_, kFailed, "cannot write " + o_.output + ": " + writeError_);
}

int FramePipeline::run(Progress& progress) {
    progress_ = &progress;
    const Clock::time_point start = Clock::now();
    if (!job_.stillIn) startSource();
    if (job_.imageOut)
        startPictureSink();
    else
        startSink();
    // Frame i is drawn, then i - 2 taken back and i - 1's read-back queued
    // (in that order: the GL side's conversion has one buffer).
    FrameBytes frame;
    long drawn = 0;
    while (!plan_.total || drawn < plan_.total) {
        if (interrupted()) break;
        if (!job_.stillIn && !decoded_->pop(frame)) {
            source_.join();
            if (!readError_.empty()) return fail(progress, kFailed, readError_);
            break;
        }
        if (!upload(drawn, frame))
            return fail(progress, kFailed, "cannot make a " + std::to_string(job_.outW) + "x" +
                                               std::to_string(job_.outH) + " texture");
        if (!drawFrames(effect_.instance(), ring_.slot(drawn), job_.substeps, error_))
            return fail(progress, kFailed, error_);
        ring_.submit(drawn);
        if (drawn == 0) firstDrawn_ = Clock::now() - begun_;
        const long i = drawn++;
        if (interrupted()) break;
        if (i >= 2)
            if (const int code = takeBack(i - 2); code != kCarryOn) return code;
        if (i >= 1)
            if (const int code = startRead(i - 1); code != kCarryOn) return code;
    }
    if (!interrupted()) {
        // The last two frames.
        if (drawn >= 2)
            if (const int code = takeBack(drawn - 2); code != kCarryOn) return code;
        if (drawn >= 1) {
            if (const int code = startRead(drawn - 1); code != kCarryOn) return code;
            if (const int code = takeBack(drawn - 1); code != kCarryOn) return code;
        }
    }
    glWait_ = ring_.waited();
    glTime_ = Clock::now() - start;
    drawn_->close();
    sink_.join();
    lastHandedOver_ = Clock::now() - begun_;
    if ((!writeError_.empty() || pictureCode_ != kCarryOn) && !interrupted()) return writeFailure();
    source_.stop();
    progress.abandon();
    if (interrupted()) return interruptedExit();
    if (!readError_.empty()) return fail(kFailed, readError_);
    return kCarryOn;
}

int FramePipeline::close() {
    std::string error;
    if (!job_.stillIn && !reader_.close(error)) return fail(kFailed, error);
    if (done_ == 0)
        return fail(kFailed, "cannot read " + o_.input + ": it holds no frames" +
                                 (o_.start > 0 ? " after " + timeText(o_.start) : ""));
    if (!job_.imageOut)
        if (const int code = finishVideo(o_, writer_, job_, videoTemp_, finishing_, checking_); code != kCarryOn)
            return code;
    return kCarryOn;
}

void FramePipeline::reportTimes(Clock::duration wall) {
    const char* asked = std::getenv(kTimesVariable);
    if (!asked || !*asked) return;
    // Each stage: its time at work (all its threads') and its waits.
    // Seconds as "%6.2f" writes them, with a point whatever the locale.
    auto secs = [](Clock::duration d) {
        std::string text = numtext::fixed(seconds(d), 2);
        return std::string(text.size() < 6 ? 6 - text.size() : 0, ' ') + text;
    };
    auto line = [&secs](const char* stage, size_t threads, Clock::duration work, Waits waits, Clock::duration gl = {}) {
        char head[64];
        std::snprintf(head, sizeof head, "  %-10s %zu thread%s", stage, threads, threads == 1 ? " " : "s");
        std::string text = std::string(head) + ": work " + secs(work) + " s, waiting for frames " +
                           secs(waits.forFrames) + " s, for room " + secs(waits.forRoom) + " s";
        if (gl != Clock::duration{}) text += ", for GL " + secs(gl) + " s";
        std::fprintf(stderr, "%s\n", text.c_str());
    };
    // Every stage has ended: the lanes' figures are final.
    decoded_->join();
    drawn_->join();
    const Waits in = decoded_->outerWaits(), out = drawn_->outerWaits();
    std::fprintf(stderr, "rezodi-render: %ld frames in %s s\n", done_, numtext::fixed(seconds(wall), 2).c_str());
    if (!job_.stillIn) line("source", 1, source_.lifetime() - in.forRoom, {in.forRoom, {}});
    if (!colourIn_.empty()) line("colour in", colourIn_.size(), decoded_->busy(), decoded_->laneWaits());
    // Waiting for a read-back buffer the lanes hold is waiting for room.
    const Clock::duration room = out.forRoom + readBacks_.waited();
    line("GL", 1, glTime_ - room - in.forFrames - glWait_, {room, in.forFrames}, glWait_);
    const char* converting = job_.imageOut ? "encode" : colourOut_.empty() ? nullptr : "colour out";
    if (converting) line(converting, drawn_->lanes(), drawn_->busy(), drawn_->laneWaits());
    line("sink", 1, sink_.lifetime() - out.forFrames, {{}, out.forFrames});
    // What runs before the first frame and after the last, alone.
    std::fprintf(stderr, "  start: the first frame drawn after %s s\n", numtext::fixed(seconds(firstDrawn_), 2).c_str());
    if (!job_.imageOut)
        std::fprintf(stderr, "  end: the encoder done %s s after the last frame was handed over, its file checked in %s s\n",
                     numtext::fixed(seconds(finishing_), 2).c_str(), numtext::fixed(seconds(checking_), 2).c_str());
}

}  // namespace

// A still, an animated still or a video, as one picture, a numbered sequence
// or a video file.
int renderFrames(const Options& o, Job& job, OutputFiles& files) {
    const Clock::time_point start = Clock::now();
    FramePlan plan;
    if (const int code = planFrames(o, job, plan); code != kCarryOn) return code;
    if (job.stillIn) {
        if (static_cast<long>(job.outW) * job.outH >= 4000000L && !o.quiet)
            notice("scaling and rendering " + std::to_string(job.outW) + "x" + std::to_string(job.outH));
        job.still = fitted(job.still, job.outW, job.outH, job.fit);
    }
    FramePipeline pipeline(o, job, files, plan);
    if (const int code = pipeline.open(); code != kCarryOn) return code;
    Progress progress("frames", plan.expected, !o.quiet && plan.expected != 1);
    if (const int code = pipeline.run(progress); code != kCarryOn) return code;
    if (const int code = pipeline.close(); code != kCarryOn) return code;
    if (interrupted()) return interruptedExit();
    std::string error;
    if (!files.commit(error)) return fail(kFailed, error);
    pipeline.warnAboutInput();
    reportFrames(o, job, plan, progress, pipeline.done());
    pipeline.reportTimes(Clock::now() - start);
    return 0;
}

}  // namespace render
