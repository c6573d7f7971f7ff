// What the parts of the score save share: descriptors that close
// themselves, the place of the file, one reading of errno, and the
// lock a save holds.
#pragma once

#include <string>

#include <sys/stat.h>
#include <sys/types.h>

namespace deziv1 {

// Closes a descriptor when its holder goes, however it goes.
struct SaveFd {
    int fd = -1;
    SaveFd() = default;
    explicit SaveFd(int to) : fd(to) {}
    SaveFd(const SaveFd &) = delete;
    SaveFd &operator=(const SaveFd &) = delete;
    ~SaveFd() { reset(); }
    void reset(int to = -1);
    int release();
};

// Where the file proper is, or is to be made: a directory held open, so
// that nothing renamed meanwhile moves the save, and a name in it.
struct SavePlace {
    SaveFd dir;
    std::string name;
};

// What a failed call tells the save to do next.
enum class Fault {
    Denied,   // not allowed here (permissions, a read-only file system)
    NoRoom,   // no space or quota for a new file: the file itself still takes its bytes
    Other,
};
Fault faultOf(int err);

// locate: follows `name` from the current directory one step at a time,
// through links this user or root made only, to the directory and name of
// the file proper, which may not exist yet. False otherwise.
bool locate(const char *name, SavePlace &at);
// openFile: the file proper, never through a link and never waiting for a
// FIFO; -1 unless it is a regular file.
int openFile(const SavePlace &at, int flags);
bool sameFile(const struct stat &a, const struct stat &b);
// stillNamed: the name in `at` still holds the file `held` describes.
bool stillNamed(const SavePlace &at, const struct stat &held);
// writeAll: all n bytes from offset 0, or false.
bool writeAll(int fd, const unsigned char *bytes, size_t n);
// randomName: `prefix` and six random letters or digits.
std::string randomName(const std::string &prefix);

// How a save holds the file: alone among its writers, without them
// excluded (it was said on the console), or not at all.
enum class Hold { Excluded, Unexcluded, Refused };
// holdFile: opens the file `at` names for writing (making it, empty, when
// there is none) and excludes its other writers; file and st describe it.
Hold holdFile(const SavePlace &at, SaveFd &file, struct stat &st, double patience,
              void (*waiting)(bool shown));
// lockOwn: takes the writers' lock on a file of the save's own before it
// takes the name, so that the save stays excluded until it lets go.
void lockOwn(int fd);

}  // namespace deziv1
