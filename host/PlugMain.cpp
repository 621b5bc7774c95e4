// The request dispatch behind `plugMain` (exported in Exports.cpp): every
// request by function code. Nothing thrown inside may leave it, and no
// argument a host can pass may take the process down.
//
// An FFGL host calls from one thread, but a host of ours that links the
// plug-in in (the frei0r filter) calls different instances from threads of
// their own. The process-wide records (the prototype, the live instances, the
// one-time GL load) are kept under one lock; an instance's own requests run
// outside it, so instances draw side by side.
#include "fx/GlApi.h"
#include "host/FFGL.h"
#include "host/PlugMain.h"
#include "host/PluginBase.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace ffgl {

namespace {

// Guards everything below it but the log callback. Recursive: the global
// requests hold it throughout and reach the helpers that take it too.
std::recursive_mutex records;
using RecordsLock = std::lock_guard<std::recursive_mutex>;

CFFGLPlugin* prototype = nullptr;
// These two flags make the GL load a one-time event for the process. Attempted without succeeded
// means the load failed, and later instantiations are then refused without another try.
bool glLoadAttempted = false;
bool glLoadSucceeded = false;
GlLoader glLoader = &fx::loadGlFunctions;

// Instances we handed out and have not destroyed. A request naming anything
// else (a stale or foreign pointer) is refused instead of followed.
std::vector<CFFGLPlugin*> liveInstances;

std::atomic<LogFn> logCallback{nullptr};  // stored for the host; we log to stderr only

bool isLive(const void* instance) {
    const RecordsLock lock(records);
    return instance && std::find(liveInstances.begin(), liveInstances.end(), instance) != liveInstances.end();
}

FFMixed fail() { return mixedU(kFail); }
FFMixed ok() { return mixedU(kSuccess); }
FFMixed nullText() { return mixedP(nullptr); }

// Gives a new instance that the caller must delete, or null when no plug-in is registered, no
// factory is set, or the factory reports failure.
CFFGLPlugin* createThroughFactory() {
    const CFFGLPluginInfo* record = CFFGLPluginInfo::current();
    if (!record || !record->factory()) return nullptr;
    CFFGLPlugin* instance = nullptr;
    if (record->factory()(&instance) != kSuccess) return nullptr;
    return instance;
}

bool ensurePrototype() {
    const RecordsLock lock(records);
    if (!CFFGLPluginInfo::current()) return false;
    if (!prototype) prototype = createThroughFactory();
    return prototype != nullptr;
}

// Option requests use the instance's own records when one is named (code 37
// may have changed them), the prototype's otherwise. A named instance that is
// not ours is refused, not replaced by the prototype.
const CFFGLPluginManager* recordsFor(void* instance) {
    // The pointer goes back to CFFGLPlugin, the type it was handed out as, before it converts to
    // the manager base.
    if (instance) return isLive(instance) ? static_cast<CFFGLPlugin*>(instance) : nullptr;
    return ensurePrototype() ? prototype : nullptr;
}

void destroyInstance(CFFGLPlugin* instance) {
    {
        const RecordsLock lock(records);
        liveInstances.erase(std::remove(liveInstances.begin(), liveInstances.end(), instance), liveInstances.end());
    }
    delete instance;
}

// The new instance's defaults through its setters, from the prototype's
// records, and the one-time GL load; false when either fails.
bool loadDefaultsAndGl(CFFGLPlugin& instance) {
    const RecordsLock lock(records);
    if (!prototype) return false;  // a Deinitialise from another thread came first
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
    }
    return glLoadSucceeded;
}

