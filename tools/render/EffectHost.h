// The FFGL host proper: the process's headless GL 4.1 context, the plug-in
// library found and loaded through hostkit, and effect surfaces that take a
// picture as their input texture and render it into a host framebuffer of
// the output size.
#pragma once

#include "tools/hostkit/EffectSurface.h"
#include "tools/hostkit/LoadedPlugin.h"
#include "tools/hostkit/Controls.h"
#include "tools/render/Picture.h"

#include <memory>
#include <string>
#include <vector>

namespace render {

using hostkit::Assignment;

// The library `chosen` names (--plugin), else the one hostkit::findPlugin
// finds, loaded and initialised; null with `error` set when that fails.
// fixedStep > 0 sets the plug-in's fixed time step (fx::kFixedStepVariable),
// which it reads once, so this comes before the library is loaded.
std::unique_ptr<hostkit::LoadedPlugin> loadPlugin(const std::string& chosen, double fixedStep, std::string& error);
bool createContext(std::string& error);
// Waits for the GL work of the run, if a context was made, before the process ends.
void finishGlWork();

// An instance drawing width x height pixels, with the given changes applied.
bool createEffect(hostkit::EffectSurface& effect, int width, int height, const std::vector<Assignment>& settings,
                  std::string& error);
// Runs `steps` frames of the effect into its framebuffer; a signal ends them.
bool drawFrames(hostkit::EffectSurface& effect, int steps, std::string& error);
// Uploads `input` (any size: the plug-in scales it to the output), runs
// `steps` frames and reads the host framebuffer back into `output`.
bool renderPicture(hostkit::EffectSurface& effect, const Picture& input, int steps, Picture& output,
                   std::string& error);

// An effect surface of the process's context, destroyed with the object.
using Effect = hostkit::Owned<hostkit::EffectSurface>;

}  // namespace render
