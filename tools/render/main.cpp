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
            error = "a numbered output takes one %d or %0Nd in its name, as in shot_%04d.png, not \"" + output + "\"";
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

int renderJob(const Options& o) {
    std::string error;

    // What goes out.
    const std::string ext = lowerExtension(o.output);
    const bool pngOut = ext == ".png";
    VideoFormat videoFormat = VideoFormat::Mp4;
    if (ext == ".mp4") videoFormat = VideoFormat::Mp4;
    else if (ext == ".webm") videoFormat = VideoFormat::WebM;
    else if (ext == ".gif") videoFormat = VideoFormat::Gif;
    else if (!pngOut)
        return fail(kBadCommand, "cannot tell what to write from the name \"" + o.output +
                                     "\": it must end in .png, .mp4, .webm or .gif");
    if (o.gallery && !pngOut) return fail(kBadCommand, "--gallery makes one picture: the output must be a .png");
    if (o.gallery && o.frames) return fail(kBadCommand, "--gallery makes one picture: leave out --frames");
    if (o.gallery && !o.style.empty()) return fail(kBadCommand, "--gallery shows every style: leave out --style");
    Rate rate;
    if (!o.fps.empty() && !parseRate(o.fps, rate))
        return fail(kBadCommand, "--fps takes a rate above 0 such as 25, 29.97 or 30000/1001, not \"" + o.fps + "\"");
    if (sameFile(o.input, o.output)) return fail(kBadCommand, "the output " + o.output + " is the input itself");

    // What comes in.
    FileKind kind = FileKind::Other;
    if (!sniffFile(o.input, kind, error)) return fail(kFailed, error);
    const bool stillIn = kind != FileKind::Other;
    std::string ffmpeg;
    VideoInfo video;
    if (!stillIn || !pngOut) {
        ffmpeg = findProgram("ffmpeg");
        const std::string ffprobe = findProgram("ffprobe");
        if (ffmpeg.empty() || (!stillIn && ffprobe.empty())) {
            const std::string why = stillIn ? "writing " + o.output
                                            : o.input + " is not a PNG or JPEG picture, and reading it as a video";
            return fail(kFailed, why + " needs ffmpeg, which is not installed (Debian: apt-get install ffmpeg)");
        }
        if (!stillIn && !probeVideo(ffprobe, o.input, video, error)) return fail(kFailed, error);
    }
    if (stillIn && !pngOut && !o.frames)
        return fail(kBadCommand, "a still becomes a video only with --frames N (such as --frames 90 --fps 30)");
    if (!rate.valid()) rate = stillIn ? Rate{kDefaultStillRate, 1} : video.rate;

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
        if (!readPicture(o.input, still, error)) return fail(kFailed, error);
        inWidth = still.width;
        inHeight = still.height;
    }
    if (!host.createContext(error)) return fail(kFailed, error);

    // Declared before every ffmpeg child, so that on the way out the children
    // are stopped before their temporary files are removed.
    OutputFiles files;
    std::string temp;

    if (o.gallery) {
        int tileW = o.width, tileH = o.height;
        if (!tileW) defaultTileSize(inWidth, inHeight, tileW, tileH);
        Picture source;
        if (stillIn) {
            source = scaled(still, tileW, tileH);
        } else {
            VideoReader reader;
            if (!reader.open(ffmpeg, o.input, tileW, tileH, rate, 1, error)) return fail(kFailed, error);
            const bool got = reader.read(source, error);
            if (!reader.close(error) || !got)
                return fail(kFailed, error.empty() ? "cannot read a frame of " + o.input : error);
        }
        if (!files.create(o.output, temp, error)) return fail(kFailed, error);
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
                !instance.render(source, substeps, tile, error))
                return fail(progress, kFailed, error);
            placeTile(sheet, layout, i, tile, style->labels[static_cast<size_t>(i)]);
            progress.update(i + 1);
        }
        progress.abandon();
        if (!writePng(temp, sheet, error)) return fail(kFailed, "cannot write " + o.output + ": " + error);
        if (interrupted()) return interruptedExit();
        if (!files.commit(error)) return fail(kFailed, error);
        if (!o.quiet)
            std::fprintf(stderr, "rezodi-render: wrote %s (%d styles, tiles of %dx%d)\n", o.output.c_str(), tiles,
                         tileW, tileH);
        return 0;
    }

    const int outW = o.width ? o.width : inWidth;
    const int outH = o.width ? o.height : inHeight;
    // The frame count when it is known in advance (0: a whole video).
    const long total = stillIn ? std::max(1L, o.frames) : o.frames;
    const long expected = total ? total : video.frames;
    const bool sequence = pngOut && total != 1;
    SequenceNames names;
    if (sequence && !names.init(o.output, expected, error)) return fail(kBadCommand, error);

    if (stillIn) still = scaled(still, outW, outH);
    VideoReader reader;
    if (!stillIn && !reader.open(ffmpeg, o.input, outW, outH, rate, total, error)) return fail(kFailed, error);
    VideoWriter writer;
    if (!pngOut) {
        if (!files.create(o.output, temp, error)) return fail(kFailed, error);
        const std::string audio = !stillIn && video.hasAudio ? o.input : "";
        if (!writer.open(ffmpeg, temp, videoFormat, outW, outH, rate, audio, error)) return fail(kFailed, error);
    } else if (!sequence) {
        if (!files.create(o.output, temp, error)) return fail(kFailed, error);
    }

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
        if (pngOut) {
            const std::string target = sequence ? names.name(done + 1) : o.output;
            if (sequence && !files.create(target, temp, error)) return fail(progress, kFailed, error);
            if (!writePng(temp, output, error))
                return fail(progress, kFailed, "cannot write " + target + ": " + error);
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
    if (done == 0) return fail(kFailed, "cannot read " + o.input + ": it holds no frames");
    if (!pngOut && !writer.finish(error)) return fail(kFailed, "cannot write " + o.output + ": " + error);
    if (interrupted()) return interruptedExit();
    if (!files.commit(error)) return fail(kFailed, error);
    if (!o.quiet) {
        progress.finish(done);
        if (sequence)
            std::fprintf(stderr, "rezodi-render: wrote %s ... %s (%dx%d)\n", names.name(1).c_str(),
                         names.name(done).c_str(), outW, outH);
        else {
            // MP4 and WebM lose an odd last row or column (see VideoWriter).
            const bool even = !pngOut && videoFormat != VideoFormat::Gif;
            std::fprintf(stderr, "rezodi-render: wrote %s (%dx%d, %ld frame%s)\n", o.output.c_str(),
                         even ? outW & ~1 : outW, even ? outH & ~1 : outH, done, done == 1 ? "" : "s");
        }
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
    installSignalHandlers();
    return options.list ? listControls(options) : renderJob(options);
}