// Everything instantiation does once the new instance exists: defaults, the
// one-time GL load, then GL initialisation outside the records' lock (it
// compiles the instance's programs). False when the instance must go;
// `glStarted` says whether GL initialisation was entered.
bool prepareInstance(CFFGLPlugin& instance, const Viewport& viewport, bool& glStarted) {
    if (!loadDefaultsAndGl(instance)) return false;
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
        {
            const RecordsLock lock(records);
            liveInstances.push_back(instance);
        }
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
        // Disconnects first, so that an instance connected by the host or by its first frame sees
        // the disconnect before its GL side goes.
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
    // A group of 5 characters in a 16-byte buffer writes 5 bytes and leaves the other 11 as they
    // were. With a 3-byte buffer only the first 3 characters arrive. An empty group copies nothing
    // and still succeeds.
    std::memcpy(request->buffer, p->group.data(), std::min<std::size_t>(request->size, p->group.size()));
    return ok();
}

// The record belongs to the prototype and goes away with it, so callers use it at once and check
// for null.
const ParamRecord* prototypeRecord(uint32_t index) {
    return ensurePrototype() ? prototype->paramRecord(index) : nullptr;
}

// The option parameter and element a request names, or null.
const ParamRecord* optionRecord(const ElementRef* request, void* instanceId) {
    const CFFGLPluginManager* records = recordsFor(instanceId);
    const ParamRecord* p = (request && records) ? records->paramRecord(request->index) : nullptr;
    // A parameter without elements ends up null here too, since no element number is below a size
    // of 0. Callers can therefore index elements without a further check.
    return (p && request->element < p->elements.size()) ? p : nullptr;
}

template <class T>
T* argument(FFMixed input) {
    // An unchecked cast: the request code alone decides what the pointer refers to, so T must
    // match the code. Null passes through, and the handlers test for it.
    return static_cast<T*>(input.PointerValue);
}

// Every request the plug-in answers, in one table: which code, whether it is
// made of a live instance, what its refusal looks like, and how it is
// answered. A code missing here is refused like any unknown code.
enum class Answer { Code, Text };
using GlobalHandler = FFMixed (*)(FFMixed input, void* instanceId);
using InstanceHandler = FFMixed (*)(FFMixed input, CFFGLPlugin& instance);

struct Request {
    uint32_t code;
    Answer answer;
    GlobalHandler global;        // exactly one of the two is set
    InstanceHandler ofInstance;  // only called with an instance we handed out
};

constexpr Request global(uint32_t code, Answer answer, GlobalHandler handler) { return {code, answer, handler, nullptr}; }
constexpr Request ofInstance(uint32_t code, Answer answer, InstanceHandler handler) {
    return {code, answer, nullptr, handler};
}

