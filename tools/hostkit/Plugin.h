// Every request code of the FFGL interface as a typed call over a plugMain
// pointer, whichever way the host got it: a loaded library (PluginLibrary),
// or the plug-in's code linked into a test. The calls are deliberately thin:
// they build the request structure, call plugMain and hand back the answer
// unchanged, so a test sees exactly what a host would see.
#pragma once

#include "host/FFGL.h"

#include <string>
#include <vector>

namespace hostkit {

// An answer that comes with a filled-in structure (range, thumbnail, events).
template <class T>
struct Answer {
    T value;
    uint32_t code;
};

class Plugin {
public:
    explicit Plugin(ffgl::PlugMainFn plugMain = nullptr, ffgl::SetLogCallbackFn setLogCallback = nullptr)
        : plugMain_(plugMain), setLogCallback_(setLogCallback) {}

    bool loaded() const { return plugMain_ != nullptr; }
    ffgl::PlugMainFn plugMain() const { return plugMain_; }

    // Raw request; answers kFail when nothing is loaded.
    ffgl::FFMixed call(uint32_t code, ffgl::FFMixed input, void* instance = nullptr) const;
    void setLogCallback(ffgl::LogFn fn) const;

    // Requests about the plug-in as a whole.
    const ffgl::PluginInfo* info() const;
    const ffgl::PluginExtendedInfo* extendedInfo() const;
    uint32_t initialise() const { return code(ffgl::kInitialiseV2, 0); }
    uint32_t deinitialise() const { return code(ffgl::kDeinitialise, 0); }
    uint32_t parameterCount() const { return code(ffgl::kGetNumParameters, 0); }
    const char* parameterName(uint32_t i) const { return text(ffgl::kGetParameterName, i); }
    ffgl::FFMixed parameterDefault(uint32_t i) const { return call(ffgl::kGetParameterDefault, ffgl::mixedU(i)); }
    float parameterDefaultFloat(uint32_t i) const { return ffgl::bitsToFloat(parameterDefault(i).UIntValue); }
    uint32_t parameterType(uint32_t i) const { return code(ffgl::kGetParameterType, i); }
    uint32_t capability(uint32_t n) const { return code(ffgl::kGetPluginCaps, n); }
    // Option requests read an instance's own records when one is given.
    uint32_t optionCount(uint32_t i, void* inst = nullptr) const {
        return code(ffgl::kGetNumParameterElements, i, inst);
    }
    const char* optionLabel(uint32_t i, uint32_t n, void* inst = nullptr) const;
    ffgl::FFMixed optionValue(uint32_t i, uint32_t n, void* inst = nullptr) const;
    Answer<ffgl::Range> range(uint32_t i) const;
    // Bytes the plug-in copied into a zeroed buffer of bufSize bytes, up to the
    // first NUL; the request's own answer goes to *result when asked for.
    std::string group(uint32_t i, uint32_t bufSize, uint32_t* result = nullptr) const;
    std::string displayName(void* inst, uint32_t i, uint32_t bufSize, uint32_t* result = nullptr) const;
    uint32_t usage(uint32_t i) const { return code(ffgl::kGetParameterUsage, i); }
    uint32_t visibility(uint32_t i, void* inst = nullptr) const { return code(ffgl::kGetParameterVisibility, i, inst); }
    const char* shortName() const { return text(ffgl::kGetPluginShortName, 0); }
    uint32_t fileExtensionCount(uint32_t i) const { return code(ffgl::kGetNumFileExtensions, i); }
    const char* fileExtension(uint32_t i, uint32_t n) const;
    uint32_t elementSeparatorCount(uint32_t i) const { return code(ffgl::kGetNumElementSeparators, i); }
    uint32_t elementSeparator(uint32_t i, uint32_t n) const;
    // Pass non-zero sizes in `in` to see whether the plug-in clears them.
    Answer<ffgl::Thumbnail> thumbnail(ffgl::Thumbnail in = {}) const;

