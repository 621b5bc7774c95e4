// What a test needs from the system beyond the build: programs and libraries
// such as ffmpeg, ImageMagick or heif-enc, which CI installs (the Makefile's
// dependency lists) and a developer's machine may lack.
#pragma once

#include <gtest/gtest.h>

namespace testsupport {

// Whether this run is continuous integration: CI set to anything but "",
// "0" or "false" (CI systems set CI=true).
bool onCi();

}  // namespace testsupport

// For a test that needs `what` from the system: when `available` is false the
// test skips, naming it, on a developer's machine, and fails under CI, where a
// skip would hide that the test never ran.
#define REZODI_REQUIRE_INSTALLED(available, what)                                                    \
    do {                                                                                             \
        if (!(available)) {                                                                          \
            if (::testsupport::onCi()) GTEST_FAIL() << what << " is not installed, and CI needs it"; \
            GTEST_SKIP() << what << " is not installed";                                             \
        }                                                                                            \
    } while (0)
