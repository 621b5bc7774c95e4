#include "tools/render/Options.h"

#include <cstdlib>
#include <cstring>

namespace render {

const char* usageText() {
    return R"(usage: rezodi-render IN -o OUT [options]
       rezodi-render IN -o SHEET.png --gallery [options]
       rezodi-render --list | --version

Renders a picture or a video through the Tarvix Rezodi plug-in.
  IN   a picture (PNG, JPEG; WebP, TIFF, BMP through ffmpeg), a video
       ffmpeg can read, or a numbered picture sequence ("frame_%04d.png")
  OUT  .png, .jpg or .webp (one picture, or a numbered sequence for several
       frames), .mp4, .webm, .mov or .gif (through ffmpeg; the input's audio
       and colour description go along)

options:
  -o, --output OUT     where the result goes
  --style NAME         a style by name or position ("Game Boy", 5)
  --set NAME=VALUE     a control by its host name: a number, an option's label
                       or position ("Mode=Halftone Dots"), on/off, or #rrggbb
                       for a colour; may be given many times, applied in order
  --frames N           frames to render: animates a still for N frames, or
                       takes the first N frames of a video
  --fps F              frame rate (25, 29.97, 30000/1001); a still's default
                       is 30, a video's its own; frame n is at n / F seconds
  --start T            skip the first T seconds of a video (with --gallery:
                       the video frame shown)
  --duration T         render T seconds of a video
  --size WxH           output size (the tile size with --gallery); by
                       default the input's size; -1 for one side keeps the
                       input's shape (1280x-1, -1x720)
  --fit MODE           when --size has another shape than the input: pad
                       (the whole picture, black bars; the default), crop
                       (the size filled, the overflow cut) or stretch
  --codec NAME         a .mov's codec: hap (the default), hap-alpha, hap-q
                       or prores-4444 (with alpha)
  --quality Q          MP4 and WebM: small, good (the default), high, or 444
                       (full-resolution colour; not every player plays it)
  --audio FILE         the sound of FILE under the video (cut or padded with
                       silence to the picture's length), instead of the input's
  --gallery            one contact sheet of every style, each one labelled
  --no-clobber         never replace an existing file
  --list               the plug-in's styles and controls, then exit
  --plugin PATH        the plug-in library (else $REZODI_PLUGIN, else the
                       library built beside this tool)
  -q, --quiet          no progress and no summary
  -h, --help           this text
  --version            the tool's version

A numbered sequence: OUT may hold a printf-style number ("shot_%04d.png"),
otherwise "_0001" and so on go before the extension.

Unless "Resolution" is set, it is chosen so that cells are as large as the
plug-in's default gives on a 1080p output: 150 x height / 1080 rows.
)";
}

namespace {

bool parseSize(const std::string& text, int& w, int& h) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return false;
    const std::string a = text.substr(0, x), b = text.substr(x + 1);
    auto whole = [](const std::string& s, int& v) {
        if (s == "-1") {
            v = -1;
            return true;
        }
        if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return false;
        v = std::atoi(s.c_str());
        return v >= 1 && v <= 16384;
    };
    return whole(a, w) && whole(b, h) && (w > 0 || h > 0);
}

// Seconds as "12.5", "90" or "1:02.5" (minutes and seconds).
bool parseSeconds(const std::string& text, double& seconds) {
    double total = 0;
    size_t at = 0;
    int parts = 0;
    while (at <= text.size()) {
        size_t end = text.find(':', at);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(at, end - at);
        if (part.empty() || part.size() > 12 || part.find_first_not_of("0123456789.") != std::string::npos ||
            part.find('.') != part.rfind('.') || ++parts > 3)
            return false;
        total = total * 60 + std::atof(part.c_str());
        at = end + 1;
    }
    seconds = total;
    return true;
}

}  // namespace

bool parseOptions(int argc, const char* const* argv, Options& o, std::string& error) {
    std::vector<std::string> positional;
    bool onlyPositional = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (onlyPositional || arg.empty() || arg[0] != '-' || arg == "-") {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyPositional = true;
            continue;
        }
        // "--name=value" is the same as "--name value".
        std::string value;
        bool inlineValue = false;
        if (arg.rfind("--", 0) == 0) {
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                inlineValue = true;
            }
        }
        auto takeValue = [&](std::string& out) {
            if (inlineValue) {
                out = value;
                return true;
            }
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        auto flag = [&](bool& out) {
            if (inlineValue) {
                error = arg + " takes no value";
                return false;
            }
            out = true;
            return true;
        };
        std::string v;
        if (arg == "-o" || arg == "--output") {
            if (!takeValue(o.output)) return false;
        } else if (arg == "--style") {
            if (!takeValue(o.style)) return false;
        } else if (arg == "--set") {
            if (!takeValue(v)) return false;
            o.sets.push_back(v);
        } else if (arg == "--frames") {
            if (!takeValue(v)) return false;
            if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos ||
                std::atol(v.c_str()) < 1) {
                error = "--frames takes a whole number of at least 1, not \"" + v + "\"";
                return false;
            }
            o.frames = std::atol(v.c_str());
        } else if (arg == "--fps") {
            if (!takeValue(o.fps)) return false;
        } else if (arg == "--size") {
            if (!takeValue(v)) return false;
            if (!parseSize(v, o.width, o.height)) {
                error = "--size takes WxH with whole numbers from 1 to 16384, or -1 for one side to follow the "
                        "input's shape (such as 640x360 or 1280x-1), not \"" + v + "\"";
                return false;
            }
        } else if (arg == "--fit") {
            if (!takeValue(o.fit)) return false;
            if (o.fit != "pad" && o.fit != "crop" && o.fit != "stretch") {
                error = "--fit takes pad, crop or stretch, not \"" + o.fit + "\"";
                return false;
            }
        } else if (arg == "--codec") {
            if (!takeValue(o.codec)) return false;
        } else if (arg == "--quality") {
            if (!takeValue(o.quality)) return false;
        } else if (arg == "--audio") {
            if (!takeValue(o.audio)) return false;
        } else if (arg == "--start" || arg == "--duration") {
            if (!takeValue(v)) return false;
            double& t = arg == "--start" ? o.start : o.duration;
            if (!parseSeconds(v, t) || (arg == "--duration" && t <= 0)) {
                error = arg + " takes seconds such as 12.5 or 1:02.5" +
                        (arg == "--duration" ? std::string(", more than 0") : std::string()) + ", not \"" + v + "\"";
                return false;
            }
        } else if (arg == "--plugin") {
            if (!takeValue(o.plugin)) return false;
        } else if (arg == "--gallery") {
            if (!flag(o.gallery)) return false;
        } else if (arg == "--no-clobber") {
            if (!flag(o.noClobber)) return false;
        } else if (arg == "--version") {
            if (!flag(o.version)) return false;
        } else if (arg == "--list") {
            if (!flag(o.list)) return false;
        } else if (arg == "-q" || arg == "--quiet") {
            if (!flag(o.quiet)) return false;
        } else if (arg == "-h" || arg == "--help") {
            if (!flag(o.help)) return false;
        } else {
            error = "unknown option " + arg + " (see --help)";
            return false;
        }
    }
    if (o.help || o.list || o.version) return true;
    if (positional.empty()) {
        error = "no input given (see --help)";
        return false;
    }
    if (positional.size() > 1) {
        error = "one input only, not also \"" + positional[1] + "\" (the output goes after -o)";
        return false;
    }
    o.input = positional[0];
    if (o.output.empty()) {
        error = "no output given: add -o OUT";
        return false;
    }
    return true;
}

}  // namespace render
