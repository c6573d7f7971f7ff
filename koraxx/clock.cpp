// Hundredths clock over the time of day, busy waits in ticks that keep the
// window painted, a sleeping wait.
#include <sys/select.h>
#include <sys/time.h>
#include <time.h>

#include "events.h"
#include "koraxx.h"

constexpr int kClockPeriod = 409600;   // the clock wraps every 4096 s
constexpr int kHundredthsPerTick = 4;
constexpr unsigned kLongestWait = 500; // 125 ticks

int Ctime()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    return (int)(tv.tv_sec & 4095) * 100 + (int)(tv.tv_usec / 10000);
}

void waitx(int n)
{
    int start = Ctime();
    unsigned target = (unsigned)start + (unsigned)(n * kHundredthsPerTick);
    if (target - (unsigned)Ctime() > kLongestWait)
        return;
    // Count the time gone by modulo the clock's period rather than comparing
    // with the target: a wait that starts just before the wrap still ends.
    unsigned length = (unsigned)(n * kHundredthsPerTick);
    // Once a hundredth the window is repainted when it was uncovered and a
    // close request is noted; keys stay queued for whoever reads next.
    int answered = -1;
    for (;;) {
        int now = Ctime();
        int gone = (now - start + kClockPeriod) % kClockPeriod;
        if ((unsigned)gone >= length)
            return;
        if (windowOpen && now != answered) {
            answered = now;
            takeexposures();
        }
    }
}

void espera(int n)
{
    waitx(n);
}

void waits(int n)
{
    waitx(25 * n);
}

void waitm(int us)
{
    if (us <= 0)
        return;
    timeval tv;
    tv.tv_sec = us / 1000000;
    tv.tv_usec = us % 1000000;
    select(0, nullptr, nullptr, nullptr, &tv);
}

double monotonic()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}
