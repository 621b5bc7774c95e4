#include "tools/hostkit/PluginLibrary.h"

#include <dlfcn.h>

#include <cstring>
#include <vector>

namespace hostkit {

using namespace ffgl;

PluginLibrary::~PluginLibrary() { unload(); }

bool PluginLibrary::load(const std::string& path) {
    unload();
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        error_ = "PluginLibrary: cannot load " + path + ": " + (why ? why : "unknown error");
        return false;
    }
    // dlsym hands back object pointers; a memcpy turns them into function pointers without a cast warning.
    void* mainSym = dlsym(handle_, "plugMain");
    void* logSym = dlsym(handle_, "SetLogCallback");
    if (!mainSym || !logSym) {
        error_ = "PluginLibrary: " + path + " does not export " + (mainSym ? "SetLogCallback" : "plugMain");
        unload();
        return false;
    }
    std::memcpy(&plugMain_, &mainSym, sizeof mainSym);
    std::memcpy(&setLogCallback_, &logSym, sizeof logSym);
    error_.clear();
    return true;
}

void PluginLibrary::unload() {
    plugMain_ = nullptr;
    setLogCallback_ = nullptr;
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
}

FFMixed PluginLibrary::call(uint32_t code, FFMixed input, void* instance) const {
    return plugMain_ ? plugMain_(code, input, instance) : mixedU(kFail);
}

void PluginLibrary::setLogCallback(LogFn fn) const {
    if (setLogCallback_) setLogCallback_(fn);
}

const PluginInfo* PluginLibrary::info() const {
    return static_cast<const PluginInfo*>(call(kGetInfo, mixedU(0)).PointerValue);
}

const PluginExtendedInfo* PluginLibrary::extendedInfo() const {
    return static_cast<const PluginExtendedInfo*>(call(kGetExtendedInfo, mixedU(0)).PointerValue);
}

const char* PluginLibrary::optionLabel(uint32_t i, uint32_t n, void* inst) const {
    ElementRef ref{i, n};
    return static_cast<const char*>(call(kGetParameterElementName, mixedP(&ref), inst).PointerValue);
}

FFMixed PluginLibrary::optionValue(uint32_t i, uint32_t n, void* inst) const {
    ElementRef ref{i, n};
    return call(kGetParameterElementValue, mixedP(&ref), inst);
}

Answer<Range> PluginLibrary::range(uint32_t i) const {
    Answer<Range> a{{i, 0.0f, 0.0f}, 0};
    a.code = codeP(kGetRange, &a.value);
    return a;
}

// Shared by the group and display-name requests, which take the same structure.
static std::string textRequest(const PluginLibrary& lib, uint32_t code, void* inst, uint32_t i, uint32_t bufSize,
                               uint32_t* result) {
    // One spare byte keeps the buffer non-empty, so a zero size still sends a real pointer.
    std::vector<char> bytes(size_t{bufSize} + 1, '\0');
    TextBuffer tb{i, bytes.data(), bufSize};
    uint32_t r = lib.call(code, mixedP(&tb), inst).UIntValue;
    if (result) *result = r;
    return std::string(bytes.data(), strnlen(bytes.data(), bufSize));
}

std::string PluginLibrary::group(uint32_t i, uint32_t bufSize, uint32_t* result) const {
    return textRequest(*this, kGetParameterGroup, nullptr, i, bufSize, result);
}

std::string PluginLibrary::displayName(void* inst, uint32_t i, uint32_t bufSize, uint32_t* result) const {
    return textRequest(*this, kGetParameterDisplayName, inst, i, bufSize, result);
}

const char* PluginLibrary::fileExtension(uint32_t i, uint32_t n) const {
    ElementRef ref{i, n};
    return static_cast<const char*>(call(kGetFileExtension, mixedP(&ref)).PointerValue);
}

uint32_t PluginLibrary::elementSeparator(uint32_t i, uint32_t n) const {
    ElementRef ref{i, n};
    return codeP(kGetElementSeparator, &ref);
}

Answer<Thumbnail> PluginLibrary::thumbnail(Thumbnail in) const {
    Answer<Thumbnail> a{in, 0};
    a.code = codeP(kGetThumbnail, &a.value);
    return a;
}

void* PluginLibrary::instantiate(uint32_t x, uint32_t y, uint32_t width, uint32_t height) const {
    Viewport vp{x, y, width, height};
    FFMixed r = call(kInstantiateGL, mixedP(&vp));
    // Failure arrives as kFail in the low half; no real instance address ends in 0xFFFFFFFF.
    return r.UIntValue == kFail ? nullptr : r.PointerValue;
}

uint32_t PluginLibrary::setFloat(void* inst, uint32_t i, float f) const {
    SetParameter sp{i, mixedF(f)};
    return codeP(kSetParameter, &sp, inst);
}

uint32_t PluginLibrary::setText(void* inst, uint32_t i, const char* text) const {
    SetParameter sp{i, mixedP(text)};
    return codeP(kSetParameter, &sp, inst);
}

uint32_t PluginLibrary::processFrame(void* inst, const ProcessOpenGL* frame) const {
    return codeP(kProcessOpenGL, frame, inst);
}

uint32_t PluginLibrary::processFrame(void* inst, uint32_t texture, uint32_t width, uint32_t height,
                                     uint32_t hwWidth, uint32_t hwHeight, uint32_t hostFbo) const {
    TextureRecord tex{width, height, hwWidth, hwHeight, texture};
    TextureRecord* inputs[1] = {&tex};
    ProcessOpenGL frame{1, inputs, hostFbo};
    return processFrame(inst, &frame);
}

uint32_t PluginLibrary::setTime(void* inst, double seconds) const { return codeP(kSetTime, &seconds, inst); }

uint32_t PluginLibrary::resize(void* inst, uint32_t x, uint32_t y, uint32_t width, uint32_t height) const {
    Viewport vp{x, y, width, height};
    return codeP(kResize, &vp, inst);
}

uint32_t PluginLibrary::setBeat(void* inst, float bpm, float barPhase) const {
    BeatInfo beat{bpm, barPhase};
    return codeP(kSetBeatInfo, &beat, inst);
}

uint32_t PluginLibrary::setHostInfo(void* inst, const char* name, const char* version) const {
    HostInfo hi{name, version};
    return codeP(kSetHostInfo, &hi, inst);
}

uint32_t PluginLibrary::setOptionValue(void* inst, uint32_t i, uint32_t n, float value) const {
    SetElementValue sv{i, n, mixedF(value)};
    return codeP(kSetParameterElementValue, &sv, inst);
}

Answer<ParameterEvents> PluginLibrary::pendingEvents(void* inst, ParameterEvents in) const {
    Answer<ParameterEvents> a{in, 0};
    a.code = codeP(kGetParameterEvents, &a.value, inst);
    return a;
}

int PluginLibrary::findParameter(const std::string& name) const {
    uint32_t count = parameterCount();
    if (count == kFail) return -1;
    for (uint32_t i = 0; i < count; ++i) {
        const char* n = parameterName(i);
        if (n && name == n) return static_cast<int>(i);
    }
    return -1;
}

int PluginLibrary::findOption(uint32_t param, const std::string& label, void* inst) const {
    uint32_t count = optionCount(param, inst);
    if (count == kFail) return -1;
    for (uint32_t n = 0; n < count; ++n) {
        const char* l = optionLabel(param, n, inst);
        if (l && label == l) return static_cast<int>(n);
    }
    return -1;
}

}  // namespace hostkit
