/*
 * One table of option rows drives both the parsing of the command line and the usage text.
 * parseOptions walks the arguments, looks each option up in the table, finds its value and hands
 * it to the row's function, which checks or simply stores it in Options. Words that are not
 * options are gathered on the way, and the single input is taken from them at the end. The first
 * problem stops the walk with a message, and what was stored before it stays in the Options.
 */
#include "tools/render/Options.h"

#include "host/NumberText.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

namespace render {

namespace {

// Splits at the first x, so a second one lands in the height and fails there: "640x360x2" is
// refused. The width may already be written when the height turns out bad, so both count only
// after a true result.
bool parseSize(const std::string& text, int& w, int& h) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return false;
    const std::string a = text.substr(0, x), b = text.substr(x + 1);
    auto whole = [](const std::string& s, int& v) {
        if (s == "-1") {
            v = -1;
            return true;
        }
        // Five digits at most keep atoi within int; the range check then refuses 0 and anything
        // above 16384.
        if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return false;
        v = std::atoi(s.c_str());
        return v >= 1 && v <= 16384;
    };
    // One side may be -1, but not both, as at least one real length is needed to derive the other.
    return whole(a, w) && whole(b, h) && (w > 0 || h > 0);
}

// Seconds as "12.5", "90" or "1:02.5" (minutes and seconds).
bool parseSeconds(const std::string& text, double& seconds) {
    double total = 0;
    size_t at = 0;
    int parts = 0;
    // The bound is <= so that an empty text or a trailing colon still yields one more, empty part,
    // which is refused.
    while (at <= text.size()) {
        size_t end = text.find(':', at);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(at, end - at);
        if (part.empty() || part.size() > 12 || part.find_first_not_of("0123456789.") != std::string::npos ||
            part.find('.') != part.rfind('.') || ++parts > 3)
            return false;
        const double value = numtext::leading(part);
        // After a colon, minutes and seconds are below 60: "1:75" is a typo.
        if (parts > 1 && value >= 60) return false;
        // Each further part moves the earlier ones up by a factor of 60: "1:02:03.5" runs 1, 62,
        // 3723.5. The first part has no limit of 60, so "90:00" is 5400 seconds.
        total = total * 60 + value;
        at = end + 1;
    }
    seconds = total;
    return true;
}

}  // namespace


namespace {

// What an option does with its value ("" for a flag); false, with `error`
// set, when the value will not do.
using Apply = bool (*)(Options& o, const std::string& name, const std::string& value, std::string& error);

// One row for each option. A null value name makes the option a flag for both the parser and the
// usage text, while shortName must be "" and not null, because its first character is read without
// a check.
struct OptionRow {
    const char* shortName;  // "" when none
    const char* longName;
    const char* value;  // the value's name in the usage text; null for a flag
    const char* help;   // lines of the usage text, '\n' between them
    Apply apply;
};

bool wholeFrames(Options& o, const std::string&, const std::string& v, std::string& error) {
    // Nine digits at most fit a long even where it has 32 bits. Zero is refused because Options
    // uses it for "not given".
    if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos ||
        std::atol(v.c_str()) < 1) {
        error = "--frames takes a whole number of at least 1, not \"" + v + "\"";
        return false;
    }
    o.frames = std::atol(v.c_str());
    return true;
}

bool size(Options& o, const std::string&, const std::string& v, std::string& error) {
    if (parseSize(v, o.width, o.height)) return true;
    error = "--size takes WxH with whole numbers from 1 to 16384, or -1 for one side to follow the input's shape "
            "(such as 640x360 or 1280x-1), not \"" + v + "\"";
    return false;
}

bool fit(Options& o, const std::string&, const std::string& v, std::string& error) {
    if (v == "pad" || v == "crop" || v == "stretch") {
        o.fit = v;
        return true;
    }
    error = "--fit takes pad, crop or stretch, not \"" + v + "\"";
    return false;
}

