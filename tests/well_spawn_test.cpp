// The tiles of a spawn: the generator reseeded from the clock at every spawn,
// and the share of each of the six tiles over many spawns.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include <sys/time.h>

#include <gtest/gtest.h>

#include "deziv1.h"
#include "well_fixture.h"

using namespace deziv1;

// The time of day as this process sees it. While a reading is fixed, the
// library's hundredths clock returns exactly that reading, so each spawn
// takes the seed the test chooses; otherwise the real time passes through.
static std::atomic<long> fixedReading{-1};
constexpr long kSomeDay = 4096L * 420000; // a multiple of the clock's 4096 s period

extern "C" int gettimeofday(struct timeval *__restrict tv, void *__restrict) noexcept
{
    long h = fixedReading;
    if (h < 0) {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        tv->tv_sec = now.tv_sec;
        tv->tv_usec = now.tv_nsec / 1000;
    } else {
        tv->tv_sec = kSomeDay + h / 100;
        tv->tv_usec = (h % 100) * 10000 + 5000;
    }
    return 0;
}

// Spawns with the clock showing `reading`, then lets time run again.
static void spawnAt(long reading)
{
    fixedReading = reading;
    npieza();
    fixedReading = -1;
}

// The tile each low byte of rand() stands for.
struct Band {
    int from, to, tile;
};
constexpr Band kBands[] = {
    {0, 42, 1}, {43, 85, 2}, {86, 128, 3}, {129, 171, 4}, {172, 214, 5}, {215, 255, 6},
};

static int tileOf(int lowByte)
{
    for (const Band &b : kBands)
        if (lowByte >= b.from && lowByte <= b.to)
            return b.tile;
    return 0;
}

TEST(Spawn, ReseedsFromTheClockSoTheSameReadingGivesTheSamePiece)
{
    openWell();
    inicializar();
    spawnAt(123456);
    int first[3] = {zpi, zpi1, zpi2};
    for (int i = 0; i < 7; i++)
        (void)rand();
    spawnAt(123456);
    EXPECT_EQ(pi, first[0]);
    EXPECT_EQ(zpi, first[0]);
    EXPECT_EQ(zpi1, first[1]);
    EXPECT_EQ(zpi2, first[2]);
    EXPECT_EQ(previewShown(), (std::vector<int>{zpi, zpi1, zpi2}));
}

TEST(Spawn, DrawsMiddleBottomTopFromTheLowByteOfTheGeneratorSeededWithTheClock)
{
    openWell();
    int mismatches = 0;
    for (long reading = 0; reading < 409600; reading += 271) {
        spawnAt(reading);
        srandom((unsigned)reading);
        int middle = tileOf(rand() & 255), bottom = tileOf(rand() & 255), top = tileOf(rand() & 255);
        if ((zpi != middle || zpi1 != bottom || zpi2 != top) && mismatches++ < 5)
            ADD_FAILURE() << "reading " << reading << ": " << zpi << zpi1 << zpi2 << ", not " << middle
                          << bottom << top;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(Spawn, TilesOneToFiveComeUp43TimesIn256AndTileSix41Times)
{
    openWell();
    constexpr long kSpawns = 51200;
    constexpr long kStep = 409600 / kSpawns; // distinct readings over the whole clock
    long count[8] = {};
    long alike = 0;
    for (long k = 0; k < kSpawns; k++) {
        spawnAt(k * kStep + 3);
        for (int tile : {zpi, zpi1, zpi2})
            count[tile >= 1 && tile <= 6 ? tile : 0]++;
        alike += zpi == zpi1 && zpi1 == zpi2;
    }
    EXPECT_EQ(count[0], 0) << "tiles outside 1..6";

    // Five standard deviations of the binomial count: a sound generator
    // leaves them with odds below one in a million, while a six-way even
    // split (1/6 for tile 6) lies further out than that.
    const double draws = 3.0 * kSpawns;
    for (int tile = 1; tile <= 6; tile++) {
        double p = (tile < 6 ? 43 : 41) / 256.0;
        double bound = 5 * std::sqrt(draws * p * (1 - p));
        EXPECT_NEAR(count[tile], draws * p, bound) << "tile " << tile;
    }
    // The three tiles are drawn independently: three alike as often as that predicts.
    double pAlike = 0;
    for (int tile = 1; tile <= 6; tile++)
        pAlike += std::pow((tile < 6 ? 43 : 41) / 256.0, 3);
    EXPECT_NEAR(alike, kSpawns * pAlike, 5 * std::sqrt(kSpawns * pAlike * (1 - pAlike)));
}
