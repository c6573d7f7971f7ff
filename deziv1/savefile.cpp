// Rewriting a small file of the game so that nothing is lost or damaged:
// the name is followed only through links that the player could have made,
// every step works on descriptors so that a name swapped meanwhile cannot
// redirect it, saves into one directory take turns under a lock file that
// only those who may write the file can open, only a regular file is ever
// replaced, and it keeps its mode, owner, group and hard links. A save that
// cannot take its turn can leave its bytes in a side file of its own.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "deziv1.h"
#include "koraxx.h"

namespace deziv1 {

// A save writes <file>.deziv1-tmp.XXXXXX beside the file and renames it.
constexpr const char *kTempMark = ".deziv1-tmp.";
constexpr const char *kSideMark = ".deziv1-pending.";
constexpr const char *kLockMark = ".deziv1-lock";
constexpr size_t kRandomChars = 6;      // as mkstemp's XXXXXX
constexpr int kMaxLinks = 40;           // as the kernel follows
constexpr mode_t kCreateMode = 0666;    // before the umask, as a plain create
constexpr int kLockPollMicros = 10000;
// Another save waits this long after the lock last changed hands. A save
// makes some 25 to 30 file operations while it holds the lock: on a disk
// that takes 300 ms for each, 7 to 9 s (four copies saving at once took
// 28.5 s in all). A queue of saves goes on for as long as the lock keeps
// changing hands, up to the overall limit.
constexpr double kLockHolderSeconds = 12;
constexpr double kLockMostSeconds = 90;
constexpr double kWaitShownAfter = 0.3;  // shorter waits are not worth a message
constexpr int kLockReplaced = 3;   // times a lock file not to be trusted is replaced
constexpr int kLockRounds = 1000;  // lock files made and removed by others meanwhile

// Closes a descriptor when the save leaves, however it leaves.
struct Fd {
    int fd = -1;
    Fd() = default;
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }
    void reset(int to = -1)
    {
        if (fd >= 0)
            close(fd);
        fd = to;
    }
};

// Where the file proper is, or is to be made: a directory and a name in it.
// The directory is held open, so nothing renamed meanwhile moves the save.
struct Place {
    Fd dir;
    std::string name;
};

// The rule the kernel applies to links in sticky directories: a link is
// followed only when the player (the effective user) or root made it.
// Anyone else who may write a directory on the way could point the save at
// a file of the player's, which it would then overwrite.
static bool trustedLink(const struct stat &st)
{
    return st.st_uid == geteuid() || st.st_uid == 0;
}

static void pushParts(std::vector<std::string> &todo, const std::string &path)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > at)
            parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    for (size_t i = parts.size(); i-- > 0;)
        todo.push_back(parts[i]);
}

// Follows the name from the current directory one step at a time, through
// trusted links only, to the directory and name of the file proper, which
// may not exist yet (a dangling link names the file to create). False when
// the chain cannot be followed or takes a link that is not to be trusted.
static bool locate(const char *name, Place &at)
{
    Fd cur;
    cur.reset(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (cur.fd < 0)
        return false;
    std::vector<std::string> todo; // the parts still to walk, next at the back
    pushParts(todo, name);
    int links = 0;
    while (!todo.empty()) {
        std::string part = todo.back();
        todo.pop_back();
        bool last = todo.empty();
        if (part == "." && !last)
            continue;
        struct stat st;
        if (fstatat(cur.fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !last)
                return false;
        } else if (S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks || !trustedLink(st))
                return false;
            char target[PATH_MAX];
            ssize_t n = readlinkat(cur.fd, part.c_str(), target, sizeof target - 1);
            if (n <= 0)
                return false;
            std::string next(target, (size_t)n);
            if (next[0] == '/') {
                cur.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (cur.fd < 0)
                    return false;
            }
            pushParts(todo, next);
            if (todo.empty())
                return false; // a link to "/" names no file
            continue;
        } else if (!last) {
            int next = openat(cur.fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0)
                return false;
            cur.reset(next);
            continue;
        }
        at.dir.reset(cur.fd);
        cur.fd = -1;
        at.name = part;
        return true;
    }
    return false;
}

// Opens the file proper, never through a link and never waiting for a FIFO;
// -1 unless it is a regular file.
static int openFile(const Place &at, int flags)
{
    int fd = openat(at.dir.fd, at.name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        return -1;
    }
    return fd;
}

static std::string randomChars()
{
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char raw[kRandomChars];
    if (getrandom(raw, sizeof raw, GRND_NONBLOCK) != (ssize_t)sizeof raw) {
        unsigned long seed = (unsigned long)(monotonic() * 1e9) ^ ((unsigned long)getpid() << 16);
        for (unsigned char &c : raw) {
            seed = seed * 6364136223846793005UL + 1442695040888963407UL;
            c = (unsigned char)(seed >> 33);
        }
    }
    std::string s;
    for (unsigned char c : raw)
        s += kChars[c % (sizeof kChars - 1)];
    return s;
}

