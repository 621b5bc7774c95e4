// rezodi-render: renders pictures, clips and style galleries through the
// Tarvix Rezodi plug-in, as an FFGL host would: the library is loaded and
// driven only through plugMain, on a headless OpenGL 4.1 core context.
#include "fx/Clock.h"
#include "tools/render/Controls.h"
#include "tools/render/EffectHost.h"
#include "tools/render/Gallery.h"
#include "tools/render/InputSequence.h"
#include "tools/render/Options.h"
#include "tools/render/OutputFiles.h"
#include "tools/render/Picture.h"
#include "tools/render/Progress.h"
#include "tools/render/Video.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace render {
namespace {

namespace fs = std::filesystem;

// Exit codes: 1 when the work failed (files, ffmpeg, GL, plug-in), 2 for a
// command line that cannot be carried out, 128 + signal when interrupted.
constexpr int kFailed = 1;
constexpr int kBadCommand = 2;

constexpr long kDefaultStillRate = 30;
// One frame per ten minutes: a GIF's longest delay is 655.35 s, and slower
// rates would only have the plug-in step for hours through one frame.
constexpr double kMinRate = 1.0 / 600.0;

int interruptedExit() {
    std::fprintf(stderr, "rezodi-render: interrupted; nothing was written\n");
    return 128 + interruptSignal();
}

// A failure seen while a signal was arriving is reported as the interrupt.
int fail(int code, const std::string& message) {
    if (interrupted()) return interruptedExit();
    std::fprintf(stderr, "rezodi-render: %s\n", message.c_str());
    return code;
}

// The same, first clearing a progress line drawn on a terminal.
int fail(Progress& progress, int code, const std::string& message) {
    progress.abandon();
    return fail(code, message);
}

std::string lowerExtension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return ext;
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
    return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

// Names of a numbered sequence: a printf-style "%d" / "%04d" in the name is
// replaced by the frame number, else "_0001" goes before the extension.
class SequenceNames {
public:
    bool init(const std::string& output, long expectedFrames, std::string& error) {
        const size_t pct = output.find('%');
        if (pct == std::string::npos) {
            const fs::path p(output);
            head_ = (p.parent_path() / p.stem()).string() + "_";
            tail_ = p.extension().string();
            long digits = 1;
            for (long n = expectedFrames; n >= 10; n /= 10) ++digits;
            width_ = static_cast<int>(std::max(4L, digits));
            return true;
        }
        size_t end = pct + 1;
        if (end < output.size() && output[end] == '0') ++end;
        const size_t digitsStart = end;
        while (end < output.size() && std::isdigit(static_cast<unsigned char>(output[end]))) ++end;
        if (end >= output.size() || output[end] != 'd' || output.find('%', end) != std::string::npos ||
            end - digitsStart > 2) {
            error = "a numbered name takes one %d or %0Nd, as in shot_%04d.png, not \"" + output + "\"";
            return false;
        }
        width_ = digitsStart < end ? std::atoi(output.substr(digitsStart, end - digitsStart).c_str()) : 0;
        head_ = output.substr(0, pct);
        tail_ = output.substr(end + 1);
        return true;
    }
    std::string name(long n) const {
        std::string digits = std::to_string(n);
        if (static_cast<int>(digits.size()) < width_) digits.insert(0, static_cast<size_t>(width_) - digits.size(), '0');
        return head_ + digits + tail_;
    }
    // Whether a file is one of the sequence's members, by its name or as the
    // same file under another name.
    bool holds(const std::string& path) const {
        const fs::path h(head_);
        const std::string folder = h.parent_path().string();
        const std::string stem = h.filename().string();
        const fs::path p(path);
        const std::string file = p.filename().string();
        if (file.size() > stem.size() + tail_.size() && file.rfind(stem, 0) == 0 &&
            file.compare(file.size() - tail_.size(), tail_.size(), tail_) == 0) {
            const std::string digits = file.substr(stem.size(), file.size() - stem.size() - tail_.size());
            if (digits.find_first_not_of("0123456789") == std::string::npos &&
                static_cast<int>(digits.size()) >= width_ &&
                sameFile((folder.empty() ? fs::path(".") : fs::path(folder)).string(),
                         (p.parent_path().empty() ? fs::path(".") : p.parent_path()).string()))
                return true;
        }
        return false;
    }

private:
    std::string head_, tail_;
    int width_ = 0;
};

int listControls(const Options& o) {
    std::string error;
    const std::unique_ptr<hostkit::LoadedPlugin> plugin = render::loadPlugin(o.plugin, 0, error);
    if (!plugin) return fail(kFailed, error);
    ControlSet controls;
    if (!controls.read(*plugin, error)) return fail(kFailed, error);
    std::fputs(controls.listing(*plugin).c_str(), stdout);
    return 0;
}

enum class ImageFormat { Png, Jpeg, WebP };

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

// Rows for "Resolution" that give cells of the size the control's default
// gives on a 1080p output, within the control's range.
float rowsLike1080p(const Control& resolution, int outputHeight) {
    const double rows = std::round(resolution.defaultValue * outputHeight / 1080.0);
    return static_cast<float>(std::clamp(rows, static_cast<double>(resolution.minimum),
                                         static_cast<double>(resolution.maximum)));
}

const Control* findControl(const ControlSet& controls, const char* name) {
    for (const Control& c : controls.controls())
        if (c.name == name) return &c;
    return nullptr;
}

// The value the settings leave a control at, or its default.
float settingOf(const std::vector<Assignment>& settings, const Control& c, bool& given) {
    float v = c.defaultValue;
    given = false;
    for (const Assignment& a : settings)
        if (a.index == c.index) {
            v = a.value;
            given = true;
        }
    return v;
}

void notice(const std::string& text) { std::fprintf(stderr, "rezodi-render: %s\n", text.c_str()); }

// Answered by the steps of a run that has not ended yet; any other answer
// is the exit code.
constexpr int kCarryOn = -1;

// What one run works with, gathered step by step before any GL work.
struct Job {
    // What goes out.
    bool imageOut = true;
    ImageFormat imageFormat = ImageFormat::Png;
    VideoFormat videoFormat = VideoFormat::Mp4;
    const char* formatName = "";
    Rate rate;
    // What comes in: a picture, a video, or a numbered picture sequence.
    bool sequenceIn = false;
    SequenceNames inputNames;
    bool stillIn = false;
    bool stbStill = false;  // a PNG or JPEG picture, read without ffmpeg
    std::string ffmpeg, ffprobe;
    VideoInfo video;
    VideoSource source;
    Picture still;
    ColourTags decodeColour;
    // How it is drawn.
    int substeps = 1;  // plug-in frames per output frame
    std::unique_ptr<hostkit::LoadedPlugin> plugin;
    ControlSet controls;
    std::vector<Assignment> settings;
    const Control* style = nullptr;
    int outW = 0, outH = 0;    // 0 with --gallery
    int shownW = 0, shownH = 0;  // the input as shown, in square pixels
    FitMode fit = FitMode::Pad;
    MovCodec codec = MovCodec::Hap;
    VideoQuality quality = VideoQuality::Good;
    int tileW = 0, tileH = 0;  // --gallery only
    bool transparent = false;
};

// The output's kind from its name, and the checks of the command line that
// need no file.
int planOutput(const Options& o, Job& job) {
    const std::string ext = lowerExtension(o.output);
    if (ext == ".png") job.imageFormat = ImageFormat::Png;
    else if (ext == ".jpg" || ext == ".jpeg") job.imageFormat = ImageFormat::Jpeg;
    else if (ext == ".webp") job.imageFormat = ImageFormat::WebP;
    else if (ext == ".mp4") job.imageOut = false, job.videoFormat = VideoFormat::Mp4;
    else if (ext == ".webm") job.imageOut = false, job.videoFormat = VideoFormat::WebM;
    else if (ext == ".gif") job.imageOut = false, job.videoFormat = VideoFormat::Gif;
    else if (ext == ".mov") job.imageOut = false, job.videoFormat = VideoFormat::Mov;
    else
        return fail(kBadCommand, "cannot tell what to write from the name \"" + o.output +
                                     "\": it must end in .png, .jpg, .webp, .mp4, .webm, .mov or .gif");
    job.formatName = job.imageOut ? (job.imageFormat == ImageFormat::Png ? "PNG" : job.imageFormat == ImageFormat::Jpeg ? "JPEG" : "WebP")
                                  : (job.videoFormat == VideoFormat::Mp4 ? "MP4" : job.videoFormat == VideoFormat::WebM ? "WebM"
                                     : job.videoFormat == VideoFormat::Mov ? "MOV" : "GIF");
    const bool movOut = !job.imageOut && job.videoFormat == VideoFormat::Mov;
    const bool mp4OrWebm = !job.imageOut && (job.videoFormat == VideoFormat::Mp4 || job.videoFormat == VideoFormat::WebM);
    if (!o.codec.empty() && !movOut) return fail(kBadCommand, "--codec chooses the codec of a .mov output");
    if (!o.codec.empty() && !parseMovCodec(o.codec, job.codec))
        return fail(kBadCommand, "--codec takes hap, hap-alpha, hap-q or prores-4444, not \"" + o.codec + "\"");
    if (!o.quality.empty() && !mp4OrWebm) return fail(kBadCommand, "--quality is for .mp4 and .webm outputs");
    if (!o.quality.empty() && !parseVideoQuality(o.quality, job.quality))
        return fail(kBadCommand, "--quality takes small, good, high or 444, not \"" + o.quality + "\"");
    if (!o.audio.empty() && (job.imageOut || job.videoFormat == VideoFormat::Gif))
        return fail(kBadCommand, "--audio puts sound under a video: the output must be a .mp4, .webm or .mov");
    if (!o.audio.empty() && o.gallery) return fail(kBadCommand, "--gallery makes one picture: leave out --audio");
    job.fit = o.fit == "crop" ? FitMode::Crop : o.fit == "stretch" ? FitMode::Stretch : FitMode::Pad;
    if (o.gallery && !job.imageOut) return fail(kBadCommand, "--gallery makes one picture: the output must be a .png, .jpg or .webp");
    if (o.gallery && o.frames) return fail(kBadCommand, "--gallery makes one picture: leave out --frames");
    if (o.gallery && o.duration > 0) return fail(kBadCommand, "--gallery makes one picture: leave out --duration (--start picks the frame)");
    if (o.gallery && !o.style.empty()) return fail(kBadCommand, "--gallery shows every style: leave out --style");
    if (!o.fps.empty() && !parseRate(o.fps, job.rate))
        return fail(kBadCommand, "--fps takes a rate above 0 such as 25, 29.97 or 30000/1001, not \"" + o.fps + "\"");
    if (job.rate.valid() && job.rate.value() < kMinRate - 1e-12)
        return fail(kBadCommand, "--fps " + o.fps + " is slower than any output shows: the slowest rate is 1/600 "
                                 "(one frame every ten minutes)");
    if (!job.imageOut && job.videoFormat == VideoFormat::Gif && job.rate.valid() && job.rate.value() > kGifMaxRate + 1e-9)
        return fail(kBadCommand, "a GIF shows at most 50 frames per second (its delays are whole hundredths of a "
                                 "second, and browsers slow shorter ones down): use --fps 50 or less, or a video output");
    if (sameFile(o.input, o.output)) return fail(kBadCommand, "the output " + o.output + " is the input itself");
    return kCarryOn;
}

// The input's kind, the programs it needs (a video is probed) and the frame
// rate of the run.
int inspectInput(const Options& o, Job& job) {
    std::string error;
    std::error_code ec;
    job.sequenceIn = o.input.find('%') != std::string::npos && !fs::exists(o.input, ec);
    if (job.sequenceIn && !job.inputNames.init(o.input, 0, error)) return fail(kBadCommand, error);
    SequenceMembers members;
    if (job.sequenceIn) {
        if (!findSequenceMembers(o.input, members, error)) return fail(kFailed, error);
        job.source.members = members.paths;
        if (members.missingCount > 0) {
            std::string names;
            for (long n : members.missing) names += (names.empty() ? "" : ", ") + sequenceMemberName(o.input, n);
            if (members.missingCount > static_cast<long>(members.missing.size())) names += ", ...";
            notice("warning: " + std::to_string(members.missingCount) + " file" +
                   (members.missingCount == 1 ? " is" : "s are") + " missing from the sequence (" + names +
                   "): the " + std::to_string(members.paths.size()) + " files there follow one another without a gap");
        }
    }
    FileKind kind = FileKind::Other;
    if (!job.sequenceIn && !sniffFile(o.input, kind, error)) return fail(kFailed, error);
    job.stillIn = kind != FileKind::Other;
    job.stbStill = kind == FileKind::Png || kind == FileKind::Jpeg || kind == FileKind::Heif;
    if (job.stillIn && (o.start > 0 || o.duration > 0))
        return fail(kBadCommand, "--start and --duration choose a part of a video; " + o.input + " is a picture");
    job.source.path = o.input;
    job.source.sequence = job.sequenceIn;
    job.source.sequenceRate = job.rate.valid() ? job.rate : Rate{kDefaultStillRate, 1};
    job.source.start = o.start;
    job.source.duration = o.duration;
    const bool needFfmpeg = !job.stbStill || !job.imageOut || job.imageFormat != ImageFormat::Png;
    if (needFfmpeg) {
        job.ffmpeg = findProgram("ffmpeg");
        job.ffprobe = findProgram("ffprobe");
        if (job.ffmpeg.empty() || job.ffprobe.empty()) {
            const std::string why = job.stbStill ? "writing " + o.output
                                                 : "reading " + o.input + " (not a PNG, JPEG or HEIC picture)";
            return fail(kFailed, why + " needs ffmpeg and ffprobe, which are not installed (Debian: apt-get install ffmpeg)");
        }
        if (!job.stillIn && !probeVideo(job.ffprobe, job.source, job.video, error)) return fail(kFailed, error);
        // Frames that do not come at a steady rate keep their own times,
        // unless --fps asks for a steady one.
        if (!job.stillIn && o.fps.empty() && !probeFrameTimes(job.ffprobe, job.source, job.video, error))
            return fail(kFailed, error);
        if (job.video.hdr)
            notice("HDR input (" + std::string(job.video.colour.transfer == "smpte2084" ? "PQ" : "HLG") +
                   "): tone-mapped to SDR BT.709, and the output is tagged as such");
        if (job.video.otherStreams > 0)
            notice("note: " + std::to_string(job.video.otherStreams) + " stream" +
                   (job.video.otherStreams == 1 ? "" : "s") + " of " + o.input +
                   " beyond the first video and audio (more audio, subtitles, timecode, data) " +
                   (job.video.otherStreams == 1 ? "is" : "are") + " not carried over");
    }
    if (job.stillIn && !job.imageOut && !o.frames)
        return fail(kBadCommand, "a still becomes a video only with --frames N (such as --frames 90 --fps 30)");
    if (!job.stillIn && o.start > 0 && job.video.duration > 0 && o.start >= job.video.duration)
        return fail(kBadCommand, "--start " + std::to_string(o.start) + " is past the end of " + o.input);
    if (!job.rate.valid()) {
        job.rate = job.stillIn ? Rate{kDefaultStillRate, 1} : job.video.rate;
        if (!job.imageOut && job.videoFormat == VideoFormat::Gif && job.rate.value() > kGifMaxRate + 1e-9) {
            notice("a GIF shows at most 50 frames per second: " + o.input + " (" + job.rate.text() +
                   ") is resampled to 50");
            job.rate = {50, 1};
            job.video.frameTimes.clear();
        }
    }
    return kCarryOn;
}

// "Mode" and the "Custom Colors" group are read only under the "Custom"
// style; any other style brings its own. Setting them alone changes nothing,
// which is worth a word.
void warnUnusedControls(const Job& job) {
    if (!job.style || job.style->labels.empty()) return;
    bool given = false;
    const int position = static_cast<int>(settingOf(job.settings, *job.style, given) + 0.5f);
    const std::vector<std::string>& labels = job.style->labels;
    if (position < 0 || position >= static_cast<int>(labels.size()) || labels[static_cast<size_t>(position)] == "Custom")
        return;
    std::vector<std::string> unused;
    for (const Control& c : job.controls.controls()) {
        if (c.name != "Mode" && c.group != "Custom Colors") continue;
        const uint32_t span = c.kind == ControlKind::Colour ? 3 : 1;
        for (const Assignment& a : job.settings)
            if (a.index >= c.index && a.index < c.index + span) {
                unused.push_back(c.name);
                break;
            }
    }
    if (unused.empty()) return;
    notice("warning: " + joinNames(unused) + (unused.size() == 1 ? " changes" : " change") +
           " nothing under the style \"" + labels[static_cast<size_t>(position)] +
           "\", which brings its own; only the style \"Custom\" uses " + (unused.size() == 1 ? "it" : "them") +
           " (add --style Custom)");
}

// The library, its controls and the settings the command line asks for.
int loadPlugin(const Options& o, Job& job) {
    // Frame n sits at n / rate seconds. The plug-in caps one step, so a slow
    // rate is reached by several plug-in frames per output frame.
    const double frameStep = 1.0 / job.rate.value();
    job.substeps = std::max(1, static_cast<int>(std::ceil(frameStep / fx::kMaxStep - 1e-9)));
    std::string error;
    job.plugin = render::loadPlugin(o.plugin, frameStep / job.substeps, error);
    if (!job.plugin) return fail(kFailed, error);
    if (!job.controls.read(*job.plugin, error)) return fail(kFailed, error);

    if (!o.style.empty() && !job.controls.parseStyle(o.style, job.settings, error)) return fail(kBadCommand, error);
    for (const std::string& set : o.sets)
        if (!job.controls.parse(set, job.settings, error)) return fail(kBadCommand, error);
    job.style = job.controls.styleControl();
    if (o.gallery) {
        if (!job.style || job.style->labels.empty()) return fail(kFailed, "the plug-in has no styles to show");
        for (const Assignment& a : job.settings)
            if (a.index == job.style->index)
                return fail(kBadCommand, "--gallery shows every style: leave Style out of --set");
    } else {
        warnUnusedControls(job);
    }
    return kCarryOn;
}

// Reads a still input and works out the size of the output (or of a tile).
int sizeOutput(const Options& o, Job& job) {
    // Cells are square on screen: anamorphic video is drawn in square pixels.
    int inWidth = job.video.displayWidth, inHeight = job.video.displayHeight;
    if (!o.audio.empty()) {
        VideoInfo sound;
        VideoSource file;
        file.path = o.audio;
        std::string error;
        // A sound file has no picture: only its audio counts here.
        probeVideo(job.ffprobe, file, sound, error);
        if (!sound.hasAudio) return fail(kFailed, "cannot read " + o.audio + ": it holds no sound ffmpeg can read");
    }
    if (job.stillIn) {
        std::string error;
        const bool read = job.stbStill ? readPicture(o.input, job.still, error)
                                       : readPictureWithFfmpeg(job.ffmpeg, o.input, job.still, error);
        if (!read) return fail(kFailed, error);
        inWidth = job.still.width;
        inHeight = job.still.height;
    }
    job.shownW = inWidth;
    job.shownH = inHeight;
    // One side -1: it follows the input's shape.
    int width = o.width, height = o.height;
    if (width < 0) width = std::max(1, static_cast<int>(std::lround(static_cast<double>(height) * inWidth / inHeight)));
    if (height < 0) height = std::max(1, static_cast<int>(std::lround(static_cast<double>(width) * inHeight / inWidth)));
    job.outW = o.gallery ? 0 : width ? width : inWidth;
    job.outH = o.gallery ? 0 : width ? height : inHeight;
    job.tileW = width;
    job.tileH = height;
    if (o.gallery && !job.tileW) defaultTileSize(inWidth, inHeight, job.tileW, job.tileH);
    if (!job.imageOut && job.videoFormat != VideoFormat::Gif &&
        (encodedSize(job.videoFormat, job.codec, job.quality, job.outW) < 1 ||
         encodedSize(job.videoFormat, job.codec, job.quality, job.outH) < 1))
        return fail(kBadCommand, std::string(job.formatName) + " needs a picture of at least " +
                                     (job.videoFormat == VideoFormat::Mov && job.codec != MovCodec::ProRes4444 ? "4x4" : "2x2") +
                                     " pixels, not " +
                                     std::to_string(job.outW) + "x" + std::to_string(job.outH) + " (try --size, or .gif or .png)");
    return kCarryOn;
}

// Cells as large as the default makes them on a 1080p output, unless
// "Resolution" was chosen; transparency where the output can hold it, and a
// word where it cannot.
void fitSettings(const Options& o, Job& job) {
    if (const Control* resolution = findControl(job.controls, "Resolution")) {
        bool given = false;
        settingOf(job.settings, *resolution, given);
        if (!given) {
            const float rows = rowsLike1080p(*resolution, o.gallery ? job.tileH : job.outH);
            job.settings.push_back({resolution->index, rows, false, ""});
            if (!o.quiet && rows != resolution->defaultValue) {
                char text[200];
                std::snprintf(text, sizeof text,
                              "Resolution %g rows: cells as large as %g rows make on a 1080p picture "
                              "(--set Resolution=N to choose)",
                              static_cast<double>(rows), static_cast<double>(resolution->defaultValue));
                notice(text);
            }
        }
    }
    if (const Control* bg = findControl(job.controls, "Transparent BG")) {
        bool given = false;
        job.transparent = settingOf(job.settings, *bg, given) > 0.5f;
    }
    const bool noAlpha = job.imageOut ? job.imageFormat == ImageFormat::Jpeg
                                      : job.videoFormat == VideoFormat::Mp4 ||
                                            (job.videoFormat == VideoFormat::Mov && !movCodecHasAlpha(job.codec));
    if (job.transparent && noAlpha)
        notice(std::string(job.formatName) + (job.videoFormat == VideoFormat::Mov ? " (" + (o.codec.empty() ? std::string("hap") : o.codec) + ")" : "") +
               " holds no transparency: the transparent background shows as black (PNG, WebP, WebM, GIF and .mov "
               "with --codec hap-alpha or prores-4444 keep it)");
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
    if (!job.stillIn && !reader.open(job.ffmpeg, job.source, decodePlan(job, job.outW, job.outH, plan.total), error))
        return fail(kFailed, error);
    VideoWriter writer;
    std::string videoTemp;
    if (!job.imageOut && !openVideoOutput(o, job, files, writer, videoTemp, error)) return fail(kFailed, error);

    Effect effect(*job.plugin);
    if (!createEffect(effect, job.outW, job.outH, job.settings, error)) return fail(kFailed, error);
    Progress progress("frames", plan.expected, !o.quiet && plan.expected != 1);
    Picture frame, output;
    long done = 0;
    while (!plan.total || done < plan.total) {
        if (interrupted()) break;
        const Picture* input = &job.still;
        if (!job.stillIn) {
            if (!reader.read(frame, error)) {
                if (!error.empty()) return fail(progress, kFailed, error);
                break;
            }
            input = &frame;
        }
        if (!renderPicture(effect, *input, job.substeps, output, error)) return fail(progress, kFailed, error);
        if (interrupted()) break;
        if (job.imageOut) {
            const std::string target = plan.sequence ? plan.names.name(done + 1) : o.output;
            if (isInput(o, job, target)) return fail(progress, kBadCommand, "the output " + target + " would replace the input");
            if (refuseClobber(o, target)) return fail(progress, kBadCommand, target + " exists (--no-clobber)");
            if (big && !o.quiet) notice("writing " + target);
            if (!writeImage(job, files, target, output, error)) return fail(progress, kFailed, error);
        } else if (!writer.write(output, error)) {
            if (interrupted()) break;
            return fail(progress, kFailed, "cannot write " + o.output + ": " + error);
        }
        ++done;
        progress.update(done);
    }
    progress.abandon();
    if (interrupted()) return interruptedExit();
    if (!job.stillIn && !reader.close(error)) return fail(kFailed, error);
    if (done == 0)
        return fail(kFailed, "cannot read " + o.input + ": it holds no frames" +
                                 (o.start > 0 ? " after " + std::to_string(o.start) + " seconds" : ""));
    if (!job.imageOut)
        if (const int code = finishVideo(o, writer, job, videoTemp); code != kCarryOn) return code;
    if (interrupted()) return interruptedExit();
    if (!files.commit(error)) return fail(kFailed, error);
    reportFrames(o, job, plan, progress, done);
    return 0;
}

int renderJob(const Options& o) {
    Job job;
    using Step = int (*)(const Options&, Job&);
    for (const Step step : {planOutput, inspectInput, loadPlugin, sizeOutput})
        if (const int code = step(o, job); code != kCarryOn) return code;
    fitSettings(o, job);

    std::string error;
    if (!createContext(error)) return fail(kFailed, error);
    // Declared before every ffmpeg child, so that on the way out the children
    // are ended before their temporary files are removed.
    OutputFiles files;
    files.setNoClobber(o.noClobber);
    // A YUV video is decoded, and re-encoded, by its own matrix and range.
    job.decodeColour = !job.stillIn && job.video.yuv ? encodingColour(job.video) : ColourTags{};
    return o.gallery ? renderGallery(o, job, files) : renderFrames(o, job, files);
}

}  // namespace
}  // namespace render

int main(int argc, char** argv) {
    using namespace render;
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, options, error)) return fail(kBadCommand, error);
    if (options.help) {
        std::fputs(usageText(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("rezodi-render %s\n", REZODI_VERSION);
        return 0;
    }
    installSignalHandlers();
    return options.list ? listControls(options) : renderJob(options);
}
