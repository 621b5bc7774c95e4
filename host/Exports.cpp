// The plug-in's two exports, in a file of their own: the FFGL library links
// this beside the dispatch, and a library that carries the dispatch without
// being an FFGL plug-in (the frei0r filter) simply leaves it out.
#include "host/FFGL.h"
#include "host/PlugMain.h"

FFGL_EXPORT ffgl::FFMixed plugMain(uint32_t code, ffgl::FFMixed input, void* instance) {
    return ffgl::dispatch(code, input, instance);
}

FFGL_EXPORT void SetLogCallback(ffgl::LogFn callback) { ffgl::setLogCallback(callback); }
