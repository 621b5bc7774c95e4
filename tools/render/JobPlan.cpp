/*
 * Turns the command line into a filled-in Job before any drawing, and words the messages for what
 * cannot be done or deserves a warning. Control runs from the output's name to the input's kind
 * and frame rate, then to the plug-in and its settings, then to sizes, and last to the settings
 * that depend on size. The order matters: the plug-in's step needs the rate, and the default row
 * count needs the output height. Steps that can fail answer kCarryOn or an exit code, and the
 * caller stops at the first code. The remaining functions tell how long a video will be and
 * compare that with what was decoded.
 */
#include "fx/Clock.h"
#include "host/NumberText.h"
#include "tools/render/CmykTiff.h"
#include "tools/render/EffectHost.h"
#include "tools/render/Gallery.h"
#include "tools/render/InputSequence.h"
#include "tools/render/Job.h"

#include "tools/render/CmykTiff.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace render {

namespace fs = std::filesystem;

// Follows the shell's convention: an interrupt from the keyboard, signal 2, ends with 130.
int interruptedExit() {
    std::fprintf(stderr, "rezodi-render: interrupted; nothing was written\n");
    return 128 + interruptSignal();
}

// A failure seen while a signal was arriving is reported as the interrupt.
int fail(int code, const std::string& message) {
    // The signal is looked at when the failure is reported, so the caller's code and message are
    // dropped if one has arrived: an ffmpeg stopped by the same signal is not blamed.
    if (interrupted()) return interruptedExit();
    std::fprintf(stderr, "rezodi-render: %s\n", message.c_str());
    return code;
}

// The same, first clearing a progress line drawn on a terminal.
int fail(Progress& progress, int code, const std::string& message) {
    progress.abandon();
    return fail(code, message);
}
void notice(const std::string& text) { std::fprintf(stderr, "rezodi-render: %s\n", text.c_str()); }

namespace {

// Frames per second for pictures that carry no rate of their own, a still or a numbered sequence,
// when --fps is not given.
constexpr long kDefaultStillRate = 30;
// One frame per ten minutes: a GIF's longest delay is 655.35 s, and slower
// rates would only have the plug-in step for hours through one frame.
constexpr double kMinRate = 1.0 / 600.0;

// The dot is kept, so "A.JPG" gives ".jpg". A name that is nothing but ".png" counts as a hidden
// file without an extension and gives an empty string.
std::string lowerExtension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    // The cast to unsigned char matters: tolower is undefined for negative values, which the bytes
    // of a UTF-8 name can be.
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return ext;
}
// Rows for "Resolution" that give cells of the size the control's default
// gives on a 1080p output, within the control's range.
float rowsLike1080p(const Control& resolution, int outputHeight) {
    // A default of 90 rows gives 45 on an output 540 high, before the control's limits are
    // applied.
    const double rows = std::round(resolution.defaultValue * outputHeight / 1080.0);
    return static_cast<float>(std::clamp(rows, static_cast<double>(resolution.minimum),
                                         static_cast<double>(resolution.maximum)));
}

// Null when the plug-in has no control of that name; callers then skip what they would have
// adjusted.
const Control* findControl(const ControlSet& controls, const char* name) {
    for (const Control& c : controls.controls())
        if (c.name == name) return &c;
    return nullptr;
}

// The value the settings leave a control at, or its default.
float settingOf(const std::vector<Assignment>& settings, const Control& c, bool& given) {
    // The loop runs to the end on purpose, so the last of several assignments wins. given tells a
    // value that was set from a default, even when the two are equal.
    float v = c.defaultValue;
    given = false;
    for (const Assignment& a : settings)
        if (a.index == c.index) {
            v = a.value;
            given = true;
        }
    return v;
}
}  // namespace

