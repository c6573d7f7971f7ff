/* The file-operation seam of a test program (fileops.h): each wrapper
 * counts, may stop or kill the process, may fail on purpose, and otherwise
 * calls the C library's own function. */
#undef _FORTIFY_SOURCE /* the fortified open() is an inline wrapper we could not define */
#define _GNU_SOURCE
#include "fileops.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Each wrapper below takes the place of the C library function of its name, because the program's
   own definition is found first. It reports to step() and then usually passes the call to the
   library's version found by next(). This one global holds both the orders and the results: a test
   sets the stall, crash and failure fields and reads back count and firstMark. step() runs before
   the real operation, so a stop or kill there leaves that operation undone. stallFd starts at -1,
   since 0 would be a valid descriptor. */
struct FileOps fileOps = {0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0};

static void *next(const char *name)
{
    /* RTLD_NEXT searches the objects after this one, so the wrapper does not find itself and
       recurse. */
    return dlsym(RTLD_NEXT, name);
}

static const char *baseName(const char *path)
{
    /* "a/b.dat" gives "b.dat", a name without a slash is returned whole, and a null path gives "",
       so the callers can compare without a check. */
    const char *slash = path ? strrchr(path, '/') : 0;
    return slash ? slash + 1 : path ? path : "";
}

static void step(const char *op, const char *path)
{
    /* The stall is tested before armed, so it works unarmed too. With stallMatch set, an operation
       that reports no path, such as close, never stalls. */
    if (fileOps.stallAt && strcmp(op, fileOps.stallAt) == 0 && fileOps.stallFd >= 0 &&
        (!fileOps.stallMatch || (path && strstr(path, fileOps.stallMatch)))) {
        char c = 's';
        /* write() has no wrapper here, so this report is not counted itself. The byte tells the
           reader that the process has reached the operation and is holding still before it. */
        if (write(fileOps.stallFd, &c, 1) != 1)
            _exit(99);
        /* pause() returns after a handled signal, hence the loop. */
        for (;;)
            pause();
    }
    if (!fileOps.armed)
        return;
    /* Counting comes before the crash test, so crashAt is 1-based: with crashAt 3 and count
       starting at 0, two operations go through and the process dies before the third. */
    fileOps.count++;
    /* op must be exactly "renameat", so renameat2 sets no mark. The path given to step() there is
       the new name, and the first match is kept. */
    if (fileOps.markPrefix && !fileOps.firstMark && strcmp(op, "renameat") == 0 &&
        strncmp(baseName(path), fileOps.markPrefix, strlen(fileOps.markPrefix)) == 0)
        fileOps.firstMark = fileOps.count;
    /* SIGKILL cannot be caught, so no exit handler runs and no stdio buffer is flushed, as in a
       sudden death. */
    if (fileOps.crashAt && fileOps.count == fileOps.crashAt)
        kill(getpid(), SIGKILL);
}

static mode_t modeOf(int flags, va_list ap)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

int openat(int dir, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = modeOf(flags, ap);
    va_end(ap);
    step("openat", path);
    /* mode is passed on even when it is 0 for want of an argument; the library ignores it unless
       the flags create a file. */
    return ((int (*)(int, const char *, int, ...))next("openat"))(dir, path, flags, mode);
}

int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = modeOf(flags, ap);
    va_end(ap);
    step("open", path);
    return ((int (*)(const char *, int, ...))next("open"))(path, flags, mode);
}

int close(int fd)
{
    step("close", 0);
    return ((int (*)(int))next("close"))(fd);
}

int fstatat(int dir, const char *path, struct stat *st, int flags)
{
    step("fstatat", path);
    return ((int (*)(int, const char *, struct stat *, int))next("fstatat"))(dir, path, st, flags);
}

int fstat(int fd, struct stat *st)
{
    step("fstat", 0);
    return ((int (*)(int, struct stat *))next("fstat"))(fd, st);
}