    // Instance requests.
    void* instantiate(uint32_t x, uint32_t y, uint32_t width, uint32_t height) const;  // nullptr on failure
    uint32_t deinstantiate(void* inst) const { return code(ffgl::kDeinstantiateGL, 0, inst); }
    uint32_t setFloat(void* inst, uint32_t i, float f) const;
    uint32_t setText(void* inst, uint32_t i, const char* text) const;
    ffgl::FFMixed getRaw(void* inst, uint32_t i) const { return call(ffgl::kGetParameter, ffgl::mixedU(i), inst); }
    float getFloat(void* inst, uint32_t i) const { return ffgl::bitsToFloat(getRaw(inst, i).UIntValue); }
    const char* getText(void* inst, uint32_t i) const { return static_cast<const char*>(getRaw(inst, i).PointerValue); }
    const char* display(void* inst, uint32_t i) const { return text(ffgl::kGetParameterDisplay, i, inst); }
    uint32_t processFrame(void* inst, const ffgl::ProcessOpenGL* frame) const;
    // One input texture whose picture is width x height inside a texture of
    // hwWidth x hwHeight texels, drawn into hostFbo.
    uint32_t processFrame(void* inst, uint32_t texture, uint32_t width, uint32_t height, uint32_t hwWidth,
                          uint32_t hwHeight, uint32_t hostFbo) const;
    uint32_t setTime(void* inst, double seconds) const;
    // Our extension (ffgl::kFollowHostTime): the instance draws at the time of
    // the last setTime instead of on its own clock.
    uint32_t followHostTime(void* inst, bool on) const {
        return code(ffgl::kFollowHostTime, on ? ffgl::kTrue : ffgl::kFalse, inst);
    }
    uint32_t connect(void* inst) const { return code(ffgl::kConnect, 0, inst); }
    uint32_t disconnect(void* inst) const { return code(ffgl::kDisconnect, 0, inst); }
    uint32_t resize(void* inst, uint32_t x, uint32_t y, uint32_t width, uint32_t height) const;
    uint32_t inputStatus(void* inst, uint32_t input) const { return code(ffgl::kGetInputStatus, input, inst); }
    uint32_t setBeat(void* inst, float bpm, float barPhase) const;
    uint32_t setHostInfo(void* inst, const char* name, const char* version) const;
    uint32_t setSampleRate(void* inst, uint32_t rate) const { return code(ffgl::kSetSampleRate, rate, inst); }
    uint32_t setOptionValue(void* inst, uint32_t i, uint32_t n, float value) const;
    // Pass a non-zero count in `in` to see whether the plug-in clears it.
    Answer<ffgl::ParameterEvents> pendingEvents(void* inst, ffgl::ParameterEvents in = {}) const;
    uint32_t enableCap(void* inst, uint32_t n) const { return code(ffgl::kEnablePluginCap, n, inst); }

    // Lookups by text; -1 when absent. Every host of ours finds parameters
    // and options here, by the names and labels a user sees.
    int findParameter(const std::string& name) const;
    int findOption(uint32_t param, const std::string& label, void* inst = nullptr) const;
    // An option parameter's labels in order; empty for other parameters.
    std::vector<std::string> optionLabels(uint32_t param, void* inst = nullptr) const;

private:
    uint32_t code(uint32_t c, uint32_t in, void* inst = nullptr) const {
        return call(c, ffgl::mixedU(in), inst).UIntValue;
    }
    const char* text(uint32_t c, uint32_t in, void* inst = nullptr) const {
        return static_cast<const char*>(call(c, ffgl::mixedU(in), inst).PointerValue);
    }
    uint32_t codeP(uint32_t c, const void* in, void* inst = nullptr) const {
        return call(c, ffgl::mixedP(in), inst).UIntValue;
    }

protected:
    ffgl::PlugMainFn plugMain_ = nullptr;
    ffgl::SetLogCallbackFn setLogCallback_ = nullptr;
};

}  // namespace hostkit