constexpr Request kRequests[] = {
    // ---- the plug-in as a whole ----
    global(kGetInfo, Answer::Text,
           [](FFMixed, void*) {
               const CFFGLPluginInfo* record = CFFGLPluginInfo::current();
               return mixedP(record ? record->info() : nullptr);
           }),
    global(kGetExtendedInfo, Answer::Text,
           [](FFMixed, void*) {
               const CFFGLPluginInfo* record = CFFGLPluginInfo::current();
               return mixedP(record ? record->extendedInfo() : nullptr);
           }),
    global(kInitialiseV2, Answer::Code, [](FFMixed, void*) { return ensurePrototype() ? ok() : fail(); }),
    global(kDeinitialise, Answer::Code,
           [](FFMixed, void*) {
               const RecordsLock lock(records);
               delete prototype;
               prototype = nullptr;
               return ok();
           }),
    global(kGetPluginCaps, Answer::Code,
           [](FFMixed in, void*) { return ensurePrototype() ? mixedU(prototype->capability(in.UIntValue)) : fail(); }),
    global(kGetPluginShortName, Answer::Text, [](FFMixed, void*) { return nullText(); }),
    global(kGetThumbnail, Answer::Code,
           [](FFMixed in, void*) {
               if (auto* request = argument<Thumbnail>(in)) {
                   request->width = 0;
                   request->height = 0;
               }
               return fail();
           }),
    global(kGetNumFileExtensions, Answer::Code, [](FFMixed, void*) { return mixedU(0); }),
    global(kGetFileExtension, Answer::Text, [](FFMixed, void*) { return nullText(); }),
    global(kGetNumElementSeparators, Answer::Code, [](FFMixed, void*) { return mixedU(0); }),
    global(kGetElementSeparator, Answer::Code, [](FFMixed, void*) { return fail(); }),
    global(kInstantiateGL, Answer::Code, [](FFMixed in, void*) { return instantiate(argument<const Viewport>(in)); }),

    // ---- parameters, from the prototype's records ----
    global(kGetNumParameters, Answer::Code,
           [](FFMixed, void*) { return ensurePrototype() ? mixedU(prototype->paramCount()) : fail(); }),
    global(kGetParameterName, Answer::Text,
           [](FFMixed in, void*) {
               const ParamRecord* p = prototypeRecord(in.UIntValue);
               // The host gets a pointer into the prototype's record, not a copy. It holds until
               // kDeinitialise deletes the prototype.
               return p ? mixedP(p->name.c_str()) : nullText();
           }),
    global(kGetParameterDefault, Answer::Code,
           [](FFMixed in, void*) {
               const ParamRecord* p = prototypeRecord(in.UIntValue);
               if (!p) return fail();
               // The answer carries no mark of its sort: the host must know from the parameter
               // type whether to read a pointer or a float.
               return p->isTextTyped() ? mixedP(p->defaultText.c_str()) : mixedF(p->defaultValue);
           }),
    global(kGetParameterType, Answer::Code,
           [](FFMixed in, void*) {
               const ParamRecord* p = prototypeRecord(in.UIntValue);
               return p ? mixedU(p->type) : fail();
           }),
    global(kGetParameterUsage, Answer::Code, [](FFMixed, void*) { return mixedU(0); }),
    global(kGetRange, Answer::Code,
           [](FFMixed in, void*) {
               auto* request = argument<Range>(in);
               if (!request) return fail();
               const ParamRecord* p = prototypeRecord(request->index);
               // An unknown index is not refused here but answered with the range 0 to 1. Only a
               // null request fails.
               request->min = p ? p->min : 0.0f;
               request->max = p ? p->max : 1.0f;
               return ok();
           }),
    global(kGetParameterGroup, Answer::Code,
           [](FFMixed in, void*) {
               return copyGroup(argument<const TextBuffer>(in), ensurePrototype() ? prototype : nullptr);
           }),

    // ---- parameters, from a named instance's records when there is one ----
    global(kGetNumParameterElements, Answer::Code,
           [](FFMixed in, void* instanceId) {
               const CFFGLPluginManager* records = recordsFor(instanceId);
               const ParamRecord* p = records ? records->paramRecord(in.UIntValue) : nullptr;
               // A known parameter without elements answers 0, while an unknown index or a foreign
               // instance answers failure.
               return p ? mixedU(static_cast<uint32_t>(p->elements.size())) : fail();
           }),
    global(kGetParameterElementName, Answer::Text,
           [](FFMixed in, void* instanceId) {
               const auto* request = argument<const ElementRef>(in);
               const ParamRecord* p = optionRecord(request, instanceId);
               // A non-null record means optionRecord has already checked request, so following it
               // here is allowed.
               return p ? mixedP(p->elements[request->element].name.c_str()) : nullText();
           }),
    global(kGetParameterElementValue, Answer::Code,
           [](FFMixed in, void* instanceId) {
               const auto* request = argument<const ElementRef>(in);
               const ParamRecord* p = optionRecord(request, instanceId);
               return p ? mixedF(p->elements[request->element].value) : fail();
           }),
    global(kGetParameterVisibility, Answer::Code,
           [](FFMixed in, void* instanceId) {
               const CFFGLPluginManager* records = recordsFor(instanceId);
               // Every parameter that exists counts as visible; the record is looked up only to
               // refuse unknown indices.
               return (records && records->paramRecord(in.UIntValue)) ? mixedU(kTrue) : fail();
           }),

    // ---- an instance ----
    ofInstance(kDeinstantiateGL, Answer::Code, [](FFMixed, CFFGLPlugin& instance) { return deinstantiate(&instance); }),
    ofInstance(kProcessOpenGL, Answer::Code,
               [](FFMixed in, CFFGLPlugin& instance) {
                   const auto* frame = argument<const ProcessOpenGL>(in);
                   if (!frame) return fail();
                   // Connects on the first frame if the host has not sent kConnect, so the
                   // instance is connected before it draws.
                   if (!instance.isConnected()) instance.connect();
                   return mixedU(instance.processOpenGL(*frame));
               }),
    ofInstance(kGetParameterDisplay, Answer::Text,
               [](FFMixed in, CFFGLPlugin& instance) { return mixedP(instance.parameterDisplay(in.UIntValue)); }),
    ofInstance(kSetParameter, Answer::Code,
               [](FFMixed in, CFFGLPlugin& instance) {
                   const auto* request = argument<const SetParameter>(in);
                   if (!request) return fail();
                   const ParamRecord* p = instance.paramRecord(request->index);
                   // The record's type decides how the value is read: as a text pointer, or as
                   // float bits in UIntValue. An unknown index takes the float path, where the
                   // instance's setter gives the answer.
                   if (p && p->isTextTyped())
                       return mixedU(instance.setTextParameter(request->index,
                                                               static_cast<const char*>(request->value.PointerValue)));
                   return mixedU(instance.setFloatParameter(request->index, bitsToFloat(request->value.UIntValue)));
               }),
    ofInstance(kGetParameter, Answer::Code,
               [](FFMixed in, CFFGLPlugin& instance) {
                   const uint32_t index = in.UIntValue;
                   const ParamRecord* p = instance.paramRecord(index);
                   // Makes the same split as kSetParameter, so a text comes back as a pointer and
                   // anything else as a float.
                   if (p && p->isTextTyped()) return mixedP(instance.getTextParameter(index));
                   return mixedF(instance.getFloatParameter(index));
               }),
    ofInstance(kGetInputStatus, Answer::Code,
               [](FFMixed in, CFFGLPlugin& instance) { return mixedU(instance.inputStatus(in.UIntValue)); }),
    ofInstance(kSetTime, Answer::Code,
               [](FFMixed in, CFFGLPlugin& instance) {
                   const auto* seconds = argument<const double>(in);
                   // The time comes through a pointer to a double, which is read during the call
                   // and not kept here.
                   return seconds ? mixedU(instance.setTime(*seconds)) : fail();
               }),
    ofInstance(kConnect, Answer::Code, [](FFMixed, CFFGLPlugin& instance) { return mixedU(instance.connect()); }),
    ofInstance(kDisconnect, Answer::Code,
               [](FFMixed, CFFGLPlugin& instance) { return mixedU(instance.disconnect()); }),
    ofInstance(kResize, Answer::Code,
               [](FFMixed in, CFFGLPlugin& instance) {
                   const auto* viewport = argument<const Viewport>(in);
                   return viewport ? mixedU(instance.resize(*viewport)) : fail();
               }),
    ofInstance(kSetParameterElementValue, Answer::Code,
               [](FFMixed in, CFFGLPlugin& instance) {
                   const auto* request = argument<const SetElementValue>(in);
                   ParamRecord* p = request ? instance.paramRecord(request->index) : nullptr;
                   if (!p || request->element >= p->elements.size()) return fail();
                   // Changes only this instance's record. Element requests that name this instance
                   // see the new value, while those without an instance still read the
                   // prototype's.
                   p->elements[request->element].value = bitsToFloat(request->value.UIntValue);
                   return ok();
               }),
    ofInstance(kSetBeatInfo, Answer::Code,
               [](FFMixed in, CFFGLPlugin& instance) {
                   const auto* beat = argument<const BeatInfo>(in);
                   if (!beat) return fail();
                   // The setter returns nothing, so the request succeeds once the pointer is
                   // present.
                   instance.setBeatInfo(beat->bpm, beat->barPhase);
                   return ok();
               }),
    ofInstance(kSetHostInfo, Answer::Code,
               [](FFMixed in, CFFGLPlugin& instance) {
                   const auto* host = argument<const HostInfo>(in);
                   if (!host) return fail();
                   instance.setHostInfo(host->name, host->version);
                   return ok();
               }),
    ofInstance(kSetSampleRate, Answer::Code,
               [](FFMixed in, CFFGLPlugin& instance) {
                   instance.setSampleRate(in.UIntValue);
                   return ok();
               }),
    ofInstance(kGetParameterEvents, Answer::Code,
               [](FFMixed in, CFFGLPlugin&) {
                   auto* events = argument<ParameterEvents>(in);
                   if (!events) return fail();
                   events->count = 0;  // we never raise parameter events
                   return ok();
               }),
    // Top-left orientation is never switched on.
    ofInstance(kEnablePluginCap, Answer::Code, [](FFMixed, CFFGLPlugin&) { return fail(); }),
    ofInstance(kGetParameterDisplayName, Answer::Code,
               [](FFMixed in, CFFGLPlugin& instance) {
                   const auto* request = argument<const TextBuffer>(in);
                   // Makes the same request checks as copyGroup, apart from the buffer, which may
                   // be null because nothing is written.
                   if (!request || request->size == 0 || !instance.paramRecord(request->index)) return fail();
                   return ok();  // display names are empty: nothing to copy
               }),
};

