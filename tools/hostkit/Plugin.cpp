/*
 * Packs typed arguments into FFGL request structures, sends them through call() to plugMain and
 * unpacks the answer as a number or a pointer, depending on the request. Requests with more than
 * one argument pass a structure by address; those built here live on the stack, so the pointer is
 * good only until the call returns. findParameter and findOption build on these requests, asking
 * for one name or label at a time until one matches.
 */
#include "tools/hostkit/Plugin.h"

#include <cstring>
#include <vector>

namespace hostkit {

using namespace ffgl;

// With no entry point the answer is kFail, the same as a refusal, so the count-based lookups end
// at once.
FFMixed Plugin::call(uint32_t code, FFMixed input, void* instance) const {
    return plugMain_ ? plugMain_(code, input, instance) : mixedU(kFail);
}

void Plugin::setLogCallback(LogFn fn) const {
    if (setLogCallback_) setLogCallback_(fn);
}

const PluginInfo* Plugin::info() const {
    return static_cast<const PluginInfo*>(call(kGetInfo, mixedU(0)).PointerValue);
}

const PluginExtendedInfo* Plugin::extendedInfo() const {
    return static_cast<const PluginExtendedInfo*>(call(kGetExtendedInfo, mixedU(0)).PointerValue);
}

const char* Plugin::optionLabel(uint32_t i, uint32_t n, void* inst) const {
    ElementRef ref{i, n};
    return static_cast<const char*>(call(kGetParameterElementName, mixedP(&ref), inst).PointerValue);
}

FFMixed Plugin::optionValue(uint32_t i, uint32_t n, void* inst) const {
    ElementRef ref{i, n};
    return call(kGetParameterElementValue, mixedP(&ref), inst);
}

Answer<Range> Plugin::range(uint32_t i) const {
    // The index goes in and the bounds come back in the same structure; a plug-in that writes
    // nothing leaves both at 0.
    Answer<Range> a{{i, 0.0f, 0.0f}, 0};
    a.code = codeP(kGetRange, &a.value);
    return a;
}

// Shared by the group and display-name requests, which take the same structure.
static std::string textRequest(const Plugin& lib, uint32_t code, void* inst, uint32_t i, uint32_t bufSize,
                               uint32_t* result) {
    // One spare byte keeps the buffer non-empty, so a zero size still sends a real pointer.
    std::vector<char> bytes(size_t{bufSize} + 1, '\0');
    TextBuffer tb{i, bytes.data(), bufSize};
    uint32_t r = lib.call(code, mixedP(&tb), inst).UIntValue;
    if (result) *result = r;
    // The buffer may come back full with no terminator, so the search stops at bufSize: with 4,
    // "Blur" is returned whole and "Mix" ends at its NUL.
    return std::string(bytes.data(), strnlen(bytes.data(), bufSize));
}

std::string Plugin::group(uint32_t i, uint32_t bufSize, uint32_t* result) const {
    return textRequest(*this, kGetParameterGroup, nullptr, i, bufSize, result);
}

std::string Plugin::displayName(void* inst, uint32_t i, uint32_t bufSize, uint32_t* result) const {
    return textRequest(*this, kGetParameterDisplayName, inst, i, bufSize, result);
}

const char* Plugin::fileExtension(uint32_t i, uint32_t n) const {
    ElementRef ref{i, n};
    return static_cast<const char*>(call(kGetFileExtension, mixedP(&ref)).PointerValue);
}

uint32_t Plugin::elementSeparator(uint32_t i, uint32_t n) const {
    ElementRef ref{i, n};
    return codeP(kGetElementSeparator, &ref);
}

Answer<Thumbnail> Plugin::thumbnail(Thumbnail in) const {
    Answer<Thumbnail> a{in, 0};
    a.code = codeP(kGetThumbnail, &a.value);
    return a;
}

void* Plugin::instantiate(uint32_t x, uint32_t y, uint32_t width, uint32_t height) const {
    Viewport vp{x, y, width, height};
    FFMixed r = call(kInstantiateGL, mixedP(&vp));
    // Failure arrives as kFail in the low half; no real instance address ends in 0xFFFFFFFF.
    return r.UIntValue == kFail ? nullptr : r.PointerValue;
}

uint32_t Plugin::setFloat(void* inst, uint32_t i, float f) const {
    SetParameter sp{i, mixedF(f)};
    return codeP(kSetParameter, &sp, inst);
}

uint32_t Plugin::setText(void* inst, uint32_t i, const char* text) const {
    // The same request as setFloat, carrying a pointer instead of float bits, so the caller must
    // know which kind parameter i takes.
    SetParameter sp{i, mixedP(text)};
    return codeP(kSetParameter, &sp, inst);
}

uint32_t Plugin::processFrame(void* inst, const ProcessOpenGL* frame) const {
    return codeP(kProcessOpenGL, frame, inst);
}

uint32_t Plugin::processFrame(void* inst, uint32_t texture, uint32_t width, uint32_t height,
                                     uint32_t hwWidth, uint32_t hwHeight, uint32_t hostFbo) const {
    // width and height are the picture, hwWidth and hwHeight the texture around it: a 1920x1080
    // picture may sit in a 2048x2048 texture, and both sizes are needed to find the picture's
    // edge.
    TextureRecord tex{width, height, hwWidth, hwHeight, texture};
    TextureRecord* inputs[1] = {&tex};
    ProcessOpenGL frame{1, inputs, hostFbo};
    return processFrame(inst, &frame);
}

// The double travels by address, unlike the float in setFloat, which fits into the value itself.
uint32_t Plugin::setTime(void* inst, double seconds) const { return codeP(kSetTime, &seconds, inst); }

uint32_t Plugin::resize(void* inst, uint32_t x, uint32_t y, uint32_t width, uint32_t height) const {
    Viewport vp{x, y, width, height};
    return codeP(kResize, &vp, inst);
}

uint32_t Plugin::setBeat(void* inst, float bpm, float barPhase) const {
    BeatInfo beat{bpm, barPhase};
    return codeP(kSetBeatInfo, &beat, inst);
}

uint32_t Plugin::setHostInfo(void* inst, const char* name, const char* version) const {
    HostInfo hi{name, version};
    return codeP(kSetHostInfo, &hi, inst);
}

uint32_t Plugin::setOptionValue(void* inst, uint32_t i, uint32_t n, float value) const {
    SetElementValue sv{i, n, mixedF(value)};
    return codeP(kSetParameterElementValue, &sv, inst);
}

Answer<ParameterEvents> Plugin::pendingEvents(void* inst, ParameterEvents in) const {
    Answer<ParameterEvents> a{in, 0};
    a.code = codeP(kGetParameterEvents, &a.value, inst);
    return a;
}

int Plugin::findParameter(const std::string& name) const {
    uint32_t count = parameterCount();
    // kFail is a huge unsigned number, so it must not reach the loop as a count.
    if (count == kFail) return -1;
    for (uint32_t i = 0; i < count; ++i) {
        const char* n = parameterName(i);
        // The match is exact, and the lowest index wins if two parameters share a name.
        if (n && name == n) return static_cast<int>(i);
    }
    return -1;
}

std::vector<std::string> Plugin::optionLabels(uint32_t param, void* inst) const {
    std::vector<std::string> labels;
    const uint32_t count = optionCount(param, inst);
    if (count == kFail) return labels;
    for (uint32_t n = 0; n < count; ++n) {
        const char* l = optionLabel(param, n, inst);
        // A missing label still takes a slot, so a position in the list remains the option's
        // index: after A and a null, C stays at 2.
        labels.emplace_back(l ? l : "");
    }
    return labels;
}

int Plugin::findOption(uint32_t param, const std::string& label, void* inst) const {
    uint32_t count = optionCount(param, inst);
    if (count == kFail) return -1;
    for (uint32_t n = 0; n < count; ++n) {
        const char* l = optionLabel(param, n, inst);
        // Unlike in optionLabels, a null label is passed over here and does not match even an
        // empty search text.
        if (l && label == l) return static_cast<int>(n);
    }
    return -1;
}

}  // namespace hostkit
