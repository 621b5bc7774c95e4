// The command line of rezodi-render.
#pragma once

#include <string>
#include <vector>

namespace render {

struct Options {
    std::string input;
    std::string output;
    std::string style;              // --style, "" when not given
    std::vector<std::string> sets;  // --set "NAME=VALUE", in command-line order
    long frames = 0;                // --frames, 0 when not given
    std::string fps;                // --fps as given, "" when not given
    int width = 0;                  // --size, 0 when the input decides; -1 on one
    int height = 0;                 // side: that side follows the input's shape
    std::string fit;                // --fit: "pad", "crop" or "stretch"; "" when not given
    std::string codec;              // --codec, "" when not given
    std::string quality;            // --quality, "" when not given
    std::string audio;              // --audio FILE, "" when not given
    bool gallery = false;
    bool list = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
    bool noClobber = false;
    bool keepFields = false;  // --keep-fields: interlaced video is not deinterlaced
    double start = 0;     // --start, seconds into a video
    double duration = 0;  // --duration, seconds of a video; 0 for the rest
    std::string plugin;  // --plugin, "" when not given
};

// False with a message for a malformed command line.
bool parseOptions(int argc, const char* const* argv, Options& options, std::string& error);
const char* usageText();

}  // namespace render
