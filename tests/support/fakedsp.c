/* The stand-in OSS device for tests: a preload library that answers /dev/dsp
 * and records what reaches it (see fakedsp.h for its settings and its log). */
#undef _FORTIFY_SOURCE /* the fortified open() is an inline wrapper we could not define */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <linux/soundcard.h>

#include "fakedsp.h"

enum { kMaxOpen = 8, kLineBytes = 160 };

/* The four set-up requests the device knows, with the FAKEDSP_FAIL step name. */
struct Setting {
    unsigned long request;
    const char *name; /* in the log */
    const char *step; /* in FAKEDSP_FAIL */
    int hex;          /* the value is logged in hexadecimal */
};
static const struct Setting kSettings[] = {
    /* request                name           step           hex */
    {SNDCTL_DSP_SETFMT,      "SETFMT",      "setfmt",      0},
    {SNDCTL_DSP_STEREO,      "STEREO",      "stereo",      0},
    {SNDCTL_DSP_SPEED,       "SPEED",       "speed",       0},
    {SNDCTL_DSP_SETFRAGMENT, "SETFRAGMENT", "setfragment", 1},
};
enum { kSettingCount = sizeof kSettings / sizeof kSettings[0] };

/* Marker that tests look up to know they run on the stand-in. */
int fakedsp_loaded = 1;

int __open_2(const char *path, int flags);
int __open64_2(const char *path, int flags);

/* Descriptors standing for the device, stored plus one so 0 marks a free slot. */
static int devices[kMaxOpen];

/* ---- helpers --------------------------------------------------------- */

static void *next(const char *name)
{
    return dlsym(RTLD_NEXT, name);
}

static const char *setting(const char *name)
{
    const char *value = getenv(name);
    return value && *value ? value : NULL;
}

/* Appends bytes to the file named by an environment variable. Raw system
 * calls, so that nothing here comes back through our own open and write. */
static void append(const char *var, const void *bytes, size_t n)
{
    const char *path = setting(var);
    if (!path)
        return;
    int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const char *p = bytes;
    while (n > 0) {
        long put = syscall(SYS_write, fd, p, n);
        if (put <= 0)
            break;
        p += put;
        n -= (size_t)put;
    }
    syscall(SYS_close, fd);
}

static void record(const char *format, ...)
{
    char line[kLineBytes];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(line, sizeof line - 1, format, ap);
    va_end(ap);
    if (n < 0)
        return;
    if (n > (int)sizeof line - 2)
        n = (int)sizeof line - 2;
    line[n++] = '\n';
    append("FAKEDSP_LOG", line, (size_t)n);
}

/* The errno a step should fail with, or 0 when it should succeed. */
static int failure(const char *step, int fallback)
{
    const char *which = setting("FAKEDSP_FAIL");
    if (!which || strcmp(which, step) != 0)
        return 0;
    const char *code = setting("FAKEDSP_ERRNO");
    return code ? atoi(code) : fallback;
}

static int isDevice(int fd)
{
    for (int i = 0; i < kMaxOpen; i++)
        if (devices[i] == fd + 1)
            return 1;
    return 0;
}

static void forget(int fd)
{
    for (int i = 0; i < kMaxOpen; i++)
        if (devices[i] == fd + 1)
            devices[i] = 0;
}

static int isDevicePath(const char *path)
{
    return path && strcmp(path, FAKEDSP_PATH) == 0;
}

static int needsMode(int flags)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
}

static void describeFlags(int flags, char *out, size_t size)
{
    static const char *const kAccess[] = {"O_RDONLY", "O_WRONLY", "O_RDWR", "O_ACCMODE"};
    int rest = flags & ~(O_ACCMODE | O_NONBLOCK);
    int n =
        snprintf(out, size, "%s%s", kAccess[flags & O_ACCMODE], (flags & O_NONBLOCK) ? "|O_NONBLOCK" : "");
    if (rest && n >= 0 && (size_t)n < size)
        snprintf(out + n, size - (size_t)n, "|0x%x", (unsigned)rest);
}