// The output's kind from its name, and the checks of the command line that
// need no file.
int planOutput(const Options& o, Job& job) {
    // The format has to be known first, because most of the option checks below depend on it.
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
    // Whether the option fits the output is tested before its spelling, so a misplaced --codec
    // gets the message about .mov whatever its value. --quality is handled the same way.
    if (!o.codec.empty() && !movOut) return fail(kBadCommand, "--codec chooses the codec of a .mov output");
    if (!o.codec.empty() && !parseMovCodec(o.codec, job.codec))
        return fail(kBadCommand, "--codec takes hap, hap-alpha, hap-q or prores-4444, not \"" + o.codec + "\"");
    if (!o.quality.empty() && !mp4OrWebm) return fail(kBadCommand, "--quality is for .mp4 and .webm outputs");
    if (!o.quality.empty() && !parseVideoQuality(o.quality, job.quality))
        return fail(kBadCommand, "--quality takes small, good, high or 444, not \"" + o.quality + "\"");
    if (!o.audio.empty() && (job.imageOut || job.videoFormat == VideoFormat::Gif))
        return fail(kBadCommand, "--audio puts sound under a video: the output must be a .mp4, .webm or .mov");
    if (!o.audio.empty() && o.gallery) return fail(kBadCommand, "--gallery makes one picture: leave out --audio");
    // Any value other than "crop" and "stretch", the empty one included, means padding.
    job.fit = o.fit == "crop" ? FitMode::Crop : o.fit == "stretch" ? FitMode::Stretch : FitMode::Pad;
    if (o.gallery && !job.imageOut) return fail(kBadCommand, "--gallery makes one picture: the output must be a .png, .jpg or .webp");
    if (o.gallery && o.frames) return fail(kBadCommand, "--gallery makes one picture: leave out --frames");
    if (o.gallery && o.duration > 0) return fail(kBadCommand, "--gallery makes one picture: leave out --duration (--start picks the frame)");
    if (o.gallery && !o.style.empty()) return fail(kBadCommand, "--gallery shows every style: leave out --style");
    // Without --fps the rate stays invalid, which is the sign for inspectInput() to choose one.
    if (!o.fps.empty() && !parseRate(o.fps, job.rate))
        return fail(kBadCommand, "--fps takes a rate above 0 such as 25, 29.97 or 30000/1001, not \"" + o.fps + "\"");
    // The small slack lets 1/600 itself through despite rounding.
    if (job.rate.valid() && job.rate.value() < kMinRate - 1e-12)
        return fail(kBadCommand, "--fps " + o.fps + " is slower than any output shows: the slowest rate is 1/600 "
                                 "(one frame every ten minutes)");
    // Concerns a rate that was asked for. An input whose own rate is too fast for a GIF is not
    // refused: inspectInput() brings it down to 50.
    if (!job.imageOut && job.videoFormat == VideoFormat::Gif && job.rate.valid() && job.rate.value() > kGifMaxRate + 1e-9)
        return fail(kBadCommand, "a GIF shows at most 50 frames per second (its delays are whole hundredths of a "
                                 "second, and browsers slow shorter ones down): use --fps 50 or less, or a video output");
    // Checked before any work, since writing the output would otherwise replace the file being
    // read.
    if (sameFile(o.input, o.output)) return fail(kBadCommand, "the output " + o.output + " is the input itself");
    if (!o.audio.empty() && sameFile(o.audio, o.output))
        return fail(kBadCommand, "the output " + o.output + " is the --audio file itself");
    return kCarryOn;
}

