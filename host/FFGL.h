// Binary interface between an FFGL 2.1 host and this plug-in: request codes,
// structure layouts and result values. Layouts are fixed by the hosts that
// load us (64-bit, identical on Linux x86-64 and Windows x64); the WebAssembly
// build, driven by our own module, has the same fields with 4-byte pointers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#define FFGL_EXPORT extern "C" __declspec(dllexport)
#else
#define FFGL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace ffgl {

// One pointer-sized value: a 32-bit number in the low half, or a pointer.
union FFMixed {
    uint32_t UIntValue;
    void* PointerValue;
};
// The layouts below are written for pointers of this size: 8, or 4 on wasm32.
constexpr std::size_t kPointerSize = sizeof(void*);
#if defined(__wasm32__)
static_assert(kPointerSize == 4, "wasm32 has 4-byte pointers");
#else
static_assert(kPointerSize == 8, "64-bit builds only");
#endif
static_assert(sizeof(FFMixed) == kPointerSize, "FFMixed must be pointer-sized");

using PlugMainFn = FFMixed (*)(uint32_t code, FFMixed input, void* instance);
using LogFn = void (*)(const char*);
using SetLogCallbackFn = void (*)(LogFn);

constexpr uint32_t kSuccess = 0;
constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kTrue = 1;
constexpr uint32_t kFalse = 0;

enum Code : uint32_t {
    kGetInfo = 0,
    kInitialise = 1,  // pre-2.0 initialise: not supported
    kDeinitialise = 2,
    kGetNumParameters = 4,
    kGetParameterName = 5,
    kGetParameterDefault = 6,
    kGetParameterDisplay = 7,
    kSetParameter = 8,
    kGetParameter = 9,
    kGetPluginCaps = 10,
    kGetExtendedInfo = 13,
    kGetParameterType = 15,
    kGetInputStatus = 16,
    kProcessOpenGL = 17,
    kInstantiateGL = 18,
    kDeinstantiateGL = 19,
    kSetTime = 20,
    kConnect = 21,
    kDisconnect = 22,
    kResize = 23,
    kGetNumParameterElements = 31,
    kGetParameterUsage = 32,
    kGetPluginShortName = 33,
    kInitialiseV2 = 34,
    kGetParameterElementName = 35,
    kGetParameterElementValue = 36,
    kSetParameterElementValue = 37,
    kSetBeatInfo = 38,
    kSetHostInfo = 39,
    kSetSampleRate = 40,
    kGetRange = 41,
    kGetThumbnail = 42,
    kGetNumFileExtensions = 43,
    kGetFileExtension = 44,
    kGetParameterVisibility = 45,
    kGetParameterEvents = 46,
    kGetNumElementSeparators = 47,
    kGetElementSeparator = 48,
    kEnablePluginCap = 49,
    kGetParameterGroup = 50,
    kGetParameterDisplayName = 51,
};

// Requests of ours beyond FFGL 2.1, numbered far from the standard codes.
// Other hosts never send them; a plug-in that lacks one refuses it like any
// unknown code, so a host of ours can tell.
enum ExtensionCode : uint32_t {
    // Of an instance; input kTrue or kFalse. With kTrue the instance draws
    // every frame at the time of the last SetTime request, in seconds, instead
    // of on its own clock (a host that owns the timeline: the frei0r filter).
    // Instances start on their own clock.
    kFollowHostTime = 0x525A0001u,
};

enum Capability : uint32_t {
    kCapSetTime = 5,
    kCapMinInputFrames = 10,
    kCapMaxInputFrames = 11,
    kCapTopLeftTextureOrientation = 16,
};

enum ParamType : uint32_t {
    kTypeBoolean = 0,
    kTypeEvent = 1,
    kTypeRed = 2,
    kTypeGreen = 3,
    kTypeBlue = 4,
    kTypeStandard = 10,
    kTypeOption = 11,
    kTypeFile = 14,
    kTypeText = 100,
};

