// What the parts of the score save share: descriptors that close
// themselves, one reading of errno for every failed call, file identity,
// whole writes and random names.
#include <cerrno>

#include <fcntl.h>

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "koraxx.h"
#include "saveparts.h"

namespace deziv1 {

// Wraps the save's system calls: SaveFd gives each descriptor one owner, and writeAll leaves errno
// for faultOf to sort after a failure. isLeftover matches temporary names by this same length, so
// the two counts must agree.
constexpr size_t kRandomChars = 6;     // as mkstemp's XXXXXX

void SaveFd::reset(int to)
{
    // With nothing held no close runs, so the errno of a failed open passed as the argument
    // survives for the caller.
    if (fd >= 0)
        close(fd);
    fd = to;
}

int SaveFd::release()
{
    int was = fd;
    fd = -1;
    return was;
}

Fault faultOf(int err)
{
    switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
        return Fault::Denied;
    case ENOSPC:
    case EDQUOT:
        return Fault::NoRoom;
    default:
        return Fault::Other;
    }
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool writeAll(int fd, const unsigned char *bytes, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t put = pwrite(fd, bytes + done, n - done, (off_t)done);
        if (put <= 0) {
            // A zero return sets no errno; ENOSPC makes faultOf answer NoRoom, and replaceFile
            // then falls back to writing in place.
            if (put == 0)
                errno = ENOSPC;
            return false;
        }
        done += (size_t)put;
    }
    return true;
}

std::string randomName(const std::string &prefix)
{
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char raw[kRandomChars];
    if (getrandom(raw, sizeof raw, GRND_NONBLOCK) != (ssize_t)sizeof raw) {
        unsigned long seed = (unsigned long)(monotonic() * 1e9) ^ ((unsigned long)getpid() << 16);
        for (unsigned char &c : raw) {
            seed = seed * 6364136223846793005UL + 1442695040888963407UL;
            // The low bits of such a generator repeat quickly, so higher ones are taken.
            c = (unsigned char)(seed >> 33);
        }
    }
    std::string s = prefix;
    for (unsigned char c : raw)
        s += kChars[c % (sizeof kChars - 1)];
    return s;
}

bool stillNamed(const SavePlace &at, const struct stat &held)
{
    struct stat st;
    // Links are not followed, so a symbolic link put under the name counts as another file.
    return fstatat(at.dir.fd, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(st, held);
}

}  // namespace deziv1