static int openDevice(int flags)
{
    char how[64];
    describeFlags(flags, how, sizeof how);
    int err = failure("open", ENOENT);
    if (err) {
        record("open %s failed", how);
        errno = err;
        return -1;
    }
    int slot = 0;
    while (slot < kMaxOpen && devices[slot] != 0)
        slot++;
    int fd = slot < kMaxOpen ? (int)syscall(SYS_openat, AT_FDCWD, "/dev/null", O_WRONLY | (flags & O_CLOEXEC))
                             : -1;
    if (fd < 0) {
        record("open %s failed", how);
        errno = EMFILE;
        return -1;
    }
    devices[slot] = fd + 1;
    record("open %s", how);
    return fd;
}

/* ---- what the library answers ------------------------------------------ */

/* The mode argument of an open, present only when the flags create a file. */
#define TAKE_MODE(flags, mode)                 \
    do {                                       \
        if (needsMode(flags)) {                \
            va_list ap;                        \
            va_start(ap, flags);               \
            (mode) = va_arg(ap, mode_t);       \
            va_end(ap);                        \
        }                                      \
    } while (0)

/* The device, or the next library's function of that name. */
static int openPlain(const char *name, const char *path, int flags, mode_t mode)
{
    if (isDevicePath(path))
        return openDevice(flags);
    int (*real)(const char *, int, ...) = (int (*)(const char *, int, ...))next(name);
    return real(path, flags, mode);
}

static int openAt(const char *name, int dirfd, const char *path, int flags, mode_t mode)
{
    if (isDevicePath(path))
        return openDevice(flags);
    int (*real)(int, const char *, int, ...) = (int (*)(int, const char *, int, ...))next(name);
    return real(dirfd, path, flags, mode);
}

/* The fortified forms, which take no mode. */
static int openChecked(const char *name, const char *path, int flags)
{
    if (isDevicePath(path))
        return openDevice(flags);
    int (*real)(const char *, int) = (int (*)(const char *, int))next(name);
    return real(path, flags);
}

int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    TAKE_MODE(flags, mode);
    return openPlain("open", path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    mode_t mode = 0;
    TAKE_MODE(flags, mode);
    return openPlain("open64", path, flags, mode);
}

int openat(int dirfd, const char *path, int flags, ...)
{
    mode_t mode = 0;
    TAKE_MODE(flags, mode);
    return openAt("openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...)
{
    mode_t mode = 0;
    TAKE_MODE(flags, mode);
    return openAt("openat64", dirfd, path, flags, mode);
}

int __open_2(const char *path, int flags)
{
    return openChecked("__open_2", path, flags);
}

int __open64_2(const char *path, int flags)
{
    return openChecked("__open64_2", path, flags);
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (!isDevice(fd)) {
        int (*real)(int, unsigned long, ...) = (int (*)(int, unsigned long, ...))next("ioctl");
        return real(fd, request, arg);
    }
    const struct Setting *s = NULL;
    for (int i = 0; i < kSettingCount; i++)
        if (kSettings[i].request == request)
            s = &kSettings[i];
    if (!s) {
        record("ioctl 0x%08lx failed", request);
        errno = EINVAL;
        return -1;
    }
    int *value = arg;
    if (!value) {
        record("ioctl %s failed", s->name);
        errno = EFAULT;
        return -1;
    }
    char shown[32];
    snprintf(shown, sizeof shown, s->hex ? "0x%08x" : "%d", *value);
    int err = failure(s->step, EINVAL);
    if (err) {
        record("ioctl %s %s failed", s->name, shown);
        errno = err;
        return -1;
    }
    record("ioctl %s %s", s->name, shown);
    const char *rate = setting("FAKEDSP_RATE");
    if (request == SNDCTL_DSP_SPEED && rate)
        *value = atoi(rate);
    return 0;
}

ssize_t write(int fd, const void *bytes, size_t n)
{
    if (!isDevice(fd)) {
        ssize_t (*real)(int, const void *, size_t) = (ssize_t(*)(int, const void *, size_t))next("write");
        return real(fd, bytes, n);
    }
    size_t taken = n;
    const char *most = setting("FAKEDSP_SHORT");
    if (most) {
        long m = atol(most);
        if (m >= 0 && (size_t)m < taken)
            taken = (size_t)m;
    }
    append("FAKEDSP_DATA", bytes, taken);
    if (taken == n)
        record("write %zu", n);
    else
        record("write %zu short %zu", n, taken);
    return (ssize_t)taken;
}

int close(int fd)
{
    if (isDevice(fd)) {
        forget(fd);
        record("close");
    }
    int (*real)(int) = (int (*)(int))next("close");
    return real(fd);
}
