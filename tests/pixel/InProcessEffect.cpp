/*
 * Plays the host for one plug-in instance, sending each step through ffgl::dispatch. The
 * constructor prepares the GL context, input texture and framebuffer; instantiate() must succeed
 * before set() or frame() is of use. A frame goes from the input texture into the framebuffer that
 * read() reads back.
 */
#include "tests/pixel/InProcessEffect.h"

#include "host/FFGL.h"
#include "host/PlugMain.h"
#include "tests/support/TestSupport.h"

#include <cstring>

namespace pixeltest {

namespace {

// Asks for the names in index order and takes the first exact match, case included; -1 when none
// matches.
int parameterIndex(const char* name) {
    const uint32_t count = ffgl::dispatch(ffgl::kGetNumParameters, ffgl::mixedU(0), nullptr).UIntValue;
    for (uint32_t i = 0; i < count; ++i) {
        const ffgl::FFMixed answer = ffgl::dispatch(ffgl::kGetParameterName, ffgl::mixedU(i), nullptr);
        const auto* text = static_cast<const char*>(answer.PointerValue);
        if (text && std::strcmp(text, name) == 0) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

InProcessEffect::InProcessEffect(const std::vector<float>& pixels, int width, int height, GLenum outputFormat)
    : width(width), height(height) {
    // The context has to exist before the texture and framebuffer are made in it.
    testsupport::glContext();
    input = hostkit::createTextureFloat(pixels.data(), width, height, GL_RGBA32F);
    hostkit::createFramebuffer(fb, width, height, outputFormat);
}

InProcessEffect::~InProcessEffect() {
    deinstantiate();
    hostkit::deleteTexture(input);
    hostkit::deleteFramebuffer(fb);
}

bool InProcessEffect::instantiate() {
    // A repeated call replaces the old instance, and a failed one leaves instance null.
    deinstantiate();
    ffgl::Viewport viewport{0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    const ffgl::FFMixed answer = ffgl::dispatch(ffgl::kInstantiateGL, ffgl::mixedP(&viewport), nullptr);
    // The answer carries either the fail code or the instance pointer, so the code is tested
    // first.
    if (answer.UIntValue == ffgl::kFail) return false;
    instance = answer.PointerValue;
    return true;
}

void InProcessEffect::deinstantiate() {
    if (instance) ffgl::dispatch(ffgl::kDeinstantiateGL, ffgl::mixedU(0), instance);
    // Null makes a second call do nothing, as when the destructor follows an explicit
    // deinstantiate().
    instance = nullptr;
}

bool InProcessEffect::set(const char* name, float value) {
    const int index = parameterIndex(name);
    if (index < 0 || !instance) return false;
    ffgl::SetParameter request{static_cast<uint32_t>(index), ffgl::mixedF(value)};
    return ffgl::dispatch(ffgl::kSetParameter, ffgl::mixedP(&request), instance).UIntValue == ffgl::kSuccess;
}

uint32_t InProcessEffect::frame() {
    // Picture and texture sizes are equal, so the input has no padding.
    ffgl::TextureRecord texture{static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                static_cast<uint32_t>(width), static_cast<uint32_t>(height), input};
    ffgl::TextureRecord* inputs[1] = {&texture};
    ffgl::ProcessOpenGL request{1, inputs, fb.fbo};
    return ffgl::dispatch(ffgl::kProcessOpenGL, ffgl::mixedP(&request), instance).UIntValue;
}

}  // namespace pixeltest
