// Exactness guard for optimisations: renders a wide set of looks through the
// shipped library into a float framebuffer and records every output value, so
// that a later build can be compared bit for bit with an earlier one.
#pragma once

#include <string>

namespace bench {

// Writes the record into `outDir` (created if needed) or, with `refDir`,
// compares with the record there and prints every case that differs.
// `filters` narrows the cases as for the timings. Returns the process exit
// code: 0 written or identical, 1 differences or failure.
int pixelCheck(const std::string& pluginPath, const std::string& outDir, const std::string& refDir,
               const std::string& filters);

}  // namespace bench
