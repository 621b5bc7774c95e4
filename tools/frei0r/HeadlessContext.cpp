/*
 * Forwards to the platform's context class; WGL takes the error string directly, while EGL's
 * message is fetched after a failure.
 */
#include "tools/frei0r/HeadlessContext.h"

namespace frei0r {

#ifdef _WIN32

bool HeadlessContext::create(std::string& error) { return wgl_.create(error); }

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
