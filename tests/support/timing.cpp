// Run delays from /proc.
#include "timing.h"

#include <cstdio>
#include <string>

static double delayIn(const std::string &path)
{
    // The first two numbers are time run and time waited, in nanoseconds: a wait of 2500000000
    // gives 2.5. A file that cannot be read gives 0.
    unsigned long long run = 0, delay = 0;
    if (FILE *f = fopen(path.c_str(), "r")) {
        if (fscanf(f, "%llu %llu", &run, &delay) != 2)
            delay = 0;
        fclose(f);
    }
    return delay / 1e9;
}

double runDelay()
{
    return delayIn("/proc/thread-self/schedstat");
}

double runDelayOf(pid_t pid)
{
    return pid > 0 ? delayIn("/proc/" + std::to_string(pid) + "/schedstat") : 0;
}
