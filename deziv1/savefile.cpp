// Rewriting a small file of the game so that nothing is lost or damaged:
// saves into one directory take turns under a lock, the file is followed
// through its links, only a regular file is ever replaced, and it keeps its
// mode, owner, group and hard links.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "deziv1.h"
#include "koraxx.h"

namespace deziv1 {

// A save writes <file>.deziv1-tmp.XXXXXX beside the file and renames it.
constexpr const char *kTempMark = ".deziv1-tmp.";
constexpr size_t kTempRandom = 6;       // mkstemp's XXXXXX
constexpr double kLockSeconds = 2;      // a save that waits longer for the lock fails
constexpr int kLockPollMicros = 10000;
constexpr int kMaxLinks = 40;           // as the kernel follows
constexpr mode_t kCreateMode = 0666;    // before the umask, as a plain create

// Closes a descriptor when the save leaves, however it leaves.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Follows the name through its links to the name of the file proper, which
// may not exist yet (a dangling link names the file to create). False when
// the chain cannot be followed.
static bool resolve(std::string &path)
{
    for (int links = 0; links < kMaxLinks; links++) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            return errno == ENOENT;
        if (!S_ISLNK(st.st_mode))
            return true;
        char target[PATH_MAX];
        ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0)
            return false;
        std::string next(target, (size_t)n);
        size_t slash = path.rfind('/');
        if (next[0] != '/' && slash != std::string::npos)
            next = path.substr(0, slash + 1) + next;
        path = next;
    }
    return false;
}

static std::string directoryOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

static double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

enum class Lock { Held, Impossible, Failed };

// Every save into a directory holds an exclusive lock on the directory
// itself: it needs no file of its own, works before tazu.pun exists and in
// a directory that takes no new file, and outlives the rename of the file.
// Where no lock can be taken at all (a directory this player may not read,
// a file system without locks) the save goes on without one, as it always
// did. Failed: another save held it for longer than 2 s, or the directory
// cannot be opened at all.
static Lock lockDirectory(const std::string &dir, Fd &lock)
{
    lock.fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock.fd < 0)
        return errno == EACCES ? Lock::Impossible : Lock::Failed;
    double until = now() + kLockSeconds;
    for (;;) {
        if (flock(lock.fd, LOCK_EX | LOCK_NB) == 0)
            return Lock::Held;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return Lock::Impossible;
        if (now() > until)
            return Lock::Failed;
        usleep(kLockPollMicros);
    }
}

static bool isTempName(const char *name)
{
    size_t n = strlen(name), mark = strlen(kTempMark);
    return n > mark + kTempRandom && strncmp(name + n - kTempRandom - mark, kTempMark, mark) == 0;
}

// Temporary files of saves that were killed before their rename. With the
// directory locked no save is under way there, so every one is a leftover.
static void removeLeftovers(const Fd &lock)
{
    int fd = dup(lock.fd);
    DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0)
            close(fd);
        return;
    }
    while (dirent *e = readdir(d)) {
        struct stat st;
        if (isTempName(e->d_name) && fstatat(lock.fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            unlinkat(lock.fd, e->d_name, 0);
    }
    closedir(d);
}

static bool writeAll(int fd, const unsigned char *bytes, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t put = pwrite(fd, bytes + done, n - done, (off_t)done);
        if (put <= 0)
            return false;
        done += (size_t)put;
    }
    return true;
}

// The file itself rewritten: every link to it and its owner and mode stay.
static bool writeInPlace(int fd, const unsigned char *bytes, size_t size)
{
    return writeAll(fd, bytes, size) && ftruncate(fd, (off_t)size) == 0 && fsync(fd) == 0;
}

enum class Replace { Done, Failed, NoNewFile };

// The new contents go to a temporary file beside the old one, which they
// replace only when every byte is on the disk, so a full disk or a killed
// save leaves the old file whole. The new file takes the old one's mode, owner
// and group; NoNewFile when the directory takes no new file, or the owner
// cannot be kept, or the old file cannot be replaced.
static Replace replaceFile(const std::string &path, const struct stat *old, const unsigned char *bytes,
                           size_t size)
{
    std::string temp = path + kTempMark + std::string(kTempRandom, 'X');
    Fd out;
    out.fd = mkostemp(&temp[0], O_CLOEXEC);
    if (out.fd < 0)
        return errno == EACCES || errno == EPERM || errno == EROFS ? Replace::NoNewFile : Replace::Failed;
    Replace kept = Replace::Done;
    if (old) {
        struct stat now;
        if (fstat(out.fd, &now) != 0)
            kept = Replace::Failed;
        else if ((now.st_uid != old->st_uid || now.st_gid != old->st_gid) &&
                 fchown(out.fd, old->st_uid, old->st_gid) != 0)
            kept = Replace::NoNewFile;
        // After the owner: a change of owner clears the set-id bits.
        else if (fchmod(out.fd, old->st_mode & 07777) != 0)
            kept = Replace::Failed;
    } else {
        // mkstemp makes the file private; a new score file is as readable
        // as any file the player creates.
        mode_t mask = umask(0);
        umask(mask);
        if (fchmod(out.fd, kCreateMode & ~mask) != 0)
            kept = Replace::Failed;
    }
    bool ok = kept == Replace::Done && writeAll(out.fd, bytes, size) && fsync(out.fd) == 0;
    ok = close(out.fd) == 0 && ok;
    out.fd = -1;
    if (ok && rename(temp.c_str(), path.c_str()) == 0) {
        // The rename itself on the disk; the file is in place either way.
        Fd dir;
        dir.fd = open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir.fd >= 0)
            fsync(dir.fd);
        return Replace::Done;
    }
    if (ok && (errno == EPERM || errno == EACCES))
        kept = Replace::NoNewFile;
    unlink(temp.c_str());
    return kept == Replace::NoNewFile ? Replace::NoNewFile : Replace::Failed;
}

bool rewriteFile(const char *name, size_t size, bool (*fill)(const char *path, bool exists, unsigned char *bytes))
{
    std::string path = name;
    if (!resolve(path))
        return false;
    Fd lock;
    Lock held = lockDirectory(directoryOf(path), lock);
    if (held == Lock::Failed)
        return false;
    if (held == Lock::Held)
        removeLeftovers(lock);

    struct stat st;
    bool exists = lstat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT)
        return false;
    // Never anything but a regular file: a device, a FIFO or a directory
    // under the name stays as it is.
    if (exists && !S_ISREG(st.st_mode))
        return false;
    Fd file;
    if (exists) {
        // Writable for this player, as an open for writing would find it.
        file.fd = open_regular(path.c_str(), O_WRONLY);
        if (file.fd < 0 || fstat(file.fd, &st) != 0)
            return false;
    }
    std::vector<unsigned char> bytes(size);
    if (!fill(path.c_str(), exists, bytes.data()))
        return false;

    // A second link must see the new contents too, so it is written in place.
    if (!exists || st.st_nlink == 1) {
        Replace r = replaceFile(path, exists ? &st : nullptr, bytes.data(), size);
        if (r == Replace::Done)
            return true;
        if (r == Replace::Failed || !exists)
            return false;
    }
    return writeInPlace(file.fd, bytes.data(), size);
}

}  // namespace deziv1