// Requests of ours (FFGL.h), looked up by value: there are few.
constexpr Request kExtensionRequests[] = {
    ofInstance(kFollowHostTime, Answer::Code,
               [](FFMixed in, CFFGLPlugin& instance) {
                   if (in.UIntValue != kTrue && in.UIntValue != kFalse) return fail();
                   return mixedU(instance.followHostTime(in.UIntValue == kTrue));
               }),
};

// The table by code; building it fails to compile when a code stands twice.
constexpr uint32_t kCodeLimit = kGetParameterDisplayName + 1;
// Turns the table into an array indexed by code, so that a lookup is one bounds check and one
// read. Codes without a row keep the null from the empty braces.
constexpr std::array<const Request*, kCodeLimit> kRequestByCode = [] {
    std::array<const Request*, kCodeLimit> byCode{};
    for (const Request& r : kRequests) {
        // A throw reached during constant evaluation is a compile error. The last test is true
        // when both handlers are set or both are missing, so each row must have exactly one.
        if (r.code >= kCodeLimit || byCode[r.code] || !r.global == !r.ofInstance) throw "malformed request table";
        byCode[r.code] = &r;
    }
    return byCode;
}();

const Request* requestFor(uint32_t code) {
    if (code < kCodeLimit) return kRequestByCode[code];
    for (const Request& r : kExtensionRequests)
        if (r.code == code) return &r;
    return nullptr;
}

