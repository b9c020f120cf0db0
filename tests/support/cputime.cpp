/*
 * Each figure comes from a fresh getrusage call for the whole process: its threads count, its
 * child processes do not.
 */
#include "support/cputime.h"

#include <sys/resource.h>

namespace {

double seconds(const timeval &t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

rusage usage()
{
    rusage used{};
    getrusage(RUSAGE_SELF, &used);
    return used;
}

} // namespace

double cpuSeconds()
{
    const rusage used = usage();
    return seconds(used.ru_utime) + seconds(used.ru_stime);
}

double kernelSeconds()
{
    return seconds(usage().ru_stime);
}
