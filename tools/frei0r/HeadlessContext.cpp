#include "tools/frei0r/HeadlessContext.h"

#ifdef _WIN32
#include "tools/hostkit/GlEntryPoints.h"

#include <mutex>
#endif

namespace frei0r {

#ifdef _WIN32

bool HeadlessContext::create(std::string& error) {
    if (!wgl_.create(error)) return false;
    // hostkit's GL table serves the whole process: the first context fills it
    // (one driver answers every context of a process alike).
    static std::once_flag once;
    static bool loaded = false;
    static const char* missing = nullptr;
    std::call_once(once, [] { loaded = hostkit::loadGl(&hostkit::WglContext::glProcAddress, missing); });
    if (loaded) return true;
    error = std::string("this OpenGL has no ") + (missing ? missing : "entry points");
    wgl_.destroy();
    return false;
}

void HeadlessContext::destroy() { wgl_.destroy(); }

#else

bool HeadlessContext::create(std::string& error) {
    if (egl_.create()) return true;
    error = egl_.error();
    return false;
}

void HeadlessContext::destroy() { egl_.destroy(); }

#endif

}  // namespace frei0r
