// rezodi-render: renders pictures, clips and style galleries through the
// Tarvix Rezodi plug-in, as an FFGL host would: the library is loaded and
// driven only through plugMain, on a headless OpenGL 4.1 core context.
#include "tools/render/EffectHost.h"
#include "tools/render/Job.h"

#include <cstdio>
#include <string>

namespace render {
namespace {

int listControls(const Options& o) {
    std::string error;
    const std::unique_ptr<hostkit::LoadedPlugin> plugin = loadPlugin(o.plugin, 0, error);
    if (!plugin) return fail(kFailed, error);
    ControlSet controls;
    if (!controls.read(*plugin, error)) return fail(kFailed, error);
    std::fputs(controls.listing(*plugin).c_str(), stdout);
    return 0;
}

// A run: the command line checked against the files, the input and the
// plug-in before any GL work (but for the context, made meanwhile), then the
// drawing and the writing.
int renderJob(const Options& o) {
    Job job;
    if (const int code = planOutput(o, job); code != kCarryOn) return code;
    // The GL context is made while ffprobe looks at the input.
    const ContextStart context;
    using Step = int (*)(const Options&, Job&);
    for (const Step step : {inspectInput, loadControls, sizeOutput})
        if (const int code = step(o, job); code != kCarryOn) return code;
    fitSettings(o, job);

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
    const int status = options.list ? listControls(options) : renderJob(options);
    finishGlWork();
    return status;
}
