// rezodi-render: renders pictures, clips and style galleries through the
// Tarvix Rezodi plug-in, as an FFGL host would: the library is loaded and
// driven only through plugMain, on a headless OpenGL 4.1 core context.
#include "tools/render/Controls.h"
#include "tools/render/EffectHost.h"
#include "tools/render/Gallery.h"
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

// The plug-in never advances its clock by more than this in one frame.
constexpr double kMaxPluginStep = 0.1;
constexpr long kDefaultStillRate = 30;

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

std::string pluginPath(const Options& o) {
    if (!o.plugin.empty()) return o.plugin;
    if (const char* env = std::getenv("REZODI_PLUGIN"); env && *env) return env;
    return REZODI_DEFAULT_PLUGIN;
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
    EffectHost host;
    std::string error;
    if (!host.load(pluginPath(o), 0, error)) return fail(kFailed, error);
    ControlSet controls;
    if (!controls.read(host.plugin(), error)) return fail(kFailed, error);
    std::fputs(controls.listing(host.plugin()).c_str(), stdout);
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

int renderJob(const Options& o) {
    std::string error;

    // What goes out.
    const std::string ext = lowerExtension(o.output);
    bool imageOut = true;
    ImageFormat imageFormat = ImageFormat::Png;
    VideoFormat videoFormat = VideoFormat::Mp4;
    if (ext == ".png") imageFormat = ImageFormat::Png;
    else if (ext == ".jpg" || ext == ".jpeg") imageFormat = ImageFormat::Jpeg;
    else if (ext == ".webp") imageFormat = ImageFormat::WebP;
    else if (ext == ".mp4") imageOut = false, videoFormat = VideoFormat::Mp4;
    else if (ext == ".webm") imageOut = false, videoFormat = VideoFormat::WebM;
    else if (ext == ".gif") imageOut = false, videoFormat = VideoFormat::Gif;
    else
        return fail(kBadCommand, "cannot tell what to write from the name \"" + o.output +
                                     "\": it must end in .png, .jpg, .webp, .mp4, .webm or .gif");
    const char* formatName = imageOut ? (imageFormat == ImageFormat::Png ? "PNG" : imageFormat == ImageFormat::Jpeg ? "JPEG" : "WebP")
                                      : (videoFormat == VideoFormat::Mp4 ? "MP4" : videoFormat == VideoFormat::WebM ? "WebM" : "GIF");
    if (o.gallery && !imageOut) return fail(kBadCommand, "--gallery makes one picture: the output must be a .png, .jpg or .webp");
    if (o.gallery && o.frames) return fail(kBadCommand, "--gallery makes one picture: leave out --frames");
    if (o.gallery && o.duration > 0) return fail(kBadCommand, "--gallery makes one picture: leave out --duration (--start picks the frame)");
    if (o.gallery && !o.style.empty()) return fail(kBadCommand, "--gallery shows every style: leave out --style");
    Rate rate;
    if (!o.fps.empty() && !parseRate(o.fps, rate))
        return fail(kBadCommand, "--fps takes a rate above 0 such as 25, 29.97 or 30000/1001, not \"" + o.fps + "\"");
    if (!imageOut && videoFormat == VideoFormat::Gif && rate.valid() && rate.value() > kGifMaxRate + 1e-9)
        return fail(kBadCommand, "a GIF shows at most 50 frames per second (its delays are whole hundredths of a "
                                 "second, and browsers slow shorter ones down): use --fps 50 or less, or a video output");
    if (sameFile(o.input, o.output)) return fail(kBadCommand, "the output " + o.output + " is the input itself");

    // What comes in: a picture, a video, or a numbered picture sequence.
    std::error_code ec;
    const bool sequenceIn = o.input.find('%') != std::string::npos && !fs::exists(o.input, ec);
    SequenceNames inputNames;
    if (sequenceIn && !inputNames.init(o.input, 0, error)) return fail(kBadCommand, error);
    FileKind kind = FileKind::Other;
    if (!sequenceIn && !sniffFile(o.input, kind, error)) return fail(kFailed, error);
    const bool stillIn = kind != FileKind::Other;
    const bool stbStill = kind == FileKind::Png || kind == FileKind::Jpeg;
    if (stillIn && (o.start > 0 || o.duration > 0))
        return fail(kBadCommand, "--start and --duration choose a part of a video; " + o.input + " is a picture");
    std::string ffmpeg, ffprobe;
    VideoInfo video;
    VideoSource source;
    source.path = o.input;
    source.sequence = sequenceIn;
    source.sequenceRate = rate.valid() ? rate : Rate{kDefaultStillRate, 1};
    source.start = o.start;
    source.duration = o.duration;
    const bool needFfmpeg = !stbStill || !imageOut || imageFormat != ImageFormat::Png;
    if (needFfmpeg) {
        ffmpeg = findProgram("ffmpeg");
        ffprobe = findProgram("ffprobe");
        if (ffmpeg.empty() || ffprobe.empty()) {
            const std::string why = stbStill ? "writing " + o.output
                                             : "reading " + o.input + " (not a PNG or JPEG picture)";
            return fail(kFailed, why + " needs ffmpeg and ffprobe, which are not installed (Debian: apt-get install ffmpeg)");
        }
        if (!stillIn && !probeVideo(ffprobe, source, video, error)) return fail(kFailed, error);
    }
    if (stillIn && !imageOut && !o.frames)
        return fail(kBadCommand, "a still becomes a video only with --frames N (such as --frames 90 --fps 30)");
    if (!stillIn && o.start > 0 && video.duration > 0 && o.start >= video.duration)
        return fail(kBadCommand, "--start " + std::to_string(o.start) + " is past the end of " + o.input);
    if (!rate.valid()) {
        rate = stillIn ? Rate{kDefaultStillRate, 1} : video.rate;
        if (!imageOut && videoFormat == VideoFormat::Gif && rate.value() > kGifMaxRate + 1e-9) {
            if (!o.quiet)
                notice("a GIF shows at most 50 frames per second: " + o.input + " (" + rate.text() +
                       ") is resampled to 50");
            rate = {50, 1};
        }
    }

    // Frame n sits at n / rate seconds. The plug-in caps one step, so a slow
    // rate is reached by several plug-in frames per output frame.
    const double frameStep = 1.0 / rate.value();
    const int substeps = std::max(1, static_cast<int>(std::ceil(frameStep / kMaxPluginStep - 1e-9)));
    EffectHost host;
    if (!host.load(pluginPath(o), frameStep / substeps, error)) return fail(kFailed, error);
    ControlSet controls;
    if (!controls.read(host.plugin(), error)) return fail(kFailed, error);

    std::vector<Assignment> settings;
    if (!o.style.empty() && !controls.parseStyle(o.style, settings, error)) return fail(kBadCommand, error);
    for (const std::string& set : o.sets)
        if (!controls.parse(set, settings, error)) return fail(kBadCommand, error);
    const Control* style = controls.styleControl();
    if (o.gallery) {
        if (!style || style->labels.empty()) return fail(kFailed, "the plug-in has no styles to show");
        for (const Assignment& a : settings)
            if (a.index == style->index)
                return fail(kBadCommand, "--gallery shows every style: leave Style out of --set");
    }

    Picture still;
    int inWidth = video.width, inHeight = video.height;
    if (stillIn) {
        const bool read = stbStill ? readPicture(o.input, still, error)
                                   : readPictureWithFfmpeg(ffmpeg, o.input, still, error);
        if (!read) return fail(kFailed, error);
        inWidth = still.width;
        inHeight = still.height;
    }
    const int outW = o.gallery ? 0 : o.width ? o.width : inWidth;
    const int outH = o.gallery ? 0 : o.width ? o.height : inHeight;
    int tileW = o.width, tileH = o.height;
    if (o.gallery && !tileW) defaultTileSize(inWidth, inHeight, tileW, tileH);
    if (!imageOut && videoFormat != VideoFormat::Gif && (outW < 2 || outH < 2))
        return fail(kBadCommand, std::string(formatName) + " needs a picture of at least 2x2 pixels, not " +
                                     std::to_string(outW) + "x" + std::to_string(outH) + " (try --size, or .gif or .png)");

    // Cells as large as the default makes them on a 1080p output, unless
    // "Resolution" was chosen.
    if (const Control* resolution = findControl(controls, "Resolution")) {
        bool given = false;
        settingOf(settings, *resolution, given);
        if (!given) {
            const float rows = rowsLike1080p(*resolution, o.gallery ? tileH : outH);
            settings.push_back({resolution->index, rows, false, ""});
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
    // Transparency where the output can hold it; a word where it cannot.
    bool transparent = false;
    if (const Control* bg = findControl(controls, "Transparent BG")) {
        bool given = false;
        transparent = settingOf(settings, *bg, given) > 0.5f;
    }
    if (transparent && !o.quiet &&
        ((imageOut && imageFormat == ImageFormat::Jpeg) || (!imageOut && videoFormat == VideoFormat::Mp4)))
        notice(std::string(formatName) + " holds no transparency: the transparent background shows as black "
                                         "(PNG, WebP, WebM and GIF keep it)");

    if (!host.createContext(error)) return fail(kFailed, error);

    // Declared before every ffmpeg child, so that on the way out the children
    // are ended before their temporary files are removed.
    OutputFiles files;
    files.setNoClobber(o.noClobber);
    std::string temp;
    auto refuseClobber = [&](const std::string& target) {
        return o.noClobber && fs::exists(target, ec);
    };
    // Any file the run writes must not be the input or one of its members.
    auto isInput = [&](const std::string& target) {
        return sequenceIn ? inputNames.holds(target) : sameFile(o.input, target);
    };
    auto writeImage = [&](const std::string& target, const Picture& picture, std::string& why) {
        std::vector<uint8_t> bytes;
        if (!files.create(target, temp, why)) return false;
        if (!encodeImage(imageFormat, picture, ffmpeg, bytes, why) ||
            !writeWholeFile(temp, bytes.data(), bytes.size(), why)) {
            why = "cannot write " + target + ": " + why;
            return false;
        }
        return true;
    };

    // A YUV video is decoded, and re-encoded, by its own matrix and range.
    const ColourTags decodeColour = !stillIn && video.yuv ? encodingColour(video) : ColourTags{};

    if (o.gallery) {
        if (isInput(o.output)) return fail(kBadCommand, "the output " + o.output + " is one of the input's pictures");
        if (refuseClobber(o.output)) return fail(kBadCommand, o.output + " exists (--no-clobber)");
        Picture frame;
        if (stillIn) {
            frame = scaled(still, tileW, tileH);
        } else {
            VideoReader reader;
            if (!reader.open(ffmpeg, source, tileW, tileH, rate, 1, decodeColour, error)) return fail(kFailed, error);
            const bool got = reader.read(frame, error);
            if (!reader.close(error) || !got)
                return fail(kFailed, error.empty() ? "cannot read a frame of " + o.input + " at " +
                                                         std::to_string(o.start) + " seconds" : error);
        }
        const int tiles = static_cast<int>(style->labels.size());
        const GalleryLayout layout = galleryLayout(tiles, tileW, tileH);
        Picture sheet = gallerySheet(layout);
        Progress progress("tiles", tiles, !o.quiet);
        for (int i = 0; i < tiles; ++i) {
            if (interrupted()) {
                progress.abandon();
                return interruptedExit();
            }
            std::vector<Assignment> tileSettings = settings;
            tileSettings.push_back({style->index, static_cast<float>(i), false, ""});
            EffectInstance instance;
            Picture tile;
            if (!instance.create(host, tileW, tileH, tileSettings, error) ||
                !instance.render(frame, substeps, tile, error))
                return fail(progress, kFailed, error);
            placeTile(sheet, layout, i, tile, style->labels[static_cast<size_t>(i)]);
            progress.update(i + 1);
        }
        progress.abandon();
        if (!writeImage(o.output, sheet, error)) return fail(kFailed, error);
        if (interrupted()) return interruptedExit();
        if (!files.commit(error)) return fail(kFailed, error);
        if (!o.quiet)
            std::fprintf(stderr, "rezodi-render: wrote %s (%d styles, tiles of %dx%d)\n", o.output.c_str(), tiles,
                         tileW, tileH);
        return 0;
    }

    // The frame count when it is known in advance (0: a whole video).
    const long total = stillIn ? std::max(1L, o.frames) : o.frames;
    long expected = total;
    if (!expected) {
        double length = video.duration > 0 ? video.duration - o.start : 0;
        if (o.duration > 0 && (length <= 0 || o.duration < length)) length = o.duration;
        expected = length > 0 ? static_cast<long>(std::ceil(length * rate.value() - 1e-6)) : video.frames;
    }
    const bool sequence = imageOut && total != 1;
    SequenceNames names;
    if (sequence && !names.init(o.output, expected, error)) return fail(kBadCommand, error);
    // Before any work: the first and last names the run expects to write.
    for (const std::string& target : sequence ? std::vector<std::string>{names.name(1), names.name(std::max(1L, expected))}
                                              : std::vector<std::string>{o.output}) {
        if (isInput(target) || (sequence && !sequenceIn && names.holds(o.input)))
            return fail(kBadCommand, "the output " + target + " would replace the input " + o.input);
        if (refuseClobber(target)) return fail(kBadCommand, target + " exists (--no-clobber)");
    }

    const bool big = static_cast<long>(outW) * outH >= 4000000L;  // worth a word while it works
    if (stillIn) {
        if (big && !o.quiet) notice("scaling and rendering " + std::to_string(outW) + "x" + std::to_string(outH));
        still = scaled(still, outW, outH);
    }
    VideoReader reader;
    if (!stillIn && !reader.open(ffmpeg, source, outW, outH, rate, total, decodeColour, error))
        return fail(kFailed, error);
    VideoWriter writer;
    if (!imageOut) {
        if (!files.create(o.output, temp, error)) return fail(kFailed, error);
        VideoOutput out;
        out.format = videoFormat;
        out.width = outW;
        out.height = outH;
        out.rate = rate;
        // Stills and RGB sources are sRGB pictures, shown as BT.709 video.
        out.colour = !stillIn && video.yuv ? decodeColour : defaultColourTags(1920, 1080);
        out.alpha = transparent;
        if (!stillIn && video.hasAudio) out.audio = source;
        if (!writer.open(ffmpeg, temp, out, error)) return fail(kFailed, error);
    }
    const std::string videoTemp = temp;

    EffectInstance instance;
    if (!instance.create(host, outW, outH, settings, error)) return fail(kFailed, error);
    Progress progress("frames", expected, !o.quiet && expected != 1);
    Picture frame, output;
    long done = 0;
    while (!total || done < total) {
        if (interrupted()) break;
        const Picture* input = &still;
        if (!stillIn) {
            if (!reader.read(frame, error)) {
                if (!error.empty()) return fail(progress, kFailed, error);
                break;
            }
            input = &frame;
        }
        if (!instance.render(*input, substeps, output, error)) return fail(progress, kFailed, error);
        if (interrupted()) break;
        if (imageOut) {
            const std::string target = sequence ? names.name(done + 1) : o.output;
            if (isInput(target)) return fail(progress, kBadCommand, "the output " + target + " would replace the input");
            if (refuseClobber(target)) return fail(progress, kBadCommand, target + " exists (--no-clobber)");
            if (big && !o.quiet) notice("writing " + target);
            if (!writeImage(target, output, error)) return fail(progress, kFailed, error);
        } else if (!writer.write(output, error)) {
            if (interrupted()) break;
            return fail(progress, kFailed, "cannot write " + o.output + ": " + error);
        }
        ++done;
        progress.update(done);
    }
    progress.abandon();
    if (interrupted()) return interruptedExit();
    if (!stillIn && !reader.close(error)) return fail(kFailed, error);
    if (done == 0)
        return fail(kFailed, "cannot read " + o.input + ": it holds no frames" +
                                 (o.start > 0 ? " after " + std::to_string(o.start) + " seconds" : ""));
    if (!imageOut) {
        if (!writer.finish(error)) return fail(kFailed, "cannot write " + o.output + ": " + error);
        if (interrupted()) return interruptedExit();
        // ffmpeg does not always fail when its output could not be written
        // whole (a full disk at the end of the file): the file must hold
        // every frame sent.
        std::string why;
        const long packets = countVideoPackets(ffprobe, videoTemp, why);
        if (packets != writer.framesWritten())
            return fail(kFailed, "cannot write " + o.output + ": " +
                                     (packets < 0 ? std::string("the file ffmpeg made cannot be read back")
                                                  : "the file ffmpeg made holds " + std::to_string(packets) + " of " +
                                                        std::to_string(writer.framesWritten()) + " frames") +
                                     " (is the disk full?)");
    }
    if (interrupted()) return interruptedExit();
    if (!files.commit(error)) return fail(kFailed, error);
    if (!o.quiet) {
        progress.finish(done);
        if (sequence)
            std::fprintf(stderr, "rezodi-render: wrote %s ... %s (%dx%d)\n", names.name(1).c_str(),
                         names.name(done).c_str(), outW, outH);
        else {
            // MP4 and WebM lose an odd last row or column (see VideoWriter).
            const bool even = !imageOut && videoFormat != VideoFormat::Gif;
            std::fprintf(stderr, "rezodi-render: wrote %s (%dx%d, %ld frame%s)\n", o.output.c_str(),
                         even ? outW & ~1 : outW, even ? outH & ~1 : outH, done, done == 1 ? "" : "s");
        }
    }
    // Members of an earlier, longer sequence under the same name stay; say so
    // rather than leave a mix that looks like one sequence.
    if (sequence && fs::exists(names.name(done + 1), ec)) {
        long last = done + 1;
        while (last < done + 1000000 && fs::exists(names.name(last + 1), ec)) ++last;
        notice("note: " + names.name(done + 1) + (last > done + 1 ? " ... " + names.name(last) : "") +
               " are left from an earlier run; this run wrote " + std::to_string(done) + " frames");
    }
    return 0;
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
