// The hundredths clock and the waits, on the real clock and across its wrap.
//
// Every bound here is taken on the clock that decided it: Ctime against the
// time of day it was read from, and a wait's length less the time the
// waiting thread spent ready to run but given no processor (the kernel's
// run delay, timing.h), which a busy machine adds to any wait and which is
// no fault of the wait.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>
#include <sys/time.h>

#include "koraxx.h"
#include "timing.h"

using Clock = std::chrono::steady_clock;

constexpr int kClockWrap = 409600;   // hundredths in 4096 s
// What a wait may take beyond its length on a processor of its own: the
// reads of the clock around it and the poll that sees its end. A thousand
// times the cost of one poll, and a tenth of the hundredths the clock counts.
constexpr double kWaitSlack = 0.001;
// A sleeping wait ends when a kernel timer fires, and how late it fires on a
// busy machine (timer slack, the host's own scheduling of this one) is no
// time the thread spent waiting for a processor, so no reading of ours sees
// it: there the upper bound only catches a sleep of the wrong length or unit.
constexpr double kSleepSlack = 0.05;

// How long a call took on the real clock, and how much of that its thread
// waited for a processor.
struct Timed {
    double seconds = 0, delayed = 0;
    double onProcessor() const { return seconds - delayed; }
};

template <class F> static Timed timed(F call)
{
    double d0 = runDelay();
    auto t0 = Clock::now();
    call();
    Timed t;
    t.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    t.delayed = runDelay() - d0;
    return t;
}

// Hundredths from `from` to `reading`, forwards around the clock's wrap.
static int hundredthsAfter(int from, int reading)
{
    return ((reading - from) % kClockWrap + kClockWrap) % kClockWrap;
}

// Ctime's reading for a time of day in microseconds.
static int hundredthsOf(long long micros)
{
    return (int)((micros / 1000000) & 4095) * 100 + (int)(micros % 1000000 / 10000);
}

// What the probe printed: the clock before and after its wait, the time of
// day just before and just after each of the two readings, and the run
// delay of its wait.
struct Probe {
    bool ran = false;
    int before = -1, after = -1;
    long long t0 = 0, t1 = 0, t2 = 0, t3 = 0;   // microseconds of the faked time of day
    long long delayed = 0;                       // nanoseconds the wait waited for a processor
    double seconds = 0;                           // how long the test waited for it, real clock
};

// Runs the probe under faketime, its time of day starting at the whole
// second `start` when the faked clock is set up in it, waiting `ticks`.
static Probe probeAt(time_t start, int ticks)
{
    Probe r;
    const char *probe = getenv("CLOCK_PROBE");
    if (!probe)
        return r;
    char when[64];
    strftime(when, sizeof when, "@%Y-%m-%d %H:%M:%S", gmtime(&start));
    // faketime's own format with "@": the faked clock starts at that second
    // and runs from there. A date given to faketime without -f becomes a
    // whole number of seconds added to the real time, which keeps the real
    // time's fraction of a second. A probe that hangs is ended by timeout.
    // faketime preloads its library; a sanitizer build of the probe must accept that.
    std::string cmd = std::string("ASAN_OPTIONS=verify_asan_link_order=0 TZ=UTC timeout 30 faketime -f '") + when +
                      "' " + probe + " " + std::to_string(ticks);
    auto t0 = Clock::now();
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return r;
    r.ran = fscanf(p, "%d %d %lld %lld %lld %lld %lld", &r.before, &r.after, &r.t0, &r.t1, &r.t2, &r.t3,
                   &r.delayed) == 7;
    r.ran = pclose(p) == 0 && r.ran;
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return r;
}

static bool haveFaketime()
{
    return system("command -v faketime >/dev/null 2>&1") == 0;
}

