// The host's only door into the plug-in: `plugMain` dispatches every request
// by function code. Nothing thrown inside may leave it, and no argument a
// host can pass may take the process down.
#include "fx/GlApi.h"
#include "host/FFGL.h"
#include "host/PlugMain.h"
#include "host/PluginBase.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace ffgl {

namespace {

CFFGLPlugin* prototype = nullptr;
LogFn logCallback = nullptr;  // stored for the host; we log to stderr only
bool glLoadAttempted = false;
bool glLoadSucceeded = false;
GlLoader glLoader = &fx::loadGlFunctions;

// Instances we handed out and have not destroyed. A request naming anything
// else (a stale or foreign pointer) is refused instead of followed.
std::vector<CFFGLPlugin*> liveInstances;

bool isLive(const void* instance) {
    return instance && std::find(liveInstances.begin(), liveInstances.end(), instance) != liveInstances.end();
}

FFMixed fail() { return mixedU(kFail); }
FFMixed ok() { return mixedU(kSuccess); }
FFMixed nullText() { return mixedP(nullptr); }

CFFGLPlugin* createThroughFactory() {
    const CFFGLPluginInfo* record = CFFGLPluginInfo::current();
    if (!record || !record->factory()) return nullptr;
    CFFGLPlugin* instance = nullptr;
    if (record->factory()(&instance) != kSuccess) return nullptr;
    return instance;
}

bool ensurePrototype() {
    if (!CFFGLPluginInfo::current()) return false;
    if (!prototype) prototype = createThroughFactory();
    return prototype != nullptr;
}

// Option requests use the instance's own records when one is named (code 37
// may have changed them), the prototype's otherwise. A named instance that is
// not ours is refused, not replaced by the prototype.
const CFFGLPluginManager* recordsFor(void* instance) {
    if (instance) return isLive(instance) ? static_cast<CFFGLPlugin*>(instance) : nullptr;
    return ensurePrototype() ? prototype : nullptr;
}

void destroyInstance(CFFGLPlugin* instance) {
    liveInstances.erase(std::remove(liveInstances.begin(), liveInstances.end(), instance), liveInstances.end());
    delete instance;
}

// Everything instantiation does once the new instance exists: defaults
// through the setters, the one-time GL load, GL initialisation. False when
// the instance must go; `glStarted` says whether GL initialisation was entered.
bool prepareInstance(CFFGLPlugin& instance, const Viewport& viewport, bool& glStarted) {
    for (uint32_t i = 0; i < prototype->paramCount(); ++i) {
        const ParamRecord& p = *prototype->paramRecord(i);
        const uint32_t result = p.isTextTyped() ? instance.setTextParameter(i, p.defaultText.c_str())
                                                : instance.setFloatParameter(i, p.defaultValue);
        if (result != kSuccess) return false;
    }

    if (!glLoadAttempted) {
        glLoadAttempted = true;
        if (glLoader() != 0) return false;
        glLoadSucceeded = true;
    } else if (!glLoadSucceeded) {
        return false;
    }

    glStarted = true;
    return instance.initGL(viewport) == kSuccess;
}

FFMixed instantiate(const Viewport* viewport) {
    if (!viewport || !CFFGLPluginInfo::current()) return fail();
    if (!ensurePrototype()) return fail();
    CFFGLPlugin* instance = createThroughFactory();
    if (!instance) return fail();

    // Whatever fails or throws from here on, the new instance is released
    // (its GL side too once GL initialisation was entered) and never named.
    bool glStarted = false;
    bool ready = false;
    try {
        liveInstances.push_back(instance);
        ready = prepareInstance(*instance, *viewport, glStarted);
    } catch (...) {
        ready = false;
    }
    if (ready) return mixedP(instance);
    if (glStarted) {
        try {
            instance->deinitGL();
        } catch (...) {
        }
    }
    destroyInstance(instance);
    return fail();
}

// The instance goes whatever its de-initialisation does; a throw only turns
// the answer into failure.
FFMixed deinstantiate(CFFGLPlugin* instance) {
    bool clean = true;
    try {
        if (instance->isConnected()) instance->disconnect();
        instance->deinitGL();
    } catch (...) {
        clean = false;
    }
    destroyInstance(instance);
    return clean ? ok() : fail();
}

// Copies a text into a host buffer: at most `size` bytes, no terminator.
FFMixed copyGroup(const TextBuffer* request, const CFFGLPluginManager* records) {
    if (!request || request->size == 0 || !records) return fail();
    const ParamRecord* p = records->paramRecord(request->index);
    if (!p) return fail();
    if (!request->buffer) return fail();
    std::memcpy(request->buffer, p->group.data(), std::min<std::size_t>(request->size, p->group.size()));
    return ok();
}

FFMixed dispatchGlobal(uint32_t code, FFMixed input, void* instanceId) {
    const uint32_t index = input.UIntValue;
    switch (code) {
    case kGetInfo: {
        const CFFGLPluginInfo* record = CFFGLPluginInfo::current();
        return mixedP(record ? record->info() : nullptr);
    }
    case kGetExtendedInfo: {
        const CFFGLPluginInfo* record = CFFGLPluginInfo::current();
        return mixedP(record ? record->extendedInfo() : nullptr);
    }
    case kDeinitialise:
        delete prototype;
        prototype = nullptr;
        return ok();
    case kInitialiseV2: return ensurePrototype() ? ok() : fail();
    case kGetNumParameters: return ensurePrototype() ? mixedU(prototype->paramCount()) : fail();
    case kGetParameterName: {
        if (!ensurePrototype()) return nullText();
        const ParamRecord* p = prototype->paramRecord(index);
        return p ? mixedP(p->name.c_str()) : nullText();
    }
    case kGetParameterDefault: {
        if (!ensurePrototype()) return fail();
        const ParamRecord* p = prototype->paramRecord(index);
        if (!p) return fail();
        return p->isTextTyped() ? mixedP(p->defaultText.c_str()) : mixedF(p->defaultValue);
    }
    case kGetPluginCaps: return ensurePrototype() ? mixedU(prototype->capability(index)) : fail();
    case kGetParameterType: {
        if (!ensurePrototype()) return fail();
        const ParamRecord* p = prototype->paramRecord(index);
        return p ? mixedU(p->type) : fail();
    }
    case kGetNumParameterElements: {
        const CFFGLPluginManager* records = recordsFor(instanceId);
        const ParamRecord* p = records ? records->paramRecord(index) : nullptr;
        return p ? mixedU(static_cast<uint32_t>(p->elements.size())) : fail();
    }
    case kGetParameterUsage: return mixedU(0);
    case kGetPluginShortName: return nullText();
    case kGetParameterElementName: {
        const auto* request = static_cast<const ElementRef*>(input.PointerValue);
        const CFFGLPluginManager* records = recordsFor(instanceId);
        const ParamRecord* p = (request && records) ? records->paramRecord(request->index) : nullptr;
        if (!p || request->element >= p->elements.size()) return nullText();
        return mixedP(p->elements[request->element].name.c_str());
    }
    case kGetParameterElementValue: {
        const auto* request = static_cast<const ElementRef*>(input.PointerValue);
        const CFFGLPluginManager* records = recordsFor(instanceId);
        const ParamRecord* p = (request && records) ? records->paramRecord(request->index) : nullptr;
        if (!p || request->element >= p->elements.size()) return fail();
        return mixedF(p->elements[request->element].value);
    }
    case kGetRange: {
        auto* request = static_cast<Range*>(input.PointerValue);
        if (!request) return fail();
        const ParamRecord* p = ensurePrototype() ? prototype->paramRecord(request->index) : nullptr;
        request->min = p ? p->min : 0.0f;
        request->max = p ? p->max : 1.0f;
        return ok();
    }
    case kGetThumbnail: {
        auto* request = static_cast<Thumbnail*>(input.PointerValue);
        if (request) {
            request->width = 0;
            request->height = 0;
        }
        return fail();
    }
    case kGetNumFileExtensions: return mixedU(0);
    case kGetFileExtension: return nullText();
    case kGetParameterVisibility: {
        const CFFGLPluginManager* records = recordsFor(instanceId);
        return (records && records->paramRecord(index)) ? mixedU(kTrue) : fail();
    }
    case kGetNumElementSeparators: return mixedU(0);
    case kGetElementSeparator: return fail();
    case kGetParameterGroup:
        return copyGroup(static_cast<const TextBuffer*>(input.PointerValue),
                         ensurePrototype() ? prototype : nullptr);
    case kInstantiateGL: return instantiate(static_cast<const Viewport*>(input.PointerValue));
    default: return fail();
    }
}

// Requests that need an instance; `instance` is known to be live.
FFMixed dispatchInstance(uint32_t code, FFMixed input, CFFGLPlugin* instance) {
    const uint32_t index = input.UIntValue;
    void* const ptr = input.PointerValue;
    switch (code) {
    case kGetParameterDisplay: return mixedP(instance->parameterDisplay(index));
    case kSetParameter: {
        const auto* request = static_cast<const SetParameter*>(ptr);
        if (!request) return fail();
        const ParamRecord* p = instance->paramRecord(request->index);
        if (p && p->isTextTyped())
            return mixedU(instance->setTextParameter(request->index,
                                                     static_cast<const char*>(request->value.PointerValue)));
        return mixedU(instance->setFloatParameter(request->index, bitsToFloat(request->value.UIntValue)));
    }
    case kGetParameter: {
        const ParamRecord* p = instance->paramRecord(index);
        if (p && p->isTextTyped()) return mixedP(instance->getTextParameter(index));
        return mixedF(instance->getFloatParameter(index));
    }
    case kGetInputStatus: return mixedU(instance->inputStatus(index));
    case kProcessOpenGL: {
        const auto* frame = static_cast<const ProcessOpenGL*>(ptr);
        if (!frame) return fail();
        if (!instance->isConnected()) instance->connect();
        return mixedU(instance->processOpenGL(*frame));
    }
    case kDeinstantiateGL: return deinstantiate(instance);
    case kSetTime: {
        const auto* seconds = static_cast<const double*>(ptr);
        if (!seconds) return fail();
        return mixedU(instance->setTime(*seconds));
    }
    case kConnect: return mixedU(instance->connect());
    case kDisconnect: return mixedU(instance->disconnect());
    case kResize: {
        const auto* viewport = static_cast<const Viewport*>(ptr);
        if (!viewport) return fail();
        return mixedU(instance->resize(*viewport));
    }
    case kSetParameterElementValue: {
        const auto* request = static_cast<const SetElementValue*>(ptr);
        ParamRecord* p = request ? instance->paramRecord(request->index) : nullptr;
        if (!p || request->element >= p->elements.size()) return fail();
        p->elements[request->element].value = bitsToFloat(request->value.UIntValue);
        return ok();
    }
    case kSetBeatInfo: {
        const auto* beat = static_cast<const BeatInfo*>(ptr);
        if (!beat) return fail();
        instance->setBeatInfo(beat->bpm, beat->barPhase);
        return ok();
    }
    case kSetHostInfo: {
        const auto* host = static_cast<const HostInfo*>(ptr);
        if (!host) return fail();
        instance->setHostInfo(host->name, host->version);
        return ok();
    }
    case kSetSampleRate: instance->setSampleRate(index); return ok();
    case kGetParameterEvents: {
        auto* events = static_cast<ParameterEvents*>(ptr);
        if (!events) return fail();
        events->count = 0;  // we never raise parameter events
        return ok();
    }
    case kEnablePluginCap: return fail();  // top-left orientation is never switched on
    case kGetParameterDisplayName: {
        const auto* request = static_cast<const TextBuffer*>(ptr);
        if (!request || request->size == 0 || !instance->paramRecord(request->index)) return fail();
        return ok();  // display names are empty: nothing to copy
    }
    default: return fail();
    }
}

bool needsInstance(uint32_t code) {
    switch (code) {
    case kGetParameterDisplay:
    case kSetParameter:
    case kGetParameter:
    case kGetInputStatus:
    case kProcessOpenGL:
    case kDeinstantiateGL:
    case kSetTime:
    case kConnect:
    case kDisconnect:
    case kResize:
    case kSetParameterElementValue:
    case kSetBeatInfo:
    case kSetHostInfo:
    case kSetSampleRate:
    case kGetParameterEvents:
    case kEnablePluginCap:
    case kGetParameterDisplayName: return true;
    default: return false;
    }
}

bool answersText(uint32_t code) {
    switch (code) {
    case kGetInfo:
    case kGetExtendedInfo:
    case kGetParameterName:
    case kGetParameterDisplay:
    case kGetPluginShortName:
    case kGetParameterElementName:
    case kGetFileExtension: return true;
    default: return false;
    }
}

FFMixed failureFor(uint32_t code) { return answersText(code) ? nullText() : fail(); }

}  // namespace

FFMixed dispatch(uint32_t code, FFMixed input, void* instance) {
    try {
        if (needsInstance(code)) {
            if (!isLive(instance)) return failureFor(code);
            return dispatchInstance(code, input, static_cast<CFFGLPlugin*>(instance));
        }
        return dispatchGlobal(code, input, instance);
    } catch (...) {
        return failureFor(code);
    }
}

void setLogCallback(LogFn callback) { logCallback = callback; }
LogFn storedLogCallback() { return logCallback; }

void setGlLoaderForTesting(GlLoader loader) { glLoader = loader ? loader : &fx::loadGlFunctions; }

void resetGlLoadFlagsForTesting() {
    glLoadAttempted = false;
    glLoadSucceeded = false;
}

}  // namespace ffgl

FFGL_EXPORT ffgl::FFMixed plugMain(uint32_t code, ffgl::FFMixed input, void* instance) {
    return ffgl::dispatch(code, input, instance);
}

FFGL_EXPORT void SetLogCallback(ffgl::LogFn callback) { ffgl::setLogCallback(callback); }
