// The frei0r 1.2 plug-in interface as hosts call it (ffmpeg, MLT, GStreamer,
// Gem): its constants, structure layouts and entry-point types, declared here
// from the documented interface, like the FFGL layouts in host/FFGL.h. The
// exported functions themselves are defined in Exports.cpp with these types.
#pragma once

#include <cstdint>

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

}  // namespace frei0r
