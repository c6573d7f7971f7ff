// The hundredths clock and the waits, on the real clock and across its wrap.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>
#include <sys/time.h>

#include "koraxx.h"

using Clock = std::chrono::steady_clock;

static double seconds(void (*wait)(int), int n)
{
    auto t0 = Clock::now();
    wait(n);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

TEST(Clock, CtimeCountsHundredthsOfTheSecondsModulo4096)
{
    for (int i = 0; i < 50; i++) {
        timeval tv;
        gettimeofday(&tv, nullptr);
        int want = (int)(tv.tv_sec & 4095) * 100 + (int)(tv.tv_usec / 10000);
        int got = Ctime();
        EXPECT_TRUE(got == want || got == (want + 1) % 409600) << got << " vs " << want;
        EXPECT_GE(got, 0);
        EXPECT_LT(got, 409600);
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
// the time of day reach a multiple of 4096.
TEST(Clock, AWaitAcrossTheWrapEndsOnTime)
{
    const char *probe = getenv("CLOCK_PROBE");
    ASSERT_NE(probe, nullptr);
    if (system("command -v faketime >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "faketime is not installed";
    time_t wrap = (time(nullptr) / 4096 + 1) * 4096;
    time_t start = wrap - 1;
    char when[64];
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", gmtime(&start));
    // faketime preloads its library; a sanitizer build of the probe must accept that.
    std::string cmd = std::string("ASAN_OPTIONS=verify_asan_link_order=0 TZ=UTC faketime '") + when + "' " + probe + " 50";
    auto t0 = Clock::now();
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    int before = -1, after = -1;
    ASSERT_EQ(fscanf(p, "%d %d", &before, &after), 2);
    pclose(p);
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_GE(before, 409500) << "the probe starts in the last second before the wrap";
    EXPECT_LT(after, 200) << "and ends after it";
    EXPECT_GE(after - before + 409600, 200);
    EXPECT_LT(s, 3.5) << "a 2-second wait must not hang at the wrap";
}
