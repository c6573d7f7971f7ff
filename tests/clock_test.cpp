// The hundredths clock and the waits, on the real clock and across its wrap.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <sys/time.h>

#include "koraxx.h"

using Clock = std::chrono::steady_clock;

constexpr int kClockWrap = 409600;   // hundredths in 4096 s

static double seconds(void (*wait)(int), int n)
{
    auto t0 = Clock::now();
    wait(n);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Runs the probe under faketime, its clock starting at `start` (seconds of
// the time of day), waiting `ticks`; returns the two readings it prints, or
// {-1, -1}.
static std::pair<int, int> probeAt(time_t start, int ticks)
{
    const char *probe = getenv("CLOCK_PROBE");
    if (!probe)
        return {-1, -1};
    char when[64];
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", gmtime(&start));
    // faketime preloads its library; a sanitizer build of the probe must accept that.
    std::string cmd = std::string("ASAN_OPTIONS=verify_asan_link_order=0 TZ=UTC faketime '") + when + "' " +
                      probe + " " + std::to_string(ticks);
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return {-1, -1};
    int before = -1, after = -1;
    if (fscanf(p, "%d %d", &before, &after) != 2)
        before = after = -1;
    pclose(p);
    return {before, after};
}

static bool haveFaketime()
{
    return system("command -v faketime >/dev/null 2>&1") == 0;
}

// Hundredths from `from` to `reading`, forwards around the clock's wrap.
static int hundredthsAfter(int from, int reading)
{
    return ((reading - from) % kClockWrap + kClockWrap) % kClockWrap;
}

TEST(Clock, CtimeCountsHundredthsOfTheSecondsModulo4096)
{
    if (!haveFaketime())
        GTEST_SKIP() << "faketime is not installed";
    time_t wrap = (time(nullptr) / 4096 + 1) * 4096;
    // Started on a whole second, the probe reads within that second, or as
    // much later as a busy machine took to start it.
    struct Case {
        time_t start;
        int from;   // the readings of that second: from .. from + 99
    } cases[] = {
        {wrap, 0},
        {wrap + 1, 100},
        {wrap + 1000, 100000},
        {wrap + 4095, 409500},
        {wrap + 4096, 0},
        {wrap - 4096 * 1000 + 7, 700},
    };
    for (const Case &c : cases) {
        auto t0 = Clock::now();
        int reading = probeAt(c.start, 0).first;
        int late = (int)(std::chrono::duration<double>(Clock::now() - t0).count() * 100);
        ASSERT_GE(reading, 0) << "the probe did not run";
        EXPECT_LT(reading, kClockWrap);
        EXPECT_LE(hundredthsAfter(c.from, reading), 99 + late)
            << "started " << c.start - wrap << " s after a wrap, read " << reading << " after " << late
            << " hundredths";
    }
}

TEST(Clock, RequestsOutsideTheRangeReturnAtOnce)
{
    struct Case {
        void (*wait)(int);
        int n;
    } cases[] = {{waitx, 0}, {waitx, -1}, {waitx, 126}, {espera, 1000}, {waits, 6}, {waits, -1}};
    for (const Case &c : cases)
        EXPECT_LT(seconds(c.wait, c.n), 0.02) << c.n;
    auto t0 = Clock::now();
    waitm(0);
    waitm(-5);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 0.01);
}

TEST(Clock, WaitsLastTheirTicks)
{
    // A wait of n ticks lasts between 4n - 1 and 4n hundredths.
    struct Case {
        void (*wait)(int);
        int n;
        double want;
    } cases[] = {{waitx, 5, 0.20}, {espera, 10, 0.40}, {waits, 1, 1.00}};
    for (const Case &c : cases) {
        double s = seconds(c.wait, c.n);
        EXPECT_GE(s, c.want - 0.011) << c.n;
        EXPECT_LT(s, c.want + 0.05) << c.n;
    }
    auto t0 = Clock::now();
    waitm(150000);
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_GE(s, 0.15);
    EXPECT_LT(s, 0.20);
}

// The probe runs under faketime, started one second before the seconds of
// the time of day reach a multiple of 4096. A busy machine can start it so
// late that its first reading already lies past the wrap; it is run again
// then, since that run tells nothing of the wrap.
TEST(Clock, AWaitAcrossTheWrapEndsOnTime)
{
    ASSERT_NE(getenv("CLOCK_PROBE"), nullptr);
    if (!haveFaketime())
        GTEST_SKIP() << "faketime is not installed";
    std::pair<int, int> r{-1, -1};
    double s = 0;
    for (int attempt = 0; attempt < 5 && r.first < kClockWrap - 100; attempt++) {
        time_t wrap = (time(nullptr) / 4096 + 1) * 4096;
        auto t0 = Clock::now();
        r = probeAt(wrap - 1, 50);
        s = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    ASSERT_GE(r.first, kClockWrap - 100) << "the probe starts in the last second before the wrap";
    EXPECT_LT(r.second, r.first) << "and ends after it";
    // 50 ticks are 199 or 200 hundredths on the probe's own clock.
    EXPECT_GE(hundredthsAfter(r.first, r.second), 199);
    EXPECT_LE(hundredthsAfter(r.first, r.second), 210);
    EXPECT_LT(s, 3.5) << "a 2-second wait must not hang at the wrap";
}