// Our colour parameters are three host parameters in a row (kTypeRed,
// kTypeGreen, kTypeBlue), named by the colour's name with these endings: the
// red one by the name alone. Hosts of ours also take "_red" for it.
constexpr const char* kColorComponentSuffix[3] = {"", "_green", "_blue"};
constexpr const char* kColorRedAlias = "_red";

constexpr uint32_t kPluginTypeEffect = 0;

struct PluginInfo {
    uint32_t apiMajor;
    uint32_t apiMinor;
    char uniqueId[4];
    char name[16];
    uint32_t type;
};

struct PluginExtendedInfo {
    uint32_t major;
    uint32_t minor;
    const char* description;
    const char* about;
    uint32_t extendedDataSize;
    void* extendedData;
};

struct Viewport {
    uint32_t x, y, width, height;
};

struct TextureRecord {
    uint32_t width, height;
    uint32_t hardwareWidth, hardwareHeight;
    uint32_t handle;
};

struct ProcessOpenGL {
    uint32_t numInputTextures;
    TextureRecord** inputTextures;
    uint32_t hostFbo;
};

struct SetParameter {
    uint32_t index;
    FFMixed value;
};

struct BeatInfo {
    float bpm;
    float barPhase;
};

struct HostInfo {
    const char* name;
    const char* version;
};

struct Range {
    uint32_t index;
    float min;
    float max;
};

struct TextBuffer {  // parameter group and display name requests
    uint32_t index;
    char* buffer;
    uint32_t size;
};

struct Thumbnail {
    uint32_t width;
    uint32_t height;
    void* pixels;
};

struct ElementRef {  // option label / option value requests
    uint32_t index;
    uint32_t element;
};

struct SetElementValue {
    uint32_t index;
    uint32_t element;
    FFMixed value;  // float bits in the low half
};

struct ParameterEvents {
    uint32_t count;
    void* events;
};

// A pointer field after a 32-bit one starts at kPointerSize (padding on 64-bit).
constexpr std::size_t kP = kPointerSize;
static_assert(sizeof(PluginInfo) == 32, "layout");
static_assert(offsetof(PluginExtendedInfo, description) == 8 && offsetof(PluginExtendedInfo, about) == 8 + kP &&
                  offsetof(PluginExtendedInfo, extendedDataSize) == 8 + 2 * kP &&
                  offsetof(PluginExtendedInfo, extendedData) == 8 + 3 * kP &&
                  sizeof(PluginExtendedInfo) == 8 + 4 * kP,
              "layout");
static_assert(sizeof(Viewport) == 16 && sizeof(TextureRecord) == 20, "layout");
static_assert(offsetof(ProcessOpenGL, inputTextures) == kP && offsetof(ProcessOpenGL, hostFbo) == 2 * kP &&
                  sizeof(ProcessOpenGL) == 3 * kP,
              "layout");
static_assert(offsetof(SetParameter, value) == kP && sizeof(SetParameter) == 2 * kP, "layout");
static_assert(sizeof(BeatInfo) == 8 && sizeof(Range) == 12, "layout");
static_assert(offsetof(TextBuffer, buffer) == kP && offsetof(TextBuffer, size) == 2 * kP &&
                  sizeof(TextBuffer) == 3 * kP,
              "layout");
static_assert(offsetof(Thumbnail, pixels) == 8 && sizeof(Thumbnail) == 8 + kP, "layout");
static_assert(offsetof(SetElementValue, value) == 8 && sizeof(SetElementValue) == 8 + kP, "layout");
static_assert(offsetof(ParameterEvents, events) == kP && sizeof(ParameterEvents) == 2 * kP, "layout");

// Floats travel in the low half of an FFMixed; copy bits, never cast pointers.
inline uint32_t floatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}
inline float bitsToFloat(uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}
inline FFMixed mixedU(uint32_t v) {
    FFMixed m;
    m.PointerValue = nullptr;
    m.UIntValue = v;
    return m;
}
inline FFMixed mixedP(const void* p) {
    FFMixed m;
    m.PointerValue = const_cast<void*>(p);
    return m;
}
inline FFMixed mixedF(float f) { return mixedU(floatBits(f)); }

}  // namespace ffgl
