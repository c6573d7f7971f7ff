// Writers of the score file exclude each other with a write lock of an open
// file description (F_OFD_SETLK) over the whole file, taken on the file
// itself: only a descriptor open for writing can take one, so whoever holds
// it may write the scores, whoever that user is, and it goes with its
// holder however that ends. A save that replaces the file locks the new one
// before the rename, so the next writer, finding that the name moved on,
// locks the new file and waits there. A write lock is waited for up to
// kHolderSeconds after the file last changed hands. A read lock, which no
// save takes and anyone who may read the scores can, is not obeyed: the
// save waits kForeignSeconds at most, then goes on unexcluded.
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "koraxx.h"
#include "saveparts.h"

namespace deziv1 {

namespace {

constexpr double kHolderSeconds = 12;    // some 30 file operations of 300 ms each, and more
constexpr double kForeignSeconds = 1;
constexpr double kWaitShownAfter = 0.3;  // shorter waits are not worth a message
constexpr int kPollMicros = 10000;

struct flock wholeFile(short type)
{
    struct flock l = {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    return l;   // from offset 0 to the end, wherever that goes
}

// The file for writing, made empty when there is none: a lock needs a file.
int openForLock(const SavePlace &at)
{
    for (;;) {
        int fd = openFile(at, O_RDWR);
        if (fd < 0 && errno == EACCES)
            fd = openFile(at, O_WRONLY);   // writers who may not read
        if (fd >= 0 || errno != ENOENT)
            return fd;
        fd = openat(at.dir.fd, at.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
}

}  // namespace

void lockOwn(int fd)
{
    struct flock l = wholeFile(F_WRLCK);
    (void)fcntl(fd, F_OFD_SETLK, &l);
}

Hold holdFile(const SavePlace &at, SaveFd &file, struct stat &st, double patience,
              void (*waiting)(bool shown))
{
    double start = monotonic(), handed = start;
    bool shown = false;
    auto done = [&](Hold h) {
        if (shown)
            waiting(false);
        return h;
    };
    for (;;) {
        file.reset(openForLock(at));
        if (file.fd < 0 || fstat(file.fd, &st) != 0)
            return done(Hold::Refused);
        for (;;) {
            struct flock l = wholeFile(F_WRLCK);
            if (fcntl(file.fd, F_OFD_SETLK, &l) == 0) {
                if (stillNamed(at, st))
                    return done(Hold::Excluded);
                handed = monotonic();   // replaced while we waited: its successor's turn
                break;
            }
            if (errno != EAGAIN && errno != EACCES && errno != EINTR)
                return done(Hold::Unexcluded);   // a file system without locks
            struct flock q = wholeFile(F_WRLCK);
            bool foreign = fcntl(file.fd, F_OFD_GETLK, &q) == 0 && q.l_type == F_RDLCK;
            double t = monotonic();
            if (!stillNamed(at, st)) {
                handed = t;
                break;
            }
            if (foreign && (t - start > kForeignSeconds || t - start > patience))
                return done(Hold::Unexcluded);
            if (!foreign && (t - handed > kHolderSeconds || t - start > patience))
                return done(Hold::Refused);
            if (!shown && waiting && t - start > kWaitShownAfter) {
                waiting(true);
                shown = true;
            }
            usleep(kPollMicros);
        }
    }
}

}  // namespace deziv1
