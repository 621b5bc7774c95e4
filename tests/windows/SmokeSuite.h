// The smoke suite of the shipping plug-in, driven only through its two
// exports the way an FFGL host drives it. The Windows host runs it on the DLL
// (under Wine in CI); the Linux twin runs the same suite on the .so and
// compares its pictures with the Windows ones.
#pragma once

#include "host/FFGL.h"
#include "tests/windows/HostGl.h"

#include <string>

namespace smoke {

struct Exports {
    ffgl::PlugMainFn plugMain = nullptr;
    ffgl::SetLogCallbackFn setLogCallback = nullptr;
};

struct Options {
    std::string pluginPath;
    std::string outputDir;   // rendered pictures go here (created when missing)
    std::string inputPng;    // picture to render; "" = the built-in synthetic one
    std::string compareDir;  // pictures of another build to compare with; "" = none
    int expectMajor = 0;     // exact GL version the context must report; 0 = at least 4.1
    int expectMinor = 0;
};

// Fills `options` from: <plugin> <output-dir> [--input PNG] [--compare DIR]
// [--expect-gl MAJOR.MINOR]. Prints the usage and answers false when they do not fit.
bool parseArguments(int argc, char** argv, Options& options);

// Runs every check with a current GL context; answers the number of failures.
int runSuite(const Exports& exports, GlLookup lookup, const Options& options);

}  // namespace smoke
