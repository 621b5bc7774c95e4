// An in-process host for the reliability suites. It links the plug-in's code
// (rezodi_core) and calls its plugMain directly, through the host kit's typed
// requests, which lets it wrap the plug-in's GL table fx::gl and keep a ledger
// of every GL object the plug-in creates and deletes. Every request that can
// touch GL is made between two snapshots of the host's GL state and checked
// against the contract (GlContract.h).
#pragma once

#include "fx/GlApi.h"
#include "host/FFGL.h"

#include "tests/glcheck/GlContract.h"
#include "tests/glcheck/GlLedger.h"
#include "tools/hostkit/EffectSurface.h"
#include "tools/hostkit/Resident.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

FFGL_EXPORT ffgl::FFMixed plugMain(uint32_t code, ffgl::FFMixed input, void* instance);

namespace soak {

// Makes the test context current and installs the GL object ledger.
void installLedger();

// The plug-in linked into this process, as a host sees it.
const hostkit::Plugin& plugin();

// The plug-in's clock, scripted: every frame reads `seconds`.
void useScriptedClock(double seconds);
void useRealClock();

// The end of a host frame: waits for the GL work so far, as a host's buffer
// swap does. Every request a Slot makes ends with it.
void endHostFrame();

// True when GL_RENDERER names `name` ("zink", "llvmpipe").
bool rendererIs(const char* name);

// One effect slot of the host: an instance, its input texture and its output
// framebuffer. Contract faults of every request are collected in `faults`.
class Slot {
public:
    // An RGBA8 output of width x height and an input picture of inW x inH
    // (hostkit::pictures::detailInEveryChannel of `seed`); no instance yet.
    Slot(int width, int height, int inW, int inH, int seed = 0);
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    void* handle() const { return effect.handle(); }

    // Instantiates with the viewport (x, y, width, height); false on failure.
    bool instantiate(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
    bool instantiate() {
        return instantiate(0, 0, uint32_t(effect.surface().width()), uint32_t(effect.surface().height()));
    }
    void deinstantiate();

    uint32_t set(const std::string& name, float value);
    uint32_t set(uint32_t index, float value);
    uint32_t setOption(const std::string& name, const std::string& label);

    // One frame into the output framebuffer; the plug-in's answer.
    uint32_t frame();
    // Replaces the input: a picture of width x height inside a texture of
    // allocW x allocH texels (0: the picture's size).
    void setInput(int width, int height, int seed, int allocW = 0, int allocH = 0);
    // A new output framebuffer of width x height and the matching resize request.
    uint32_t resize(int width, int height);

    std::vector<uint8_t> read() const;

    std::string faults;

private:
    void checked(const char* what, bool drawn, const hostkit::GlStateSnapshot& before);

    hostkit::EffectSurface effect{plugin()};
};

}  // namespace soak
