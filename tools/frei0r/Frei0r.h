// The frei0r 1.2 plug-in interface as hosts call it (ffmpeg, MLT, GStreamer,
// Gem): its constants, structure layouts and entry-point types, declared here
// from the documented interface, like the FFGL layouts in host/FFGL.h. The
// exported functions themselves are defined in Exports.cpp with these types.
#pragma once

#include <cstdint>
#include <string>

#ifdef _WIN32
#define F0R_EXPORT extern "C" __declspec(dllexport)
#else
#define F0R_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace frei0r {

constexpr int kMajorVersion = 1;
constexpr int kMinorVersion = 2;

// Plug-in types.
constexpr int kPluginTypeFilter = 0;
constexpr int kPluginTypeSource = 1;
constexpr int kPluginTypeMixer2 = 2;
constexpr int kPluginTypeMixer3 = 3;

// Colour models: the byte order of one 32-bit pixel in memory.
constexpr int kColorModelBgra8888 = 0;
constexpr int kColorModelRgba8888 = 1;
constexpr int kColorModelPacked32 = 2;

// Parameter types.
constexpr int kParamBool = 0;
constexpr int kParamDouble = 1;
constexpr int kParamColor = 2;
constexpr int kParamPosition = 3;
constexpr int kParamString = 4;

struct PluginInfo {
    const char* name;
    const char* author;
    int pluginType;
    int colorModel;
    int frei0rVersion;
    int majorVersion;
    int minorVersion;
    int numParams;
    const char* explanation;
};

struct ParamInfo {
    const char* name;
    int type;
    const char* explanation;
};

// What a parameter's void pointer points at, by type: a bool and a double are
// both a double (a bool is on at 0.5 and above), a colour three floats, a
// position two doubles, a string a char pointer.
using ParamBool = double;
using ParamDouble = double;
struct ParamColor {
    float r, g, b;
};
struct ParamPosition {
    double x, y;
};
using ParamString = char*;

using Instance = void*;
using Param = void*;

using InitFn = int (*)();
using DeinitFn = void (*)();
using GetPluginInfoFn = void (*)(PluginInfo* info);
using GetParamInfoFn = void (*)(ParamInfo* info, int paramIndex);
using ConstructFn = Instance (*)(unsigned int width, unsigned int height);
using DestructFn = void (*)(Instance instance);
using SetParamValueFn = void (*)(Instance instance, Param param, int paramIndex);
using GetParamValueFn = void (*)(Instance instance, Param param, int paramIndex);
using UpdateFn = void (*)(Instance instance, double time, const uint32_t* inframe, uint32_t* outframe);
using Update2Fn = void (*)(Instance instance, double time, const uint32_t* inframe1, const uint32_t* inframe2,
                           const uint32_t* inframe3, uint32_t* outframe);

// Every function a filter exports, as a host finds it by name.
#define FREI0R_ENTRY_POINTS(X)                                  \
    X(InitFn, init, "f0r_init")                                 \
    X(DeinitFn, deinit, "f0r_deinit")                           \
    X(GetPluginInfoFn, getPluginInfo, "f0r_get_plugin_info")    \
    X(GetParamInfoFn, getParamInfo, "f0r_get_param_info")       \
    X(ConstructFn, construct, "f0r_construct")                  \
    X(DestructFn, destruct, "f0r_destruct")                     \
    X(SetParamValueFn, setParamValue, "f0r_set_param_value")    \
    X(GetParamValueFn, getParamValue, "f0r_get_param_value")    \
    X(UpdateFn, update, "f0r_update")                           \
    X(Update2Fn, update2, "f0r_update2")

struct EntryPoints {
#define FREI0R_DECLARE_ENTRY(type, member, name) type member = nullptr;
    FREI0R_ENTRY_POINTS(FREI0R_DECLARE_ENTRY)
#undef FREI0R_DECLARE_ENTRY
};

// Fills `entries` with `lookup(name)` (dlsym, GetProcAddress) for each one;
// the names it could not find, comma-separated, or "" when all are there.
template <class Lookup>
std::string resolveEntryPoints(EntryPoints& entries, Lookup lookup) {
    std::string missing;
#define FREI0R_RESOLVE_ENTRY(type, member, name)                \
    entries.member = reinterpret_cast<type>(lookup(name));      \
    if (!entries.member) missing += std::string(missing.empty() ? "" : ", ") + name;
    FREI0R_ENTRY_POINTS(FREI0R_RESOLVE_ENTRY)
#undef FREI0R_RESOLVE_ENTRY
    return missing;
}

}  // namespace frei0r