bool seconds(Options& o, const std::string& name, const std::string& v, std::string& error) {
    const bool duration = name == "--duration";
    // One function serves both options and tells them apart by the name as typed, without any
    // "=value" part. A start of 0 is fine, but a duration of 0 is refused, since in Options that
    // stands for the rest of the video.
    double& t = duration ? o.duration : o.start;
    if (parseSeconds(v, t) && (!duration || t > 0)) return true;
    error = name + " takes seconds such as 12.5 or 1:02.5" + (duration ? std::string(", more than 0") : std::string()) +
            " (after a colon, below 60), not \"" + v + "\"";
    return false;
}

// Options that store their value or set their flag as they are.
template <std::string Options::*field>
bool text(Options& o, const std::string&, const std::string& v, std::string&) {
    // Any text is accepted here, even an empty one, and a repeated option replaces the earlier
    // value.
    o.*field = v;
    return true;
}
template <bool Options::*field>
bool flag(Options& o, const std::string&, const std::string&, std::string&) {
    o.*field = true;
    return true;
}
bool addSet(Options& o, const std::string&, const std::string& v, std::string&) {
    // Unlike the other options, repeats add up, and their order is kept because the settings are
    // applied in it.
    o.sets.push_back(v);
    return true;
}

// Every option, in the order the usage text shows them.
const OptionRow kOptions[] = {
    {"-o", "--output", "OUT", "where the result goes", text<&Options::output>},
    {"", "--style", "NAME", "a style by name or position (\"Game Boy\", 5)", text<&Options::style>},
    {"", "--set", "NAME=VALUE",
     "a control by its host name: a number, an option's label\n"
     "or position (\"Mode=Halftone Dots\"), on/off, or #rrggbb\n"
     "for a colour; may be given many times, applied in order",
     addSet},
    {"", "--frames", "N",
     "frames to render: animates a still for N frames, or\n"
     "takes the first N frames of a video",
     wholeFrames},
    {"", "--fps", "F",
     "frame rate (25, 29.97, 30000/1001); a still's default\n"
     "is 30, a video's its own; frame n is at n / F seconds",
     text<&Options::fps>},
    {"", "--start", "T",
     "skip the first T seconds of a video (with --gallery:\n"
     "the video frame shown)",
     seconds},
    {"", "--duration", "T", "render T seconds of a video", seconds},
    {"", "--size", "WxH",
     "output size (the tile size with --gallery); by\n"
     "default the input's size; -1 for one side keeps the\n"
     "input's shape (1280x-1, -1x720)",
     size},
    {"", "--fit", "MODE",
     "when --size has another shape than the input: pad\n"
     "(the whole picture, black bars; the default), crop\n"
     "(the size filled, the overflow cut) or stretch",
     fit},
    {"", "--codec", "NAME",
     "a .mov's codec: hap (the default), hap-alpha, hap-q\n"
     "or prores-4444 (with alpha)",
     text<&Options::codec>},
    {"", "--quality", "Q",
     "MP4 and WebM: small, good (the default), high, or 444\n"
     "(full-resolution colour; not every player plays it)",
     text<&Options::quality>},
    {"", "--audio", "FILE",
     "the sound of FILE under the video (cut or padded with\n"
     "silence to the picture's length), instead of the input's",
     text<&Options::audio>},
    {"", "--keep-fields", nullptr,
     "leave interlaced video as stored, both fields in each\n"
     "frame (it is deinterlaced otherwise)",
     flag<&Options::keepFields>},
    {"", "--gallery", nullptr, "one contact sheet of every style, each one labelled", flag<&Options::gallery>},
    {"", "--no-clobber", nullptr, "never replace an existing file", flag<&Options::noClobber>},
    {"", "--list", nullptr, "the plug-in's styles and controls, then exit", flag<&Options::list>},
    {"", "--plugin", "PATH",
     "the plug-in library (else $REZODI_PLUGIN, else the\n"
     "library built beside this tool)",
     text<&Options::plugin>},
    {"-q", "--quiet", nullptr, "no progress and no summary", flag<&Options::quiet>},
    {"-h", "--help", nullptr, "this text", flag<&Options::help>},
    {"", "--version", nullptr, "the tool's version", flag<&Options::version>},
};

