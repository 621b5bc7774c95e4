#include "tests/soak/SoakHost.h"

#include "fx/FxPlugin.h"
#include "tests/support/TestSupport.h"
#include "tools/hostkit/TestPictures.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace soak {

using hostkit::gl;

namespace {

double scriptedSeconds = 0.0;
double scriptedClock() { return scriptedSeconds; }

}  // namespace

void installLedger() {
    testsupport::glContext();
    if (!glledger::install()) ADD_FAILURE() << "installLedger: fx::loadGlFunctions left entry points unresolved";
}

const hostkit::Plugin& plugin() {
    static const hostkit::Plugin linked(&plugMain);
    return linked;
}

void useScriptedClock(double seconds) {
    scriptedSeconds = seconds;
    fx::setClockForTesting(&scriptedClock);
}

void useRealClock() { fx::setClockForTesting(nullptr); }

// ---- Slot ----

Slot::Slot(int width, int height, int inW, int inH, int seed) {
    installLedger();
    effect.create(width, height, GL_RGBA8, false);
    setInput(inW, inH, seed);
}

Slot::~Slot() {
    deinstantiate();
    effect.destroy();
}

void Slot::checked(const char* what, bool drawn, const hostkit::GlStateSnapshot& before) {
    const std::string fault = glcontract::check(before, glcontract::capture(), drawn, effect.surface().fbo());
    if (!fault.empty()) faults += std::string(what) + ": " + fault;
    endHostFrame();
}

// A host ends each of its frames with a buffer swap, which lets the driver
// catch up: it never runs more than a frame or two ahead. Waiting for the
// work here does the same for a host without a window. Without it a driver
// that frees deleted objects only once the work that used them has
// completed (zink does) holds every deleted texture of the run.
void endHostFrame() { gl.glFinish(); }

bool rendererIs(const char* name) {
    return testsupport::glContext().renderer().find(name) != std::string::npos;
}

bool Slot::instantiate(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    deinstantiate();
    glcontract::applyHostState(effect.surface().fbo(), 3, 1, 50, 40);
    const auto before = glcontract::capture();
    effect.instantiate(x, y, width, height);
    checked("instantiate", false, before);
    return effect.live();
}

void Slot::deinstantiate() {
    if (!effect.live()) return;
    glcontract::applyHostState(effect.surface().fbo(), 3, 1, 50, 40);
    const auto before = glcontract::capture();
    if (effect.deinstantiate() != ffgl::kSuccess) faults += "deinstantiate: failed\n";
    checked("deinstantiate", false, before);
}

uint32_t Slot::set(uint32_t index, float value) { return plugin().setFloat(effect.handle(), index, value); }

uint32_t Slot::set(const std::string& name, float value) { return effect.instance().set(name, value); }

uint32_t Slot::setOption(const std::string& name, const std::string& label) {
    return effect.instance().setOption(name, label);
}

uint32_t Slot::frame() {
    glcontract::applyHostState(effect.surface().fbo(), 3, 1, 50, 40);
    const auto before = glcontract::capture();
    const uint32_t result = effect.frame();
    checked("frame", result == ffgl::kSuccess, before);
    return result;
}

void Slot::setInput(int width, int height, int seed, int allocW, int allocH) {
    const std::vector<uint8_t> px = hostkit::toBytes(hostkit::pictures::detailInEveryChannel(width, height, seed));
    // A new texture each time, as before: a host's input texture comes and goes.
    effect.surface().destroyInput();
    effect.uploadRGBA8(px.data(), width, height, allocW, allocH);
}

uint32_t Slot::resize(int width, int height) { return effect.resize(width, height); }

std::vector<uint8_t> Slot::read() const { return effect.surface().readBytes(); }

}  // namespace soak
