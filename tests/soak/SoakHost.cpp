#include "tests/soak/SoakHost.h"

#include "fx/FxPlugin.h"
#include "tests/support/TestSupport.h"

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

// ---- requests ----

uint32_t parameterCount() { return plugMain(ffgl::kGetNumParameters, ffgl::mixedU(0), nullptr).UIntValue; }

int parameterIndex(const std::string& name) {
    const uint32_t count = parameterCount();
    for (uint32_t i = 0; i < count && count != ffgl::kFail; ++i) {
        const auto* text =
            static_cast<const char*>(plugMain(ffgl::kGetParameterName, ffgl::mixedU(i), nullptr).PointerValue);
        if (text && name == text) return static_cast<int>(i);
    }
    return -1;
}

uint32_t optionCount(uint32_t index) {
    return plugMain(ffgl::kGetNumParameterElements, ffgl::mixedU(index), nullptr).UIntValue;
}

int optionIndex(const std::string& parameter, const std::string& label) {
    const int index = parameterIndex(parameter);
    if (index < 0) return -1;
    const uint32_t count = optionCount(static_cast<uint32_t>(index));
    for (uint32_t n = 0; n < count && count != ffgl::kFail; ++n) {
        ffgl::ElementRef ref{static_cast<uint32_t>(index), n};
        const ffgl::FFMixed answer = plugMain(ffgl::kGetParameterElementName, ffgl::mixedP(&ref), nullptr);
        const auto* text = static_cast<const char*>(answer.PointerValue);
        if (text && label == text) return static_cast<int>(n);
    }
    return -1;
}

void useScriptedClock(double seconds) {
    scriptedSeconds = seconds;
    fx::setClockForTesting(&scriptedClock);
}

void useRealClock() { fx::setClockForTesting(nullptr); }

std::vector<uint8_t> testPicture(int width, int height, int seed) {
    std::vector<uint8_t> px(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
            uint8_t* p = &px[at * 4];
            const unsigned h = (static_cast<unsigned>(x) * 73856093u) ^ (static_cast<unsigned>(y) * 19349663u) ^
                               (static_cast<unsigned>(seed) * 83492791u);
            p[0] = static_cast<uint8_t>(width > 1 ? 255 * x / (width - 1) : 128);
            p[1] = static_cast<uint8_t>(height > 1 ? 255 * y / (height - 1) : 128);
            p[2] = static_cast<uint8_t>(h >> 7);
            p[3] = 255;
        }
    return px;
}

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
    const ffgl::Viewport vp{x, y, width, height};
    const ffgl::FFMixed answer = plugMain(ffgl::kInstantiateGL, ffgl::mixedP(&vp), nullptr);
    instance = answer.UIntValue == ffgl::kFail ? nullptr : answer.PointerValue;
    checked("instantiate", false, before);
    return instance != nullptr;
}

void Slot::deinstantiate() {
    if (!instance) return;
    glcontract::applyHostState(fb.fbo, 3, 1, 50, 40);
    const auto before = glcontract::capture();
    if (plugMain(ffgl::kDeinstantiateGL, ffgl::mixedU(0), instance).UIntValue != ffgl::kSuccess)
        faults += "deinstantiate: failed\n";
    checked("deinstantiate", false, before);
    instance = nullptr;
}

uint32_t Slot::set(uint32_t index, float value) {
    ffgl::SetParameter request{index, ffgl::mixedF(value)};
    return plugMain(ffgl::kSetParameter, ffgl::mixedP(&request), instance).UIntValue;
}

uint32_t Slot::set(const std::string& name, float value) {
    const int index = parameterIndex(name);
    return index < 0 ? ffgl::kFail : set(static_cast<uint32_t>(index), value);
}

uint32_t Slot::setOption(const std::string& name, const std::string& label) {
    const int option = optionIndex(name, label);
    return option < 0 ? ffgl::kFail : set(name, static_cast<float>(option));
}

uint32_t Slot::frame() {
    glcontract::applyHostState(fb.fbo, 3, 1, 50, 40);
    const auto before = glcontract::capture();
    ffgl::TextureRecord* inputs[1] = {&record};
    const ffgl::ProcessOpenGL request{1, inputs, fb.fbo};
    const uint32_t result = plugMain(ffgl::kProcessOpenGL, ffgl::mixedP(&request), instance).UIntValue;
    checked("frame", result == ffgl::kSuccess, before);
    return result;
}

void Slot::setInput(int width, int height, int seed, int allocW, int allocH) {
    hostkit::deleteTexture(input);
    const std::vector<uint8_t> px = testPicture(width, height, seed);
    input = hostkit::createTextureRGBA8(px.data(), width, height, allocW, allocH);
    record = {static_cast<uint32_t>(width), static_cast<uint32_t>(height),
              static_cast<uint32_t>(allocW > 0 ? allocW : width), static_cast<uint32_t>(allocH > 0 ? allocH : height),
              input};
}

uint32_t Slot::resize(int width, int height) {
    hostkit::createFramebuffer(fb, width, height, GL_RGBA8);
    outW = width;
    outH = height;
    const ffgl::Viewport vp{0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    return plugMain(ffgl::kResize, ffgl::mixedP(&vp), instance).UIntValue;
}

std::vector<uint8_t> Slot::read() const { return hostkit::readPixelsBytes(fb); }

}  // namespace soak
