// Internal entry points of the request dispatch, for the exported functions
// and for tests that link the dispatch directly.
#pragma once

#include "host/FFGL.h"

namespace ffgl {

FFMixed dispatch(uint32_t code, FFMixed input, void* instance);
void setLogCallback(LogFn callback);
LogFn storedLogCallback();

// The process-wide GL entry-point load that instantiation runs once.
using GlLoader = int (*)();
void setGlLoaderForTesting(GlLoader loader);  // null restores the real loader
void resetGlLoadFlagsForTesting();

}  // namespace ffgl