// The input's kind, the programs it needs (a video is probed) and the frame
// rate of the run.
int inspectInput(const Options& o, Job& job) {
    std::string error;
    std::error_code ec;
    // A file that really has a "%" in its name is taken as that file; the name is a pattern only
    // when no such file exists. Passing ec keeps exists() from throwing on a path that cannot be
    // looked up.
    job.sequenceIn = o.input.find('%') != std::string::npos && !fs::exists(o.input, ec);
    if (job.sequenceIn && !job.inputNames.init(o.input, 0, error)) return fail(kBadCommand, error);
    SequenceMembers members;
    if (job.sequenceIn) {
        if (!findSequenceMembers(o.input, members, error)) return fail(kFailed, error);
        job.source.members = members.paths;
        if (members.missingCount > 0) {
            std::string names;
            for (long n : members.missing) names += (names.empty() ? "" : ", ") + sequenceMemberName(o.input, n);
            // The list of numbers is capped but the count is not: with 12 missing and 5 listed,
            // the message says 12 and ends in ", ...".
            if (members.missingCount > static_cast<long>(members.missing.size())) names += ", ...";
            notice("warning: " + std::to_string(members.missingCount) + " file" +
                   (members.missingCount == 1 ? " is" : "s are") + " missing from the sequence (" + names +
                   "): the " + std::to_string(members.paths.size()) + " files there follow one another without a gap");
        }
    }
    // A sequence is not sniffed and stays Other, so stillIn is false and it goes through the probe
    // and the checks for moving input.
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
    // One route does without ffmpeg: a PNG, JPEG or HEIF picture drawn to a PNG. Every video
    // output therefore has both program paths set, which sizeOutput() relies on for --audio.
    const bool needFfmpeg = !job.stbStill || !job.imageOut || job.imageFormat != ImageFormat::Png;
    if (needFfmpeg) {
        job.ffmpeg = findProgram("ffmpeg");
        job.ffprobe = findProgram("ffprobe");
        if (job.ffmpeg.empty() || job.ffprobe.empty()) {
            const std::string why = job.stbStill ? "writing " + o.output
                                                 : "reading " + o.input + " (not a PNG, JPEG or HEIC picture)";
            return fail(kFailed, why + " needs ffmpeg and ffprobe, which are not installed (Debian: apt-get install ffmpeg)");
        }
        // Frames that do not come at a steady rate keep their own times,
        // unless --fps asks for a steady one.
        if (!job.stillIn && !probeInput(job.ffprobe, job.source, job.video, error)) return fail(kFailed, error);
        // An empty list of times stands for a steady rate in the rest of the run, as in
        // videoLength() and warnAboutInput().
        if (!o.fps.empty()) job.video.frameTimes.clear();
        job.source.length = job.video.length;
        // A field order is taken to mean interlaced. The message below reads its first letter,
        // which it may do because deinterlace is set only when the string is not empty.
        job.source.deinterlace = !job.video.fieldOrder.empty() && !o.keepFields;
        if (job.source.deinterlace)
            notice("note: " + o.input + " is interlaced (" +
                   (job.video.fieldOrder[0] == 't' ? "top" : "bottom") +
                   " field first): each frame is deinterlaced (--keep-fields leaves the fields as they are)");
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
    // A start equal to the duration is refused too, as no frame begins there. A duration of 0
    // means the length is unknown, and then nothing can be checked.
    if (!job.stillIn && o.start > 0 && job.video.duration > 0 && o.start >= job.video.duration)
        return fail(kBadCommand, "--start " + timeText(o.start) + " is past the end of " + o.input + " (" +
                                     timeText(job.video.duration) + ")");
    // Reached without --fps: a still gets 30, anything else the probed rate.
    if (!job.rate.valid()) {
        job.rate = job.stillIn ? Rate{kDefaultStillRate, 1} : job.video.rate;
        if (!job.imageOut && job.videoFormat == VideoFormat::Gif && job.rate.value() > kGifMaxRate + 1e-9) {
            notice("a GIF shows at most 50 frames per second: " + o.input + " (" + job.rate.text() +
                   ") is resampled to 50");
            // The frames' own times go along with the old rate, since they could still ask for
            // delays shorter than a GIF can show. A 60 fps input ends up steady at 50.
            job.rate = {50, 1};
            job.video.frameTimes.clear();
        }
    }
    return kCarryOn;
}

std::string timeText(double seconds) {
    // Rounding to tenths comes before the split into minutes, so 59.96 s becomes 600 tenths and
    // reads "1:00.0", not "0:60.0". Negative times read as zero.
    const long tenths = std::lround(std::max(0.0, seconds) * 10);
    const long minutes = tenths / 600;
    const std::string rest = numtext::fixed(static_cast<double>(tenths % 600) / 10.0, 1);
    // The padding zero goes in below 100 tenths: 62.5 s leaves 25 tenths after the minute and
    // gives "1:02.5".
    return std::to_string(minutes) + ":" + (tenths % 600 < 100 ? "0" : "") + rest;
}

void warnAboutInput(const Options& o, const Job& job, const std::string& decoderSaid, const std::string& encoderSaid,
                    long frames) {
    // Neither a still nor a sequence states a duration that the frame count could fall short of.
    if (job.stillIn || job.sequenceIn) return;
    if (!decoderSaid.empty())
        notice("warning: ffmpeg reported damage in " + o.input + " (" + firstDamageLine(decoderSaid) +
               "): the frames it could decode are rendered");
    if (!encoderSaid.empty())
        notice("warning: ffmpeg reported damage in the sound of " + (o.audio.empty() ? o.input : o.audio) + " (" +
               firstDamageLine(encoderSaid) + "): the sound it could read is kept");
    // What the file says it holds, against what came out of it.
    double said = job.video.duration - o.start;
    // After --start and --duration, this is the part of the file that was asked for, so a shorter
    // request is not taken for damage.
    if (o.duration > 0) said = std::min(said, o.duration);
    const double step = 1.0 / job.rate.value();
    // The end of the last frame, not its start, hence the added step. With times 0, 0.1 and 0.4 at
    // 10 fps, three frames reach 0.5 s.
    const double got = job.video.frameTimes.empty() ? static_cast<double>(frames) * step
                       : frames > 0 && static_cast<size_t>(frames) <= job.video.frameTimes.size()
                           ? job.video.frameTimes[static_cast<size_t>(frames - 1)] + step
                           : 0;
    // With --frames the run stops early by request, so nothing is said. Otherwise two frames or
    // 0.1 s may be missing, whichever is longer: 0.1 s at 25 fps, 0.2 s at 10 fps.
    if (o.frames == 0 && said > 0 && got < said - std::max(2 * step, 0.1))
        notice("warning: " + o.input + " ended after " + timeText(got) + " where it says it lasts " + timeText(said) +
               ": it may be cut short or damaged");
}

double videoLength(const Options& o, const Job& job) {
    const double rate = job.rate.value();
    if (!job.rate.valid()) return 0;
    // A still without --frames counts as a single frame.
    if (job.stillIn) return static_cast<double>(std::max(1L, o.frames)) / rate;
    const std::vector<double>& times = job.video.frameTimes;
    if (!times.empty()) {
        // The last frame drawn ends where the first one left out begins: with times 0, 0.1 and
        // 0.3, two frames end at 0.3 s.
        if (o.frames > 0 && static_cast<size_t>(o.frames) < times.size()) return times[static_cast<size_t>(o.frames)];
        return job.video.length;
    }
    // A sequence has one frame per file found, gaps not counted; for other input the count follows
    // from the probed length at the run's rate.
    long frames = job.sequenceIn ? static_cast<long>(job.source.members.size())
                  : job.source.length > 0 ? steadyFrames(job.source.length, job.rate)
                                          : 0;
    if (frames <= 0) return 0;
    if (o.frames > 0) frames = std::min(frames, o.frames);
    return static_cast<double>(frames) / rate;
}

// "Mode" and the "Custom Colors" group are read only under the "Custom"
// style; any other style brings its own. Setting them alone changes nothing,
// which is worth a word.
void warnUnusedControls(const Job& job) {
    if (!job.style || job.style->labels.empty()) return;
    bool given = false;
    // Settings are floats, so the style's position is rounded to the nearest label: 2.9999 means
    // label 3.
    const int position = static_cast<int>(settingOf(job.settings, *job.style, given) + 0.5f);
    const std::vector<std::string>& labels = job.style->labels;
    // A position outside the labels ends the check here, before it could be used as an index in
    // the message.
    if (position < 0 || position >= static_cast<int>(labels.size()) || labels[static_cast<size_t>(position)] == "Custom")
        return;
    std::vector<std::string> unused;
    for (const Control& c : job.controls.controls()) {
        if (c.name != "Mode" && c.group != "Custom Colors") continue;
        // A colour takes three consecutive indices, one per component: a colour at index 10 is
        // matched by settings for 10, 11 and 12.
        const uint32_t span = c.kind == hostkit::ControlKind::Colour ? 3 : 1;
        for (const Assignment& a : job.settings)
            if (a.index >= c.index && a.index < c.index + span) {
                unused.push_back(c.name);
                // One hit is enough; a colour with all three components set is still named once.
                break;
            }
    }
    if (unused.empty()) return;
    notice("warning: " + hostkit::joinNames(unused) + (unused.size() == 1 ? " changes" : " change") +
           " nothing under the style \"" + labels[static_cast<size_t>(position)] +
           "\", which brings its own; only the style \"Custom\" uses " + (unused.size() == 1 ? "it" : "them") +
           " (add --style Custom)");
}

// The library, its controls and the settings the command line asks for.
int loadControls(const Options& o, Job& job) {
    // Frame n sits at n / rate seconds. The plug-in caps one step, so a slow
    // rate is reached by several plug-in frames per output frame.
    const double frameStep = 1.0 / job.rate.value();
    // With a cap of 0.1 s, 4 fps means a step of 0.25 s and so 3 plug-in frames of 0.0833 s each.
    // Taking off 1e-9 keeps a step that is an exact multiple of the cap from being rounded up to
    // one frame more.
    job.substeps = std::max(1, static_cast<int>(std::ceil(frameStep / fx::kMaxStep - 1e-9)));
    std::string error;
    // The plug-in is told the length of one of its own frames, not of an output frame. The
    // controls below are read from it, so it has to be loaded before any setting can be parsed.
    job.plugin = render::loadPlugin(o.plugin, frameStep / job.substeps, error);
    if (!job.plugin) return fail(kFailed, error);
    if (!job.controls.read(*job.plugin, error)) return fail(kFailed, error);

    if (!o.style.empty() && !job.controls.parseStyle(o.style, job.settings, error)) return fail(kBadCommand, error);
    for (const std::string& set : o.sets)
        if (!job.controls.parse(set, job.settings, error)) return fail(kBadCommand, error);
    job.style = job.controls.styleControl();
    // planOutput() has already refused --style here, but --set can name the same control, so the
    // parsed settings are searched for its index.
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
        // job.ffprobe is filled in by now: --audio is accepted only with a video output, and
        // inspectInput() looks up the programs for those.
        VideoInfo sound;
        VideoSource file;
        file.path = o.audio;
        std::string error;
        std::error_code ec;
        if (!fs::exists(o.audio, ec)) return fail(kFailed, "cannot read " + o.audio + ": it does not exist");
        // A sound file has no picture: only its audio counts here.
        probeVideo(job.ffprobe, file, sound, error);
        if (!sound.hasAudio) return fail(kFailed, "cannot read " + o.audio + ": it holds no sound ffmpeg can read");
    }
    if (job.stillIn) {
        std::string error, note;
        // The order chooses the reader: pictures that need no ffmpeg first, then CMYK TIFFs with
        // their own reader, and ffmpeg for the rest. The first two may succeed and still leave a
        // note, which is passed on as a warning.
        const bool read = job.stbStill              ? readPicture(o.input, job.still, error, &note)
                          : isCmykTiff(o.input) ? readCmykTiff(o.input, job.still, error, note)
                                                : readPictureWithFfmpeg(job.ffmpeg, o.input, job.still, error);
        if (!read) return fail(kFailed, error);
        if (!note.empty()) notice("warning: " + o.input + ": " + note);
        // A still may not have been probed, so its size comes from the decoded picture instead of
        // job.video.
        inWidth = job.still.width;
        inHeight = job.still.height;
    }
    job.shownW = inWidth;
    job.shownH = inHeight;
    // One side -1: it follows the input's shape.
    int width = o.width, height = o.height;
    // A 1920x1080 input with a height of 720 gives 1280. The product is taken in double so that it
    // cannot overflow an int, and a very narrow shape still gets one pixel.
    if (width < 0) width = std::max(1, static_cast<int>(std::lround(static_cast<double>(height) * inWidth / inHeight)));
    if (height < 0) height = std::max(1, static_cast<int>(std::lround(static_cast<double>(width) * inHeight / inWidth)));
    // Width 0 means no size was given, and height follows the same test so that both sides come
    // from one source. With --gallery the size given is that of a tile.
    job.outW = o.gallery ? 0 : width ? width : inWidth;
    job.outH = o.gallery ? 0 : width ? height : inHeight;
    job.tileW = width;
    job.tileH = height;
    if (o.gallery && !job.tileW) defaultTileSize(inWidth, inHeight, job.tileW, job.tileH);
    // Codecs may trim a side, so what counts is the size left after encodedSize(). The zero size
    // of a gallery does not get here, because --gallery requires a picture output.
    if (!job.imageOut && job.videoFormat != VideoFormat::Gif &&
        (encodedSize(job.videoFormat, job.codec, job.quality, job.outW) < 1 ||
         encodedSize(job.videoFormat, job.codec, job.quality, job.outH) < 1))
        return fail(kBadCommand, std::string(job.formatName) + " needs a picture of at least " +
                                     (job.videoFormat == VideoFormat::Mov && job.codec != MovCodec::ProRes4444 ? "4x4" : "2x2") +
                                     " pixels, not " +
                                     std::to_string(job.outW) + "x" + std::to_string(job.outH) + " (try --size, or .gif or .png)");
    // H.264's highest level holds 139264 blocks of 16 x 16 (8192 x 4320), none
    // more than 16880 pixels wide or high: players refuse larger frames.
    const long blocksW = (job.outW + 15) / 16, blocksH = (job.outH + 15) / 16;
    // A partial block counts as a whole one: 1920x1080 takes 120 x 68 = 8160, and 8192x4320 takes
    // 512 x 270 = 138240, which passes. Larger frames get a warning and the run goes on, as the
    // file can still be written.
    if (!job.imageOut && job.videoFormat == VideoFormat::Mp4 &&
        (blocksW * blocksH > 139264 || std::max(job.outW, job.outH) > 16880))
        notice("warning: " + std::to_string(job.outW) + "x" + std::to_string(job.outH) +
               " is larger than H.264 holds (8192x4320 or as many pixels): most players will not play " + o.output +
               "; --size makes it smaller, or write .webm or .mov");
    return kCarryOn;
}

