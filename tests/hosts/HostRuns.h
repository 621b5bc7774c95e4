// What the host tests share: the built filter in a plug-in folder of its
// own, the programs of the real hosts run in it, and the filter's own
// parameter records read in-process.
#pragma once

#include "tools/hostkit/Image.h"

#include <filesystem>
#include <string>
#include <vector>

namespace hosts {

namespace fs = std::filesystem;

// A fresh folder for one test under the build's test-output/hosts/.
fs::path freshFolder(const std::string& name);

// The folder the hosts are pointed at (FREI0R_PATH), holding the built
// filter alone: the build folder also holds the FFGL library, which the
// hosts would try to load as a filter. Set up once per process together
// with the environment of the host runs (a HOME and a GStreamer registry of
// the test's own, so that an installed copy is never picked up).
const fs::path& pluginFolder();

// Runs argv (no shell) in `folder` with output to <folder>/<log>.txt and an
// upper time limit; answers the exit status, or -1 when it did not end.
int run(const std::vector<std::string>& argv, const fs::path& folder, const std::string& log);
// run() for melt 7.12, whose avformat consumer creates its thread before it
// marks itself running: a thread that looks first writes nothing, and melt
// then either ends at once or waits for it for ever with its main thread
// alone (a race lost now and then on a busy machine with few cores, with no
// filter at all). Such a run is killed when stuck and run again, up to six
// tries, the last with nothing cut short; `firstFrame` is what a run that
// did its work has written.
int runMelt(const std::vector<std::string>& argv, const fs::path& folder, const std::string& log,
            const fs::path& firstFrame);
// The text of a file ("" when unreadable).
std::string readText(const fs::path& path);

// A frei0r parameter as the filter describes it.
struct Parameter {
    std::string name;
    int type = 0;
    std::string explanation;
    double value = 0;         // the default of a number or switch
    float rgb[3] = {0, 0, 0};  // the default of a colour
};
// The filter's parameters and defaults, read through its f0r_* functions
// (loaded once per process); empty with a test failure when it cannot be.
const std::vector<Parameter>& filterParameters();

}  // namespace hosts
