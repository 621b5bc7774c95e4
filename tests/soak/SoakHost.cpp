#include "tests/soak/SoakHost.h"

#include "fx/FxPlugin.h"
#include "tests/support/TestSupport.h"
#include "tools/hostkit/TestPictures.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace soak {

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

Slot::Slot(int width, int height, int inW, int inH, int seed) : outW(width), outH(height) {
    installLedger();
    hostkit::createFramebuffer(fb, outW, outH, GL_RGBA8);
    setInput(inW, inH, seed);
}

Slot::~Slot() {
    deinstantiate();
    hostkit::deleteTexture(input);
    hostkit::deleteFramebuffer(fb);
}

void Slot::checked(const char* what, bool drawn, const hostkit::GlStateSnapshot& before) {
    const std::string fault = glcontract::check(before, glcontract::capture(), drawn, fb.fbo);
    if (!fault.empty()) faults += std::string(what) + ": " + fault;
    endHostFrame();
}

// A host ends each of its frames with a buffer swap, which lets the driver
// catch up: it never runs more than a frame or two ahead. Waiting for the
// work here does the same for a host without a window. Without it a driver
// that frees deleted objects only once the work that used them has
// completed (zink does) holds every deleted texture of the run.
void endHostFrame() { glFinish(); }

bool rendererIs(const char* name) {
    return testsupport::glContext().renderer().find(name) != std::string::npos;
}

bool Slot::instantiate(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    deinstantiate();
    glcontract::applyHostState(fb.fbo, 3, 1, 50, 40);
    const auto before = glcontract::capture();
    effect.create(x, y, width, height);
    checked("instantiate", false, before);
    return effect.live();
}

void Slot::deinstantiate() {
    if (!effect.live()) return;
    glcontract::applyHostState(fb.fbo, 3, 1, 50, 40);
    const auto before = glcontract::capture();
    if (effect.destroy() != ffgl::kSuccess) faults += "deinstantiate: failed\n";
    checked("deinstantiate", false, before);
}

uint32_t Slot::set(uint32_t index, float value) { return plugin().setFloat(effect.handle(), index, value); }

uint32_t Slot::set(const std::string& name, float value) { return effect.set(name, value); }

uint32_t Slot::setOption(const std::string& name, const std::string& label) { return effect.setOption(name, label); }

uint32_t Slot::frame() {
    glcontract::applyHostState(fb.fbo, 3, 1, 50, 40);
    const auto before = glcontract::capture();
    const uint32_t result = effect.frame(input, static_cast<uint32_t>(inW), static_cast<uint32_t>(inH), fb.fbo,
                                         static_cast<uint32_t>(inAllocW), static_cast<uint32_t>(inAllocH));
    checked("frame", result == ffgl::kSuccess, before);
    return result;
}

void Slot::setInput(int width, int height, int seed, int allocW, int allocH) {
    hostkit::deleteTexture(input);
    const std::vector<uint8_t> px = hostkit::toBytes(hostkit::pictures::detailInEveryChannel(width, height, seed));
    input = hostkit::createTextureRGBA8(px.data(), width, height, allocW, allocH);
    inW = width;
    inH = height;
    inAllocW = allocW > 0 ? allocW : width;
    inAllocH = allocH > 0 ? allocH : height;
}

uint32_t Slot::resize(int width, int height) {
    hostkit::createFramebuffer(fb, width, height, GL_RGBA8);
    outW = width;
    outH = height;
    return effect.resize(0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
}

std::vector<uint8_t> Slot::read() const { return hostkit::readPixelsBytes(fb); }

}  // namespace soak
