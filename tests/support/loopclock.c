/* The game's own clock, read from inside it: preloaded, it notes (in
 * LOOPCLOCK_FILE, as CLOCK_MONOTONIC seconds) when the program started, when
 * it first tried /dev/dsp (the start of its sound set-up, which the display
 * follows), when it opened its display, and every stretch longer than LOOPCLOCK_GAP_MS
 * (default 20) between two readings of the time of day by the main thread,
 * which the play loop reads once an iteration and every busy wait reads
 * without pause: such a stretch is the game standing still. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static double last;          /* the main thread's last reading, 0 before the first */
static double gapSeconds = 0.02;

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* One line appended to the file, whole, by one write. */
static void note(const char *what, double a, double b)
{
    const char *path = getenv("LOOPCLOCK_FILE");
    if (!path)
        return;
    char line[96];
    int n = snprintf(line, sizeof line, "%s %.6f %.6f\n", what, a, b);
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t put = write(fd, line, (size_t)n);
    (void)put;
    close(fd);
}

__attribute__((constructor)) static void started(void)
{
    const char *gap = getenv("LOOPCLOCK_GAP_MS");
    if (gap)
        gapSeconds = atof(gap) / 1000;
    double t = now();
    note("start", t, t);
}

int gettimeofday(struct timeval *tv, void *tz)
{
    static int (*real)(struct timeval *, void *);
    if (!real)
        real = (int (*)(struct timeval *, void *))dlsym(RTLD_NEXT, "gettimeofday");
    if (gettid() == getpid()) {
        double t = now();
        if (last > 0 && t - last > gapSeconds)
            note("gap", last, t);
        last = t;
    }
    return real(tv, tz);
}

void *XOpenDisplay(const char *name)
{
    static void *(*real)(const char *);
    if (!real)
        real = (void *(*)(const char *))dlsym(RTLD_NEXT, "XOpenDisplay");
    double t = now();
    note("display", t, t);
    return real(name);
}

static void sawPath(const char *path)
{
    static int seen;
    if (!seen && path && strcmp(path, "/dev/dsp") == 0) {
        seen = 1;
        double t = now();
        note("dsp", t, t);
    }
}

// open and open64 alike: note the path, then the C library's own call.
static int opened(const char *name, const char *path, int flags, va_list ap)
{
    int (*real)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, name);
    int mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, int) : 0;
    sawPath(path);
    return real(path, flags, mode);
}

int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    int fd = opened("open", path, flags, ap);
    va_end(ap);
    return fd;
}

int open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    int fd = opened("open64", path, flags, ap);
    va_end(ap);
    return fd;
}
