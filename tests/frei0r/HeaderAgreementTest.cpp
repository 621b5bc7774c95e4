// Our own declarations of the frei0r interface (tools/frei0r/Frei0r.h)
// against the system's frei0r.h: the same constants, the same structure
// layouts and the same function types. Only this test includes the system
// header; the filter never does.
#include "tools/frei0r/Frei0r.h"

#include <frei0r.h>

#include "tests/frei0r/Frei0rHost.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

namespace {

// These checks run at compile time, so a constant that drifts from the system header stops the
// build of this test before any filter is loaded.
static_assert(frei0r::kMajorVersion == FREI0R_MAJOR_VERSION);
static_assert(frei0r::kMinorVersion == FREI0R_MINOR_VERSION);
static_assert(frei0r::kPluginTypeFilter == F0R_PLUGIN_TYPE_FILTER);
static_assert(frei0r::kPluginTypeSource == F0R_PLUGIN_TYPE_SOURCE);
static_assert(frei0r::kPluginTypeMixer2 == F0R_PLUGIN_TYPE_MIXER2);
static_assert(frei0r::kPluginTypeMixer3 == F0R_PLUGIN_TYPE_MIXER3);
static_assert(frei0r::kColorModelBgra8888 == F0R_COLOR_MODEL_BGRA8888);
static_assert(frei0r::kColorModelRgba8888 == F0R_COLOR_MODEL_RGBA8888);
static_assert(frei0r::kColorModelPacked32 == F0R_COLOR_MODEL_PACKED32);
static_assert(frei0r::kParamBool == F0R_PARAM_BOOL);
static_assert(frei0r::kParamDouble == F0R_PARAM_DOUBLE);
static_assert(frei0r::kParamColor == F0R_PARAM_COLOR);
static_assert(frei0r::kParamPosition == F0R_PARAM_POSITION);
static_assert(frei0r::kParamString == F0R_PARAM_STRING);

// Same size, and each member at the same offset with the same type.
#define SAME_MEMBER(ours, theirs, a, b)                                                               \
    static_assert(offsetof(ours, a) == offsetof(theirs, b), #ours "::" #a " is not where " #b " is"); \
    static_assert(std::is_same_v<decltype(ours::a), decltype(theirs::b)>, #ours "::" #a " differs in type")

// Size is compared besides the offsets because an extra member at the end would leave every offset
// equal. A host sets aside the structure and the filter writes into it, so both must agree on its
// full extent.
static_assert(sizeof(frei0r::PluginInfo) == sizeof(f0r_plugin_info_t));
SAME_MEMBER(frei0r::PluginInfo, f0r_plugin_info_t, name, name);
SAME_MEMBER(frei0r::PluginInfo, f0r_plugin_info_t, author, author);
// From here to numParams the members share one type, so two of them swapped would still pass the
// type check; only the offsets tell them apart.
SAME_MEMBER(frei0r::PluginInfo, f0r_plugin_info_t, pluginType, plugin_type);
SAME_MEMBER(frei0r::PluginInfo, f0r_plugin_info_t, colorModel, color_model);
SAME_MEMBER(frei0r::PluginInfo, f0r_plugin_info_t, frei0rVersion, frei0r_version);
SAME_MEMBER(frei0r::PluginInfo, f0r_plugin_info_t, majorVersion, major_version);
SAME_MEMBER(frei0r::PluginInfo, f0r_plugin_info_t, minorVersion, minor_version);
SAME_MEMBER(frei0r::PluginInfo, f0r_plugin_info_t, numParams, num_params);
SAME_MEMBER(frei0r::PluginInfo, f0r_plugin_info_t, explanation, explanation);

static_assert(sizeof(frei0r::ParamInfo) == sizeof(f0r_param_info_t));
SAME_MEMBER(frei0r::ParamInfo, f0r_param_info_t, name, name);
SAME_MEMBER(frei0r::ParamInfo, f0r_param_info_t, type, type);
SAME_MEMBER(frei0r::ParamInfo, f0r_param_info_t, explanation, explanation);

// Parameter values cross the interface as untyped pointers, so no compiler checks a colour or
// position at the call itself. Equal layout is what makes the filter read the host's numbers
// correctly.
static_assert(sizeof(frei0r::ParamColor) == sizeof(f0r_param_color_t));
SAME_MEMBER(frei0r::ParamColor, f0r_param_color_t, r, r);
SAME_MEMBER(frei0r::ParamColor, f0r_param_color_t, g, g);
SAME_MEMBER(frei0r::ParamColor, f0r_param_color_t, b, b);
static_assert(sizeof(frei0r::ParamPosition) == sizeof(f0r_param_position_t));
SAME_MEMBER(frei0r::ParamPosition, f0r_param_position_t, x, x);
SAME_MEMBER(frei0r::ParamPosition, f0r_param_position_t, y, y);

// is_same_v looks through aliases: what is compared is the underlying type, not the name. A frei0r
// bool is a double, so declaring ours as a C++ bool would fail here.
static_assert(std::is_same_v<frei0r::ParamBool, f0r_param_bool>);
static_assert(std::is_same_v<frei0r::ParamDouble, f0r_param_double>);
static_assert(std::is_same_v<frei0r::ParamString, f0r_param_string>);
static_assert(std::is_same_v<frei0r::Instance, f0r_instance_t>);
static_assert(std::is_same_v<frei0r::Param, f0r_param_t>);

// Function types, with the structures swapped for the header's own.
static_assert(std::is_same_v<frei0r::InitFn, decltype(&f0r_init)>);
// decltype does not evaluate its operand, so the header's functions are neither called nor needed
// at link time.
static_assert(std::is_same_v<frei0r::DeinitFn, decltype(&f0r_deinit)>);
// PluginInfo and f0r_plugin_info_t are unrelated types to the compiler, so the two function types
// can't be compared directly. This line pins the header's signature and the next pins ours; with
// the layout checks above they amount to one agreement.
static_assert(std::is_same_v<void (*)(f0r_plugin_info_t*), decltype(&f0r_get_plugin_info)>);
static_assert(std::is_same_v<frei0r::GetPluginInfoFn, void (*)(frei0r::PluginInfo*)>);
static_assert(std::is_same_v<void (*)(f0r_param_info_t*, int), decltype(&f0r_get_param_info)>);
static_assert(std::is_same_v<frei0r::GetParamInfoFn, void (*)(frei0r::ParamInfo*, int)>);
// From here on the signatures name no structure of either side, so a direct comparison works
// again.
static_assert(std::is_same_v<frei0r::ConstructFn, decltype(&f0r_construct)>);
static_assert(std::is_same_v<frei0r::DestructFn, decltype(&f0r_destruct)>);
static_assert(std::is_same_v<frei0r::SetParamValueFn, decltype(&f0r_set_param_value)>);
static_assert(std::is_same_v<frei0r::GetParamValueFn, decltype(&f0r_get_param_value)>);
static_assert(std::is_same_v<frei0r::UpdateFn, decltype(&f0r_update)>);
static_assert(std::is_same_v<frei0r::Update2Fn, decltype(&f0r_update2)>);

// The built filter read through the header's own types, as a C host reads it.
TEST(Frei0rHeader, TheBuiltFilterReadsThroughTheSystemsTypes) {
    frei0rtest::Frei0rLibrary lib;
    // ASSERT leaves the test at once, so no entry point is called after a failed load.
    ASSERT_TRUE(lib.load()) << lib.error();
    ASSERT_EQ(lib.init(), 1);
    // Zeroed first, so a field the filter leaves unwritten shows up as null or 0 in the checks
    // below.
    f0r_plugin_info_t info{};
    // The cast swaps only the structure type in the signature, and relies on the size and offset
    // checks above.
    reinterpret_cast<void (*)(f0r_plugin_info_t*)>(lib.getPluginInfo)(&info);
    EXPECT_STREQ(info.name, "Tarvix Rezodi");
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    f0r_param_info_t param{};
    // Indices start at 0 and a colour counts as one parameter, so a parameter added or removed
    // before this one shifts the 14.
    reinterpret_cast<void (*)(f0r_param_info_t*, int)>(lib.getParamInfo)(&param, 14);
    EXPECT_STREQ(param.name, "Color Top");
    EXPECT_EQ(param.type, F0R_PARAM_COLOR);
    // Pairs with the init above, and comes after the last look at the strings the library handed
    // out.
    lib.deinit();
}

}  // namespace