TEST(Clock, CtimeCountsHundredthsOfTheSecondsModulo4096)
{
    if (!haveFaketime())
        GTEST_SKIP() << "faketime is not installed";
    time_t wrap = (time(nullptr) / 4096 + 1) * 4096;
    struct Case {
        time_t start;
        int from;   // the clock's reading at the start
    } cases[] = {
        {wrap, 0},
        {wrap + 1, 100},
        {wrap + 1000, 100000},
        {wrap + 4095, 409500},
        {wrap + 4096, 0},
        {wrap - 4096 * 1000 + 7, 700},
    };
    for (const Case &c : cases) {
        Probe r = probeAt(c.start, 0);
        ASSERT_TRUE(r.ran) << "the probe did not run";
        SCOPED_TRACE(testing::Message() << "started " << c.start - wrap << " s after a wrap, read " << r.before
                                        << " at " << r.t0 << " us, " << r.seconds << " s after the test ran it");
        EXPECT_LT(r.before, kClockWrap);
        // The reading is the time of day's at some instant between the two
        // readings of it around the call.
        EXPECT_LE(hundredthsAfter(hundredthsOf(r.t0), r.before), hundredthsAfter(hundredthsOf(r.t0), hundredthsOf(r.t1)));
        // The faked clock started at the second asked for, at most as long
        // before the reading as the probe took to run.
        EXPECT_GE(r.t0, c.start * 1000000LL);
        EXPECT_LE(r.t0 - c.start * 1000000LL, (long long)(r.seconds * 1e6));
        EXPECT_LE(hundredthsAfter(c.from, r.before), (int)(r.seconds * 100) + 1);
    }
}

TEST(Clock, RequestsOutsideTheRangeReturnAtOnce)
{
    // At once: well within the hundredth a wait of one tick would begin with.
    constexpr double kAtOnce = 0.005;
    struct Case {
        void (*wait)(int);
        int n;
    } cases[] = {{waitx, 0}, {waitx, -1}, {waitx, 126}, {espera, 1000}, {waits, 6}, {waits, -1},
                 {waitm, 0}, {waitm, -5}};
    for (const Case &c : cases) {
        Timed t = timed([&] { c.wait(c.n); });
        EXPECT_LT(t.onProcessor(), kAtOnce) << c.n << ": " << t.seconds << " s, " << t.delayed << " s of it waiting for a processor";
    }
}

TEST(Clock, WaitsLastTheirTicks)
{
    // A wait of n ticks ends when the clock has counted 4n hundredths since
    // it started: between 4n - 1 and 4n hundredths later, since it starts
    // somewhere within a hundredth; waitm sleeps its microseconds.
    struct Case {
        void (*wait)(int);
        int n;
        double want;
        double shortest;
        double slack;
    } cases[] = {{waitx, 5, 0.20, 0.19, kWaitSlack},
                 {espera, 10, 0.40, 0.39, kWaitSlack},
                 {waits, 1, 1.00, 0.99, kWaitSlack},
                 {waitm, 150000, 0.15, 0.15, kSleepSlack}};
    for (const Case &c : cases) {
        Timed t = timed([&] { c.wait(c.n); });
        EXPECT_GE(t.seconds, c.shortest) << c.n;
        EXPECT_LE(t.onProcessor(), c.want + c.slack)
            << c.n << ": " << t.seconds << " s, " << t.delayed << " s of it waiting for a processor";
    }
}

// The probe runs under faketime, started one second before the seconds of
// the time of day reach a multiple of 4096, and waits 50 ticks across the wrap.
TEST(Clock, AWaitAcrossTheWrapEndsOnTime)
{
    ASSERT_NE(getenv("CLOCK_PROBE"), nullptr);
    if (!haveFaketime())
        GTEST_SKIP() << "faketime is not installed";
    time_t wrap = (time(nullptr) / 4096 + 1) * 4096;
    Probe r = probeAt(wrap - 1, 50);
    ASSERT_TRUE(r.ran) << "the probe ran and its wait ended within 30 s";
    SCOPED_TRACE(testing::Message() << "read " << r.before << " then " << r.after << ", " << r.seconds << " s");
    ASSERT_GE(r.before, kClockWrap - 100) << "the probe starts in the last second before the wrap";
    EXPECT_LT(r.after, r.before) << "and ends after it";
    // 50 ticks are 200 hundredths on the probe's own clock, counted from a
    // reading of the clock no earlier than `before`; the reading after the
    // wait is no earlier than the wait's end.
    EXPECT_GE(hundredthsAfter(r.before, r.after), 200);
    // The wait lasted 2 s on the time of day that decided it (the faked
    // one), or up to a hundredth less, besides the time it waited for a processor.
    double waited = (r.t2 - r.t1) / 1e6;
    EXPECT_GE(waited, 1.99);
    EXPECT_LE(waited - r.delayed / 1e9, 2.00 + kWaitSlack) << r.delayed / 1e9 << " s waiting for a processor";
}