// A host that expects a text would take a failure number for a pointer, so text requests are
// refused with null.
FFMixed refusal(const Request& r) { return r.answer == Answer::Text ? nullText() : fail(); }

}  // namespace

FFMixed dispatch(uint32_t code, FFMixed input, void* instance) {
    const Request* request = requestFor(code);
    if (!request) return fail();
    try {
        if (request->global) {
            // Instantiation takes the lock only around the records: an
            // instance's GL initialisation must not hold up the others.
            if (code == kInstantiateGL) return request->global(input, instance);
            const RecordsLock lock(records);
            return request->global(input, instance);
        }
        if (!isLive(instance)) return refusal(*request);
        return request->ofInstance(input, *static_cast<CFFGLPlugin*>(instance));
    } catch (...) {
        return refusal(*request);
    }
}

// Only keeps the pointer, which storedLogCallback gives back; nothing here calls it.
void setLogCallback(LogFn callback) { logCallback = callback; }
LogFn storedLogCallback() { return logCallback; }

void setGlLoaderForTesting(GlLoader loader) {
    const RecordsLock lock(records);
    glLoader = loader ? loader : &fx::loadGlFunctions;
}

void resetGlLoadFlagsForTesting() {
    const RecordsLock lock(records);
    glLoadAttempted = false;
    glLoadSucceeded = false;
}

}  // namespace ffgl
