// Resident memory of this process, for the hosts' memory checks and figures.
#pragma once

#include <cstddef>

namespace hostkit {

// Resident set size in bytes (0 where /proc/self/statm cannot be read).
std::size_t residentBytes();

}  // namespace hostkit