// Cells as large as the default makes them on a 1080p output, unless
// "Resolution" was chosen; transparency where the output can hold it, and a
// word where it cannot.
void fitSettings(const Options& o, Job& job) {
    // Needs the sizes from sizeOutput() and the settings from loadControls(), so it comes after
    // both.
    if (const Control* resolution = findControl(job.controls, "Resolution")) {
        bool given = false;
        settingOf(job.settings, *resolution, given);
        if (!given) {
            // With --gallery outH is 0, and the cells have to suit the height of one tile.
            const int height = o.gallery ? job.tileH : job.outH;
            const float rows = rowsLike1080p(*resolution, height);
            job.settings.push_back({resolution->index, rows, false, ""});
            if (!o.quiet && rows != resolution->defaultValue) {
                // Worked out again without the limits, to see whether they changed the result. A
                // default of 90 on a 2160 output wants 180; if the control stops at 120, the
                // message names 120 as the most it takes.
                const double wanted = std::round(resolution->defaultValue * height / 1080.0);
                const std::string like = " rows make on a 1080p picture";
                const std::string defaultRows = numtext::general(static_cast<double>(resolution->defaultValue));
                // The control's range may cap it: then say so, and what it would take.
                if (std::fabs(wanted - static_cast<double>(rows)) > 0.5)
                    notice("Resolution " + numtext::general(static_cast<double>(rows)) + " rows, the " +
                           (wanted > rows ? "most" : "fewest") + " it takes: cells as large as " + defaultRows + like +
                           " would need " + numtext::general(wanted) + " (--set Resolution=N to choose)");
                else
                    notice("Resolution " + numtext::general(static_cast<double>(rows)) + " rows: cells as large as " +
                           defaultRows + like + " (--set Resolution=N to choose)");
            }
        }
    }
    if (const Control* bg = findControl(job.controls, "Transparent BG")) {
        bool given = false;
        // A switch arrives as a float, and anything above one half is on. The control's default
        // counts here as much as a setting does.
        job.transparent = settingOf(job.settings, *bg, given) > 0.5f;
    }
    const bool noAlpha = job.imageOut ? job.imageFormat == ImageFormat::Jpeg
                                      : job.videoFormat == VideoFormat::Mp4 ||
                                            (job.videoFormat == VideoFormat::Mov && !movCodecHasAlpha(job.codec));
    // This is a notice only: job.transparent stays set, and the plug-in's setting is not changed.
    if (job.transparent && noAlpha)
        notice(std::string(job.formatName) + (job.videoFormat == VideoFormat::Mov ? " (" + (o.codec.empty() ? std::string("hap") : o.codec) + ")" : "") +
               " holds no transparency: the transparent background shows as black (PNG, WebP, WebM, GIF and .mov "
               "with --codec hap-alpha or prores-4444 keep it)");
}

}  // namespace render
