// A plug-in that a host can load and query, but that fails every
// instantiation: what a broken driver or a failed shader build looks like
// from the host's side.
#include "host/FFGL.h"

namespace {

ffgl::PluginInfo gInfo = {2, 1, {'R', 'F', 'S', 'E'}, "Refuser", ffgl::kPluginTypeEffect};

}  // namespace

FFGL_EXPORT ffgl::FFMixed plugMain(uint32_t code, ffgl::FFMixed, void*) {
    switch (code) {
        case ffgl::kGetInfo: return ffgl::mixedP(&gInfo);
        case ffgl::kInitialiseV2:
        case ffgl::kDeinitialise: return ffgl::mixedU(ffgl::kSuccess);
        case ffgl::kGetNumParameters: return ffgl::mixedU(0);
        default: return ffgl::mixedU(ffgl::kFail);
    }
}

FFGL_EXPORT void SetLogCallback(ffgl::LogFn) {}
