// Prints the clock, busy-waits the ticks given, prints the clock again; and
// the time of day, in microseconds, read just before each reading of the
// clock and just after it, so a test can check each reading against the
// time of day that decided it; and how long the probe waited for a
// processor during its wait (the kernel's run delay, in nanoseconds).
#include <cstdio>
#include <cstdlib>

#include <sys/time.h>

#include "koraxx.h"

static long long runDelay()
{
    unsigned long long run = 0, delay = 0;
    if (FILE *f = fopen("/proc/thread-self/schedstat", "r")) {
        if (fscanf(f, "%llu %llu", &run, &delay) != 2)
            delay = 0;
        fclose(f);
    }
    return (long long)delay;
}

static long long microsNow()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec * 1000000LL + tv.tv_usec;
}

int main(int argc, char **argv)
{
    int ticks = argc > 1 ? atoi(argv[1]) : 0;
    long long t0 = microsNow();
    int before = Ctime();
    long long d0 = runDelay();
    long long t1 = microsNow();
    waitx(ticks);
    long long t2 = microsNow();
    long long d1 = runDelay();
    int after = Ctime();
    long long t3 = microsNow();
    printf("%d %d %lld %lld %lld %lld %lld\n", before, after, t0, t1, t2, t3, d1 - d0);
    return 0;
}
