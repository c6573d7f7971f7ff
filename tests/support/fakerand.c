/* A scripted random generator for tests: a preload library (CMake target
 * `fakerand`) whose rand() and random() return the numbers listed in
 * FAKERAND_VALUES, in order, starting again from the first after the last.
 * The seeding calls pass on untouched: the script does not depend on them.
 *
 * FAKERAND_VALUES  non-negative decimal numbers, separated by spaces or
 *                  commas; unset, empty or without a number: rand() and
 *                  random() are the C library's own.
 *
 * It is put into the game binary the way the stand-in sound device is: the
 * target property PRELOAD is the value to append to the child's LD_PRELOAD
 * (tests pass it on as FAKERAND_PRELOAD). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>

enum { kMaxValues = 4096 };

static long values[kMaxValues];
static int count = -1; /* -1: the script is not read yet */
static int nextValue;

static void readScript(void)
{
    count = 0;
    const char *s = getenv("FAKERAND_VALUES");
    while (s && *s && count < kMaxValues) {
        if (*s >= '0' && *s <= '9') {
            char *end;
            values[count++] = strtol(s, &end, 10) & 0x7fffffff;
            s = end;
        } else {
            s++;
        }
    }
}

/* The next scripted number, or -1 when there is no script. */
static long scripted(void)
{
    if (count < 0)
        readScript();
    if (count == 0)
        return -1;
    long v = values[nextValue];
    nextValue = (nextValue + 1) % count;
    return v;
}

int rand(void)
{
    long v = scripted();
    if (v >= 0)
        return (int)v;
    int (*real)(void) = (int (*)(void))dlsym(RTLD_NEXT, "rand");
    return real ? real() : 0;
}

long random(void)
{
    long v = scripted();
    if (v >= 0)
        return v;
    long (*real)(void) = (long (*)(void))dlsym(RTLD_NEXT, "random");
    return real ? real() : 0;
}
