/* A slow disk for the score file, preloaded into the game: every file
 * operation on a name that begins with SLOWFS_NAME (the score file and the
 * temporary files beside it), on the directory that holds
 * them, and on every descriptor opened through such a name first sleeps
 * SLOWFS_MICROS microseconds. Nothing else (the data files, the X
 * connection, the sound device) is slowed. */
#undef _FORTIFY_SOURCE /* the fortified open() is an inline wrapper we could not define */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

/* Replaces the C library's file calls with wrappers that decide whether the call is slow, sleep if
   so, and pass it on to the real function found through next(). Calls with a path are judged by
   isSlowPath, calls on a descriptor by its mark in slowFd. The opening wrappers set that mark, dup
   copies it and close clears it, so the delay follows a file after its name is no longer seen.
   Descriptors from kMaxFd up are not tracked and run at full speed. */
enum { kMaxFd = 4096 };

static unsigned char slowFd[kMaxFd]; /* descriptors opened through a slow name */

/* RTLD_NEXT searches the libraries after this one; calling the function by its plain name would
   enter the wrapper again without end. */
static void *next(const char *name)
{
    return dlsym(RTLD_NEXT, name);
}

static void slowDown(void)
{
    const char *us = getenv("SLOWFS_MICROS");
    /* Unset or empty means no sleep. The variable is read at each slowed call, not once at the
       start. */
    if (us && *us)
        usleep((useconds_t)atol(us));
}

/* The directory itself ("." or a path ending in "/" or "/.") or a name
 * in it that begins with SLOWFS_NAME. */
static int isSlowPath(const char *path)
{
    const char *name = getenv("SLOWFS_NAME");
    /* An empty SLOWFS_NAME has to stop here: strncmp over zero characters would match every path. */
    if (!path || !name || !*name)
        return 0;
    const char *last = strrchr(path, '/');
    /* Only the part after the last slash is compared. With SLOWFS_NAME "score", "/a/score.tmp"
       leaves "score.tmp" and matches, "/a/data" leaves "data" and does not, and "/a/" leaves
       nothing and counts as the directory. */
    last = last ? last + 1 : path;
    return strcmp(last, ".") == 0 || *last == 0 || strncmp(last, name, strlen(name)) == 0;
}

static int isSlowFd(int fd)
{
    return fd >= 0 && fd < kMaxFd && slowFd[fd];
}

static void mark(int fd, int slow)
{
    /* The bounds also let callers pass the -1 of a failed open or dup without checking it first. */
    if (fd >= 0 && fd < kMaxFd)
        slowFd[fd] = (unsigned char)slow;
}

static mode_t modeOf(int flags, va_list ap)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

static int openAt(const char *name, int dir, const char *path, int flags, mode_t mode)
{
    int (*real)(int, const char *, int, ...) = (int (*)(int, const char *, int, ...))next(name);
    int slow = isSlowPath(path);
    if (slow)
        slowDown();
    int fd = real(dir, path, flags, mode);
    /* Marked either way: a 0 wipes whatever an earlier file left under the same descriptor number. */
    mark(fd, slow);
    return fd;
}

int openat(int dir, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = modeOf(flags, ap);
    va_end(ap);
    return openAt("openat", dir, path, flags, mode);
}

int openat64(int dir, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = modeOf(flags, ap);
    va_end(ap);
    return openAt("openat64", dir, path, flags, mode);
}

int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = modeOf(flags, ap);
    va_end(ap);
    int (*real)(const char *, int, ...) = (int (*)(const char *, int, ...))next("open");
    int slow = isSlowPath(path);
    if (slow)
        slowDown();
    int fd = real(path, flags, mode);
    mark(fd, slow);
    return fd;
}

int open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = modeOf(flags, ap);
    va_end(ap);
    /* Goes through the open above, which does the sleeping and marking, so neither happens twice. */
    return open(path, flags, mode);
}

int close(int fd)
{
    int (*real)(int) = (int (*)(int))next("close");
    if (isSlowFd(fd))
        slowDown();
    /* Cleared before the real close: once that returns, another thread's open may be given the
       same number, and a later clear would wipe its new mark. */
    mark(fd, 0);
    return real(fd);
}

/* Calls on a path relative to a descriptor, or on a descriptor alone. */
#define SLOW_IF(cond) \
    do {              \
        if (cond)     \
            slowDown(); \
    } while (0)

int fstatat(int dir, const char *path, struct stat *st, int flags)
{
    SLOW_IF(isSlowPath(path));
    return ((int (*)(int, const char *, struct stat *, int))next("fstatat"))(dir, path, st, flags);
}

