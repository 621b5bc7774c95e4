// The frei0r entry points of tarvix_rezodi.so / tarvix_rezodi.dll: a filter
// (one input, one output, RGBA8888) with the effect's 30 FFGL parameters as
// 22 frei0r parameters in the FFGL order (see Parameters.h). Nothing thrown
// inside leaves these functions, and any argument a host passes is checked:
// a null or unknown instance, a null frame or value and an unknown parameter
// index are ignored.
//
// Time. The frame a host stamps t is drawn at effect time t seconds: what the
// FFGL plug-in draws at effect time t, where every frame of a clip is drawn
// on its own (the effect keeps nothing from frame to frame but the time). t
// is the host's time in seconds, or its time divided by 1000 when ffmpeg's
// filter calls (it passes milliseconds). A frame without a time (ffmpeg
// loses it for most frame sizes) is drawn one frame step after the previous
// one, 1/25 s unless TARVIX_FIXED_DT or earlier frames say otherwise (see
// HostTime.h). A host's frame n at f frames per second, stamped n / f, is
// thus what rezodi-render (with --fps f) writes as its frame n, which it
// draws at n / f; the host's frame 0, stamped 0, has no counterpart there.
// Times need not grow: a seek back draws the earlier time again, and two
// instances that each get every other frame draw each frame at its own time.
#include "host/PlugMain.h"
#include "tools/frei0r/Effect.h"
#include "tools/frei0r/Filter.h"
#include "tools/frei0r/Frei0r.h"
#include "tools/frei0r/HostTime.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

using namespace frei0r;

namespace {

// The effect's code is linked in: its dispatch is the plugMain we call.
// Made on first use and destroyed at unload, before the effect's own
// records, which exist from load on.
Effect& effect() {
    static Effect linked(&ffgl::dispatch);
    return linked;
}

// Instances we handed out and have not destroyed; anything else a host
// passes as an instance is refused instead of followed.
std::mutex instancesMutex;
std::vector<Filter*> liveFilters;

bool isLive(const Filter* filter) {
    const std::lock_guard<std::mutex> lock(instancesMutex);
    return filter && std::find(liveFilters.begin(), liveFilters.end(), filter) != liveFilters.end();
}

Filter* filterOf(Instance instance) {
    auto* filter = static_cast<Filter*>(instance);
    return isLive(filter) ? filter : nullptr;
}

template <class F>
void guarded(F&& body) {
    try {
        body();
    } catch (...) {
    }
}

void update(Instance instance, double time, const uint32_t* input, uint32_t* output, const void* caller) {
    guarded([&] {
        Filter* filter = filterOf(instance);
        if (!filter || !input || !output) return;
        filter->update(time, secondsPerTimeUnit(libraryOf(caller)), input, output);
    });
}

}  // namespace

F0R_EXPORT int f0r_init() {
    int result = 0;
    guarded([&] {
        effect().init();
        result = effect().parameters().parameters().empty() ? 0 : 1;
    });
    return result;
}

F0R_EXPORT void f0r_deinit() {
    guarded([] { effect().deinit(); });
}

F0R_EXPORT void f0r_get_plugin_info(PluginInfo* info) {
    guarded([&] {
        if (!info) return;
        info->name = "Tarvix Rezodi";
        info->author = "Tarvix";
        info->pluginType = kPluginTypeFilter;
        info->colorModel = kColorModelRgba8888;
        info->frei0rVersion = kMajorVersion;
        info->majorVersion = 1;
        info->minorVersion = 0;
        info->numParams = static_cast<int>(effect().parameters().parameters().size());
        info->explanation =
            "Pixel-art, ASCII, waveform and halftone dithering with glitch, melt and 18 styles.";
    });
}

F0R_EXPORT void f0r_get_param_info(ParamInfo* info, int paramIndex) {
    guarded([&] {
        const Parameter* p = effect().parameters().find(paramIndex);
        if (!info || !p) return;
        info->name = p->name.c_str();
        info->type = p->type();
        info->explanation = p->explanation.c_str();
    });
}

F0R_EXPORT Instance f0r_construct(unsigned int width, unsigned int height) {
    Filter* filter = nullptr;
    guarded([&] {
        if (width == 0 || height == 0 || effect().parameters().parameters().empty()) return;
        effect().addInstance();
        try {
            filter = new Filter(effect(), width, height);
            const std::lock_guard<std::mutex> lock(instancesMutex);
            liveFilters.push_back(filter);
        } catch (...) {
            delete filter;
            filter = nullptr;
            effect().removeInstance();
        }
    });
    return filter;
}

F0R_EXPORT void f0r_destruct(Instance instance) {
    guarded([&] {
        auto* filter = static_cast<Filter*>(instance);
        {
            const std::lock_guard<std::mutex> lock(instancesMutex);
            const auto it = std::find(liveFilters.begin(), liveFilters.end(), filter);
            if (it == liveFilters.end()) return;
            liveFilters.erase(it);
        }
        delete filter;
        effect().removeInstance();
    });
}

F0R_EXPORT void f0r_set_param_value(Instance instance, Param param, int paramIndex) {
    guarded([&] {
        if (Filter* filter = filterOf(instance)) filter->setParam(paramIndex, param);
    });
}

F0R_EXPORT void f0r_get_param_value(Instance instance, Param param, int paramIndex) {
    guarded([&] {
        if (Filter* filter = filterOf(instance)) filter->getParam(paramIndex, param);
    });
}

F0R_EXPORT void f0r_update(Instance instance, double time, const uint32_t* inframe, uint32_t* outframe) {
    update(instance, time, inframe, outframe, __builtin_return_address(0));
}

// A filter has one input; hosts that prefer the newer entry point call this.
F0R_EXPORT void f0r_update2(Instance instance, double time, const uint32_t* inframe1, const uint32_t*,
                            const uint32_t*, uint32_t* outframe) {
    update(instance, time, inframe1, outframe, __builtin_return_address(0));
}
