/*
 * Prefers the affinity mask's count, then the library's, whose 0 for an unknown number is raised
 * to 1.
 */
#include "cores.h"

#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

unsigned UsableCores()
{
#if defined(__linux__)
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? cores : 1;
}