/* The 64 names are separate symbols, which programs built for 64-bit file offsets may call
   instead, so each needs its own wrapper. */
int fstatat64(int dir, const char *path, struct stat64 *st, int flags)
{
    SLOW_IF(isSlowPath(path));
    return ((int (*)(int, const char *, struct stat64 *, int))next("fstatat64"))(dir, path, st, flags);
}

int fstat(int fd, struct stat *st)
{
    SLOW_IF(isSlowFd(fd));
    return ((int (*)(int, struct stat *))next("fstat"))(fd, st);
}

int fstat64(int fd, struct stat64 *st)
{
    SLOW_IF(isSlowFd(fd));
    return ((int (*)(int, struct stat64 *))next("fstat64"))(fd, st);
}

int flock(int fd, int op)
{
    /* The sleep comes before the lock is requested, so it does not lengthen the time the lock is
       held; slowed calls made while holding it do. */
    SLOW_IF(isSlowFd(fd));
    return ((int (*)(int, int))next("flock"))(fd, op);
}

int fsync(int fd)
{
    SLOW_IF(isSlowFd(fd));
    return ((int (*)(int))next("fsync"))(fd);
}

int ftruncate(int fd, off_t size)
{
    SLOW_IF(isSlowFd(fd));
    return ((int (*)(int, off_t))next("ftruncate"))(fd, size);
}

int fchown(int fd, uid_t uid, gid_t gid)
{
    SLOW_IF(isSlowFd(fd));
    return ((int (*)(int, uid_t, gid_t))next("fchown"))(fd, uid, gid);
}

int fchmod(int fd, mode_t mode)
{
    SLOW_IF(isSlowFd(fd));
    return ((int (*)(int, mode_t))next("fchmod"))(fd, mode);
}

ssize_t read(int fd, void *buf, size_t n)
{
    /* Each call pays the delay, whatever its size: with SLOWFS_MICROS at 1000, a file read in
       three calls costs at least 3000 microseconds. */
    SLOW_IF(isSlowFd(fd));
    return ((ssize_t(*)(int, void *, size_t))next("read"))(fd, buf, n);
}

ssize_t pread(int fd, void *buf, size_t n, off_t at)
{
    SLOW_IF(isSlowFd(fd));
    return ((ssize_t(*)(int, void *, size_t, off_t))next("pread"))(fd, buf, n, at);
}

ssize_t pread64(int fd, void *buf, size_t n, off_t at)
{
    SLOW_IF(isSlowFd(fd));
    return ((ssize_t(*)(int, void *, size_t, off_t))next("pread64"))(fd, buf, n, at);
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t at)
{
    SLOW_IF(isSlowFd(fd));
    /* The cast must repeat the real function's prototype exactly, since dlsym gives an untyped
       pointer and the compiler cannot check the arguments. */
    return ((ssize_t(*)(int, const void *, size_t, off_t))next("pwrite"))(fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void *buf, size_t n, off_t at)
{
    SLOW_IF(isSlowFd(fd));
    return ((ssize_t(*)(int, const void *, size_t, off_t))next("pwrite64"))(fd, buf, n, at);
}

int renameat(int from, const char *a, int to, const char *b)
{
    /* Either name or either directory descriptor is enough, and the rename still sleeps only once:
       moving "score.tmp" onto "score" costs one delay, not two. */
    SLOW_IF(isSlowPath(a) || isSlowPath(b) || isSlowFd(from) || isSlowFd(to));
    return ((int (*)(int, const char *, int, const char *))next("renameat"))(from, a, to, b);
}

int unlinkat(int dir, const char *path, int flags)
{
    /* A marked directory descriptor makes the call slow even when the name itself does not match. */
    SLOW_IF(isSlowPath(path) || isSlowFd(dir));
    return ((int (*)(int, const char *, int))next("unlinkat"))(dir, path, flags);
}

ssize_t readlinkat(int dir, const char *path, char *buf, size_t n)
{
    SLOW_IF(isSlowPath(path) || isSlowFd(dir));
    return ((ssize_t(*)(int, const char *, char *, size_t))next("readlinkat"))(dir, path, buf, n);
}

int faccessat(int dir, const char *path, int mode, int flags)
{
    SLOW_IF(isSlowPath(path) || isSlowFd(dir));
    return ((int (*)(int, const char *, int, int))next("faccessat"))(dir, path, mode, flags);
}

int dup(int fd)
{
    int copy = ((int (*)(int))next("dup"))(fd);
    /* The copy refers to the same open file, so it takes over the mark, and a 0 clears a stale
       one. The dup itself is not slowed. */
    mark(copy, isSlowFd(fd));
    return copy;
}