// Names must match in full: there are no abbreviations and no joined short options, so "-qo" is
// unknown. The pointer refers to the static table and stays valid.
const OptionRow* findOption(const std::string& arg) {
    for (const OptionRow& row : kOptions)
        if (arg == row.longName || (*row.shortName && arg == row.shortName)) return &row;
    return nullptr;
}

std::string makeUsage() {
    std::string text = R"(usage: rezodi-render IN -o OUT [options]
       rezodi-render IN -o SHEET.png --gallery [options]
       rezodi-render --list | --version

Renders a picture or a video through the Tarvix Rezodi plug-in.
  IN   a picture (PNG, JPEG, HEIC; WebP, TIFF, BMP through ffmpeg), a video
       ffmpeg can read, or a numbered picture sequence ("frame_%04d.png")
  OUT  .png, .jpg or .webp (one picture, or a numbered sequence for several
       frames), .mp4, .webm, .mov or .gif (through ffmpeg; the input's audio
       and colour description go along)

options:
)";
    constexpr std::size_t kHelpColumn = 23;
    for (const OptionRow& row : kOptions) {
        std::string names = "  ";
        if (*row.shortName) names += std::string(row.shortName) + ", ";
        names += row.longName;
        if (row.value) names += std::string(" ") + row.value;
        // Pads the names to the help column, yet leaves at least one space after a name too long
        // for it. "  -o, --output OUT" has 18 characters and gets 5 spaces.
        names.resize(std::max(names.size() + 1, kHelpColumn), ' ');
        // Further help lines are indented to the same column; each search resumes just after the
        // newline already handled.
        std::string help = row.help;
        for (std::size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1))
            help.insert(at + 1, kHelpColumn, ' ');
        text += names + help + "\n";
    }
    return text + R"(
A numbered sequence: OUT may hold a printf-style number ("shot_%04d.png"),
otherwise "_0001" and so on go before the extension.

Unless "Resolution" is set, it is chosen so that cells are as large as the
plug-in's default gives on a 1080p output: 150 x height / 1080 rows.
)";
}

}  // namespace

const char* usageText() {
    // Built on the first call and kept for the rest of the run, so the returned pointer stays
    // valid.
    static const std::string text = makeUsage();
    return text.c_str();
}

// Expects a freshly made Options, as nothing is reset here and fields without an option keep their
// defaults.
bool parseOptions(int argc, const char* const* argv, Options& o, std::string& error) {
    std::vector<std::string> positional;
    bool onlyPositional = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" and an empty argument count as positional, as does everything after "--".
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
        // Kept apart from the value itself, so that "--style=" passes an empty value instead of
        // taking the next argument, and "--quiet=" is still refused.
        bool inlineValue = false;
        if (arg.rfind("--", 0) == 0) {
            // Only the first "=" splits, so "--set=Mode=Halftone Dots" gives the value
            // "Mode=Halftone Dots". Short options are not split at all.
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                inlineValue = true;
            }
        }
        const OptionRow* row = findOption(arg);
        if (!row) {
            error = "unknown option " + arg + " (see --help)";
            return false;
        }
        if (!row->value && inlineValue) {
            error = arg + " takes no value";
            return false;
        }
        if (row->value && !inlineValue) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like, even with a leading dash, which
            // "--size -1x720" relies on. Advancing i keeps it from being read again as an option.
            value = argv[++i];
        }
        if (!row->apply(o, arg, value, error)) return false;
    }
    // These three need no input or output, so the checks below are skipped and the input stays
    // empty. They do not excuse a bad option elsewhere on the line, which has already failed in
    // the loop.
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
