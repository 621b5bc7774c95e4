/*
 * Takes the second number in /proc/self/statm, the resident page count, and scales it to bytes by
 * the system's page size.
 */
#include "tools/hostkit/Resident.h"

#include <cstdio>

#include <unistd.h>

namespace hostkit {

std::size_t residentBytes() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    // Both numbers must parse, otherwise the result is 0, the same as for a file that cannot be
    // opened.
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace hostkit
