// The smoke suite of the shipping plug-in, driven only through its two
// exports (hostkit's requests) the way an FFGL host drives it. The Windows host runs it on the DLL
// (under Wine in CI); the Linux twin runs the same suite on the .so and
// compares its pictures with the Windows ones.
#pragma once

#include "tools/hostkit/GlEntryPoints.h"

#include <string>

namespace smoke {

struct Options {
    std::string pluginPath;
    std::string outputDir;   // rendered pictures go here (created when missing)
    std::string inputPng;    // picture to render; "" = hostkit's rampsCheckerAndDisc
    std::string compareDir;  // pictures of another build to compare with; "" = none
    int expectMajor = 0;     // exact GL version the context must report; 0 = at least 4.1
    int expectMinor = 0;
};

// Fills `options` from: <plugin> <output-dir> [--input PNG] [--compare DIR]
// [--expect-gl MAJOR.MINOR]. Prints the usage and answers false when they do not fit.
bool parseArguments(int argc, char** argv, Options& options);

// Loads the library options.pluginPath the way a host on this system does,
// runs every check on it and unloads it again, all in the caller's current
// GL context; answers the exit code of the host.
int runOnLibrary(hostkit::GlLookup lookup, const Options& options);

}  // namespace smoke