// A new file of the save's own beside the file, named name + mark + six
// random characters; O_EXCL, so nothing already there is ever opened.
static int createOwn(const Place &at, const char *mark, std::string &made)
{
    for (int tries = 0; tries < 100; tries++) {
        made = at.name + mark + randomChars();
        int fd = openat(at.dir.fd, made.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// The owner and group of another file; the group at least when the player
// is one of it. True when both were set.
static bool chownTo(int fd, const struct stat &of)
{
    if (fchown(fd, of.st_uid, of.st_gid) == 0)
        return true;
    bool group = fchown(fd, (uid_t)-1, of.st_gid) == 0;
    (void)group;
    return false;
}

static mode_t creationMode()
{
    mode_t mask = umask(0);
    umask(mask);
    return kCreateMode & ~mask;
}

// Gives a file the save just made the old file's owner, group and mode
// (or the mode of a plain create when there is none). False when the owner
// cannot be kept; the mode is set either way.
static bool takeIdentity(int fd, const struct stat *old)
{
    if (!old)
        return fchmod(fd, creationMode()) == 0;
    struct stat now;
    bool kept = fstat(fd, &now) == 0 &&
                ((now.st_uid == old->st_uid && now.st_gid == old->st_gid) || chownTo(fd, *old));
    // After the owner: a change of owner clears the set-id bits.
    return fchmod(fd, old->st_mode & 07777) == 0 && kept;
}

// ---- the lock ---------------------------------------------------------------

// The lock is a file beside the file, which a save makes, holds and removes.
// Only the classes that may write the file may read or write it, and an
// open needs one of the two, so a player who may only read the scores
// cannot hold it and hold up every save.
struct LockFile {
    const Place *at = nullptr;
    std::string name;
    Fd fd;
    bool held = false;
    ~LockFile()
    {
        // Removed while still held: a save waiting on this file finds it
        // gone once it gets it, and takes the next one.
        if (held)
            unlinkat(at->dir.fd, name.c_str(), 0);
    }
};

enum class Lock { Held, Impossible, Failed };

static bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Read and write for each class that may write the file, nothing else.
static mode_t lockMode(const struct stat *file)
{
    mode_t m = file ? file->st_mode : creationMode();
    return (m & S_IWUSR ? 0600 : 0) | (m & S_IWGRP ? 060 : 0) | (m & S_IWOTH ? 06 : 0);
}

// A lock file someone left is used when it could be one of ours: a plain
// file of one link, made by this player, root or the file's owner, open to
// no class that may not write the file.
static bool trustedLock(const struct stat &st, const struct stat *file)
{
    bool owner = st.st_uid == geteuid() || st.st_uid == 0 || (file && st.st_uid == file->st_uid);
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && owner && (st.st_mode & 0777 & ~lockMode(file)) == 0;
}

// Opens the lock file, or makes it with the file's owner, group and the
// lock's mode; Held here means only that lock.fd is open. Impossible when the directory takes no new file and has no
// lock file, or the lock file is not to be trusted and cannot be removed.
static Lock openLock(LockFile &lock, const struct stat *file)
{
    int dir = lock.at->dir.fd;
    int replaced = 0;
    for (int round = 0; round < kLockRounds; round++) {
        int fd = openat(dir, lock.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            lock.fd.reset(fd);
            if (file)
                chownTo(fd, *file);
            if (fchmod(fd, lockMode(file)) != 0) {
                unlinkat(dir, lock.name.c_str(), 0);
                return Lock::Impossible;
            }
            return Lock::Held;
        }
        if (errno != EEXIST)
            return errno == EACCES || errno == EPERM || errno == EROFS ? Lock::Impossible : Lock::Failed;
        fd = openat(dir, lock.name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        Fd opened;
        opened.reset(fd);
        struct stat st, named;
        if (fd < 0 && errno == ENOENT)
            continue; // its save was done in between: make it again
        if (fd >= 0 && fstat(fd, &st) != 0)
            return Lock::Failed;
        if (fd >= 0 && st.st_nlink == 0)
            continue;
        if (fd >= 0 && trustedLock(st, file)) {
            lock.fd.reset(opened.fd);
            opened.fd = -1;
            return Lock::Held;
        }
        // Not one of ours, or made by the save of someone who may no longer
        // write the file: a lock nobody can rely on. It is replaced, unless
        // what stands there changed since it was looked at.
        if (++replaced > kLockReplaced)
            return Lock::Impossible;
        if (fstatat(dir, lock.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (fd >= 0 && !sameFile(st, named))
            continue;
        if (unlinkat(dir, lock.name.c_str(), 0) != 0 && errno != ENOENT)
            return Lock::Impossible;
    }
    return Lock::Impossible;
}

// Waits for the lock for as long as it keeps changing hands, each holder
// given kLockHolderSeconds; waiting(true) once the wait is long enough to
// show, waiting(false) when it ends. Impossible: there is no lock to take
// (the save goes on without one, as saves always did there); Failed: a
// holder kept it too long, or the directory is gone.
static Lock takeLock(LockFile &lock, const struct stat *file, void (*waiting)(bool shown))
{
    double start = monotonic(), handedOver = start;
    bool shown = false;
    auto done = [&](Lock result) {
        if (shown && waiting)
            waiting(false);
        lock.held = result == Lock::Held;
        return result;
    };
    for (;;) {
        Lock opened = openLock(lock, file);
        if (opened != Lock::Held)
            return done(opened);
        struct stat mine, named;
        if (fstat(lock.fd.fd, &mine) != 0)
            return done(Lock::Failed);
        for (;;) {
            bool got = flock(lock.fd.fd, LOCK_EX | LOCK_NB) == 0;
            if (!got && errno != EWOULDBLOCK && errno != EINTR)
                return done(Lock::Impossible); // a file system without locks
            bool current = fstatat(lock.at->dir.fd, lock.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                           sameFile(mine, named);
            if (got && current)
                return done(Lock::Held);
            if (!current) {
                // The holder is done and removed it: the next one's turn.
                handedOver = monotonic();
                lock.fd.reset();
                break;
            }
            double t = monotonic();
            if (t - handedOver > kLockHolderSeconds || t - start > kLockMostSeconds)
                return done(Lock::Failed);
            if (!shown && waiting && t - start > kWaitShownAfter) {
                waiting(true);
                shown = true;
            }
            usleep(kLockPollMicros);
        }
    }
}

// ---- files beside the file -----------------------------------------------

static bool hasMark(const char *entry, const std::string &name, const char *mark)
{
    size_t n = strlen(entry), len = name.size() + strlen(mark);
    return n == len + kRandomChars && strncmp(entry, name.c_str(), name.size()) == 0 &&
           strncmp(entry + name.size(), mark, strlen(mark)) == 0;
}

static bool isTempName(const char *name)
{
    size_t n = strlen(name), mark = strlen(kTempMark);
    return n > mark + kRandomChars && strncmp(name + n - kRandomChars - mark, kTempMark, mark) == 0;
}

// Side files that this save may merge: regular files it can also remove
// once it has written them into the table, so that none is merged twice.
struct Sides {
    std::vector<std::string> names;
    std::vector<int> fds;
    ~Sides()
    {
        for (int fd : fds)
            close(fd);
    }
};

// With the lock held no save is under way there: every temporary file of
// the game's is a leftover of a save killed before its rename, and every
// side file waits for this save.
static void lookBeside(const Place &at, bool takeSides, Sides &sides)
{
    int fd = openat(at.dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0)
            close(fd);
        return;
    }
    struct stat dir;
    bool removable = fstat(fd, &dir) == 0 && faccessat(at.dir.fd, ".", W_OK | X_OK, AT_EACCESS) == 0;
    while (dirent *e = readdir(d)) {
        struct stat st;
        if (isTempName(e->d_name) && fstatat(at.dir.fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode)) {
            unlinkat(at.dir.fd, e->d_name, 0);
            continue;
        }
        if (!takeSides || !removable || !hasMark(e->d_name, at.name, kSideMark))
            continue;
        int side = openat(at.dir.fd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        // In a sticky directory only the file's owner may remove it.
        if (side >= 0 && fstat(side, &st) == 0 && S_ISREG(st.st_mode) &&
            (!(dir.st_mode & S_ISVTX) || st.st_uid == geteuid() || geteuid() == 0 || dir.st_uid == geteuid())) {
            sides.names.push_back(e->d_name);
            sides.fds.push_back(side);
        } else if (side >= 0) {
            close(side);
        }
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

// What stands under the name is still what the save read: the same file,
// or still nothing.
static bool unchanged(const Place &at, const struct stat *old)
{
    struct stat st;
    if (fstatat(at.dir.fd, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return !old && errno == ENOENT;
    return old && sameFile(st, *old);
}

// The new contents go to a temporary file beside the old one, which they
// replace only when every byte is on the disk, so a full disk or a killed
// save leaves the old file whole. The new file takes the old one's mode, owner
// and group; NoNewFile when the directory takes no new file, or the owner
// cannot be kept, or the old file cannot be replaced.
static Replace replaceFile(const Place &at, const struct stat *old, const unsigned char *bytes, size_t size)
{
    std::string temp;
    Fd out;
    out.reset(createOwn(at, kTempMark, temp));
    if (out.fd < 0)
        return errno == EACCES || errno == EPERM || errno == EROFS ? Replace::NoNewFile : Replace::Failed;
    Replace kept = takeIdentity(out.fd, old) ? Replace::Done : Replace::NoNewFile;
    bool ok = kept == Replace::Done && writeAll(out.fd, bytes, size) && fsync(out.fd) == 0;
    ok = close(out.fd) == 0 && ok;
    out.fd = -1;
    // Someone swapped the name for something else meanwhile: that is not
    // the file the save read, and it is neither replaced nor written.
    if (ok && !unchanged(at, old)) {
        unlinkat(at.dir.fd, temp.c_str(), 0);
        return Replace::Failed;
    }
    if (ok && renameat(at.dir.fd, temp.c_str(), at.dir.fd, at.name.c_str()) == 0) {
        // The rename itself on the disk; the file is in place either way.
        Fd dir;
        dir.reset(openat(at.dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.fd >= 0)
            fsync(dir.fd);
        return Replace::Done;
    }
    if (ok && (errno == EPERM || errno == EACCES))
        kept = Replace::NoNewFile;
    unlinkat(at.dir.fd, temp.c_str(), 0);
    return kept == Replace::NoNewFile ? Replace::NoNewFile : Replace::Failed;
}

// The save proper, with the place found, the lock taken or known not to be
// had, and the file looked at afresh under it.
static bool writeFile(const Place &at, size_t size, const Sides &sides, SaveFill fill)
{
    struct stat st;
    bool exists = fstatat(at.dir.fd, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return false;
    // Never anything but a regular file: a device, a FIFO, a directory or a
    // link put there since the name was followed stays as it is.
    if (exists && !S_ISREG(st.st_mode))
        return false;
    Fd file, reading;
    if (exists) {
        // Writable for this player, as an open for writing would find it.
        file.reset(openFile(at, O_WRONLY));
        if (file.fd < 0 || fstat(file.fd, &st) != 0)
            return false;
        reading.reset(openFile(at, O_RDONLY));
    }
    std::vector<unsigned char> bytes(size);
    if (!fill(reading.fd, sides.fds.data(), (int)sides.fds.size(), bytes.data()))
        return false;

    // A second link must see the new contents too, so it is written in place.
    if (!exists || st.st_nlink == 1) {
        Replace r = replaceFile(at, exists ? &st : nullptr, bytes.data(), size);
        if (r == Replace::Done)
            return true;
        if (r == Replace::Failed || !exists)
            return false;
    }
    return writeInPlace(file.fd, bytes.data(), size);
}

bool rewriteFile(const char *name, size_t size, SaveFill fill, void (*waiting)(bool shown))
{
    Place at;
    if (!locate(name, at))
        return false;
    struct stat st;
    bool exists = fstatat(at.dir.fd, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && !S_ISREG(st.st_mode))
        return false;
    LockFile lock;
    lock.at = &at;
    lock.name = at.name + kLockMark;
    Lock held = takeLock(lock, exists ? &st : nullptr, waiting);
    if (held == Lock::Failed)
        return false;
    Sides sides;
    if (held == Lock::Held)
        lookBeside(at, true, sides);
    if (!writeFile(at, size, sides, fill))
        return false;
    for (const std::string &s : sides.names)
        unlinkat(at.dir.fd, s.c_str(), 0);
    return true;
}

bool writeSideFile(const char *name, const unsigned char *bytes, size_t size)
{
    Place at;
    if (!locate(name, at))
        return false;
    struct stat st;
    bool exists = fstatat(at.dir.fd, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    std::string made;
    Fd out;
    out.reset(createOwn(at, kSideMark, made));
    if (out.fd < 0)
        return false;
    // As readable as the file, and removable by the saves of its owner.
    takeIdentity(out.fd, exists ? &st : nullptr);
    bool ok = writeAll(out.fd, bytes, size) && fsync(out.fd) == 0;
    ok = close(out.fd) == 0 && ok;
    out.fd = -1;
    if (!ok)
        unlinkat(at.dir.fd, made.c_str(), 0);
    return ok;
}

bool hasSideFiles(const char *name)
{
    Place at;
    if (!locate(name, at))
        return false;
    int fd = openat(at.dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    bool found = false;
    while (dirent *e = readdir(d))
        found = found || hasMark(e->d_name, at.name, kSideMark);
    closedir(d);
    return found;
}

FILE *openToRead(const char *name)
{
    Place at;
    if (!locate(name, at))
        return nullptr;
    int fd = openFile(at, O_RDONLY);
    FILE *f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!f && fd >= 0)
        close(fd);
    return f;
}

}  // namespace deziv1