int fsync(int fd)
{
    char path[4096] = "";
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    /* Asks the library directly, so finding the path for stallMatch neither counts as an operation
       nor stalls. */
    ssize_t n = ((ssize_t(*)(int, const char *, char *, size_t))next("readlinkat"))(AT_FDCWD, link, path,
                                                                                      sizeof path - 1);
    /* readlinkat() writes no terminator, which is why one byte was held back above; a failed
       lookup (-1) leaves an empty path. */
    path[n > 0 ? n : 0] = 0;
    step("fsync", path);
    if (fileOps.slowFsyncMicros)
        usleep((useconds_t)fileOps.slowFsyncMicros);
    struct stat st;
    /* The file is known by inode number, whatever its name is now. This fstat also goes round the
       wrapper and stays uncounted. */
    if (fileOps.failFsync > 0 && ((int (*)(int, struct stat *))next("fstat"))(fd, &st) == 0 &&
        st.st_ino == fileOps.failInode) {
        /* The refused call was already counted by step(), and nothing is synced. With failFsync at
           2, two calls on that inode fail and the third goes through. */
        fileOps.failFsync--;
        errno = EIO;
        return -1;
    }
    return ((int (*)(int))next("fsync"))(fd);
}

int ftruncate(int fd, off_t size)
{
    step("ftruncate", 0);
    return ((int (*)(int, off_t))next("ftruncate"))(fd, size);
}

int fchown(int fd, uid_t uid, gid_t gid)
{
    step("fchown", 0);
    return ((int (*)(int, uid_t, gid_t))next("fchown"))(fd, uid, gid);
}

int fchmod(int fd, mode_t mode)
{
    step("fchmod", 0);
    return ((int (*)(int, mode_t))next("fchmod"))(fd, mode);
}

ssize_t pread(int fd, void *buf, size_t n, off_t at)
{
    step("pread", 0);
    return ((ssize_t(*)(int, void *, size_t, off_t))next("pread"))(fd, buf, n, at);
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t at)
{
    step("pwrite", 0);
    return ((ssize_t(*)(int, const void *, size_t, off_t))next("pwrite"))(fd, buf, n, at);
}

int renameat(int from, const char *a, int to, const char *b)
{
    step("renameat", b);
    /* The last part of the new name must equal failName in full, while unlinkat() below takes the
       same field as a prefix. */
    if (fileOps.failRenameTo > 0 && fileOps.failName && strcmp(baseName(b), fileOps.failName) == 0) {
        fileOps.failRenameTo--;
        errno = EIO;
        return -1;
    }
    return ((int (*)(int, const char *, int, const char *))next("renameat"))(from, a, to, b);
}

int renameat2(int from, const char *a, int to, const char *b, unsigned flags)
{
    step("renameat2", b);
    return ((int (*)(int, const char *, int, const char *, unsigned))next("renameat2"))(from, a, to, b, flags);
}

int unlinkat(int dir, const char *path, int flags)
{
    step("unlinkat", path);
    if (fileOps.failUnlink > 0 && fileOps.failName &&
        strncmp(baseName(path), fileOps.failName, strlen(fileOps.failName)) == 0) {
        fileOps.failUnlink--;
        errno = EIO;
        return -1;
    }
    return ((int (*)(int, const char *, int))next("unlinkat"))(dir, path, flags);
}

int mkdirat(int dir, const char *path, mode_t mode)
{
    step("mkdirat", path);
    return ((int (*)(int, const char *, mode_t))next("mkdirat"))(dir, path, mode);
}

int mkdir(const char *path, mode_t mode)
{
    step("mkdir", path);
    return ((int (*)(const char *, mode_t))next("mkdir"))(path, mode);
}

ssize_t readlinkat(int dir, const char *path, char *buf, size_t n)
{
    step("readlinkat", path);
    return ((ssize_t(*)(int, const char *, char *, size_t))next("readlinkat"))(dir, path, buf, n);
}

int fcntl(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    step("fcntl", 0);
    return ((int (*)(int, int, ...))next("fcntl"))(fd, cmd, arg);
}

int dup(int fd)
{
    step("dup", 0);
    return ((int (*)(int))next("dup"))(fd);
}
