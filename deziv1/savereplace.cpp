// How the new bytes reach the score file. They go to a temporary file
// beside it, <name>.deziv1-tmp.XXXXXX, made exclusively, given the old
// file's owner, group and mode, synced, locked and renamed over the name
// only while the name still holds the file the save locked: a killed save
// leaves the old file whole. The file is written in place instead (its
// bytes overwritten, then cut to size) where a second link must see them,
// where the directory takes no new file or has no room or quota left for
// one, and where the owner could not be kept. A temporary file left by a
// killed save is known by the file's own name as its prefix and removed,
// with the writers excluded, only when it is this user's. A save that goes
// on unexcluded says so on the console, swaps the new file with the name
// instead of renaming it over, so that it sees the file it puts out of place,
// and, should another have replaced the file under it, puts that one back
// and merges again into what it holds.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "saveparts.h"
#include "savefile.h"

namespace deziv1 {

namespace {

constexpr const char *kTempMark = ".deziv1-tmp.";
constexpr size_t kRandomChars = 6;
constexpr int kNameTries = 100;
constexpr const char *kUnexcluded = "Error archivo MAX.PUN: guardado sin exclusion\n";

enum class Replace { Done, Failed, InPlace, Moved };
constexpr int kAttempts = 5;   // saves that find the file replaced under them, unexcluded

bool isLeftover(const char *entry, const std::string &prefix)
{
    if (strlen(entry) != prefix.size() + kRandomChars || strncmp(entry, prefix.c_str(), prefix.size()) != 0)
        return false;
    for (const char *c = entry + prefix.size(); *c; c++)
        if (!isalnum((unsigned char)*c))
            return false;
    return true;
}

void removeLeftovers(const SavePlace &at)
{
    int fd = openat(at.dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0)
            close(fd);
        return;
    }
    const std::string prefix = at.name + kTempMark;
    while (dirent *e = readdir(d)) {
        struct stat st;
        if (isLeftover(e->d_name, prefix) && fstatat(at.dir.fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1)
            unlinkat(at.dir.fd, e->d_name, 0);
    }
    closedir(d);
}

// The old file's owner, group and mode on the new one; false when the owner
// or group cannot be kept. The mode comes after: a change of owner clears
// the set-id bits.
bool takeIdentity(int fd, const struct stat &old)
{
    struct stat now;
    if (fstat(fd, &now) != 0)
        return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && fchown(fd, old.st_uid, old.st_gid) != 0)
        return false;
    return fchmod(fd, old.st_mode & 07777) == 0;
}

// What a descriptor's file holds from its start, up to one byte more than size.
std::vector<unsigned char> contents(int fd, size_t size)
{
    std::vector<unsigned char> bytes(size + 1);
    ssize_t n = fd >= 0 ? pread(fd, bytes.data(), bytes.size(), 0) : 0;
    bytes.resize(n > 0 ? (size_t)n : 0);
    return bytes;
}

// What the save read, to tell whether the file changed under it.
struct Seen {
    int fd;
    std::vector<unsigned char> bytes;
};

// The new file stays open in `made`, locked, until the save is done.
// The name and the temporary file swapped, for a save that could not
// exclude the others: another may replace the file between the check and
// the swap, and the file put out of place is then not the one this save
// read; it goes back under the name, so that nothing it holds is lost.
Replace swapInto(const SavePlace &at, const std::string &temp, const struct stat &old, const Seen &seen,
                 size_t size)
{
    if (renameat2(at.dir.fd, temp.c_str(), at.dir.fd, at.name.c_str(), RENAME_EXCHANGE) != 0)
        return errno == EINVAL || errno == ENOSYS ? Replace::InPlace : Replace::Failed;
    struct stat was;
    bool read = fstatat(at.dir.fd, temp.c_str(), &was, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(was, old) &&
                contents(seen.fd, size) == seen.bytes;
    if (!read) {
        renameat2(at.dir.fd, temp.c_str(), at.dir.fd, at.name.c_str(), RENAME_EXCHANGE);
        return Replace::Moved;
    }
    unlinkat(at.dir.fd, temp.c_str(), 0);   // the old file, now out of place
    return Replace::Done;
}

Replace replaceFile(const SavePlace &at, const struct stat &old, const Seen &seen,
                    const std::vector<unsigned char> &bytes, bool excluded, SaveFd &made)
{
    std::string temp;
    for (int tries = 0; tries < kNameTries && made.fd < 0; tries++) {
        temp = randomName(at.name + kTempMark);
        made.reset(openat(at.dir.fd, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (made.fd < 0 && errno != EEXIST)
            break;
    }
    if (made.fd < 0)
        return faultOf(errno) == Fault::Other ? Replace::Failed : Replace::InPlace;
    auto drop = [&](Replace r) {
        unlinkat(at.dir.fd, temp.c_str(), 0);
        made.reset();
        return r;
    };
    if (!takeIdentity(made.fd, old))
        return drop(Replace::InPlace);
    if (!writeAll(made.fd, bytes.data(), bytes.size()) || fsync(made.fd) != 0)
        return drop(faultOf(errno) == Fault::NoRoom ? Replace::InPlace : Replace::Failed);
    lockOwn(made.fd);
    // Someone swapped the name or wrote the file meanwhile: not the table
    // this save read.
    if (!stillNamed(at, old) || contents(seen.fd, bytes.size()) != seen.bytes)
        return drop(Replace::Moved);
    // InPlace from the swap: a file system that cannot swap names takes the plain rename.
    Replace swapped = excluded ? Replace::InPlace : swapInto(at, temp, old, seen, bytes.size());
    if (swapped == Replace::Moved || swapped == Replace::Failed)
        return drop(swapped);
    if (swapped == Replace::InPlace && renameat(at.dir.fd, temp.c_str(), at.dir.fd, at.name.c_str()) != 0)
        return drop(faultOf(errno) == Fault::Denied ? Replace::InPlace : Replace::Failed);
    // The rename itself on the disk; the file is in place either way.
    SaveFd dir(openat(at.dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd >= 0)
        fsync(dir.fd);
    return Replace::Done;
}

bool writeInPlace(int fd, const std::vector<unsigned char> &bytes)
{
    return writeAll(fd, bytes.data(), bytes.size()) && ftruncate(fd, (off_t)bytes.size()) == 0 &&
           fsync(fd) == 0;
}

}  // namespace

bool rewriteFile(const char *name, size_t size, SaveFill fill, SaveDone done, const SaveWait &wait)
{
    SavePlace at;
    if (!locate(name, at))
        return false;
    bool said = false;
    // A save that could not exclude the others, finding that one of them
    // replaced the file meanwhile, merges again into what that one wrote.
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        SaveFd file;
        struct stat st;
        Hold hold = holdFile(at, file, st, wait.patience, wait.waiting);
        if (hold == Hold::Refused)
            return false;
        if (hold == Hold::Excluded) {
            removeLeftovers(at);
        } else if (!said) {
            fputs(kUnexcluded, stdout);
            fflush(stdout);
            said = true;
        }
        // An empty file, perhaps just made for the lock, holds no table to read.
        SaveFd reading(st.st_size > 0 ? openFile(at, O_RDONLY) : -1);
        struct stat read;
        if (reading.fd >= 0 && (fstat(reading.fd, &read) != 0 || !sameFile(read, st)))
            reading.reset();
        Seen seen = {reading.fd, contents(reading.fd, size)};
        std::vector<unsigned char> bytes(size);
        if (!fill(reading.fd, bytes.data()))
            return false;
        SaveFd made;
        // A second link must see the new contents too.
        Replace r = st.st_nlink == 1 ? replaceFile(at, st, seen, bytes, hold == Hold::Excluded, made) : Replace::InPlace;
        // Unexcluded, another save may have written in place meanwhile.
        if (r == Replace::Moved || (r == Replace::InPlace && contents(reading.fd, size) != seen.bytes))
            continue;
        bool ok = r == Replace::Done || (r == Replace::InPlace && writeInPlace(file.fd, bytes));
        // Unexcluded, another save may have put a new file under the name
        // while this one wrote in place into the old one, which no one reads.
        if (ok && r == Replace::InPlace && hold != Hold::Excluded && !stillNamed(at, st))
            continue;
        if (done)
            done(ok);
        return ok;
    }
    if (done)
        done(false);
    return false;
}

}  // namespace deziv1
