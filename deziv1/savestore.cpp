// The store of entries waiting to be saved: only the player can write it,
// and nothing in the shared play directory is ever read as one. It is
// $XDG_STATE_HOME/deziv1/ (by default ~/.local/state/deziv1/), a folder of
// the player's own with mode 0700, holding one folder for each score file,
// named for the device and inode of the directory that holds the file and
// for its name. A record appears whole or not at all (written under a
// temporary name, synced, renamed), is read only when it is a regular file
// of the player's no longer than its reader allows, and a folder left empty
// is removed. Where no such folder can be had the records live in this
// run's memory, and go with the next file it saves.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "saveparts.h"
#include "savefile.h"

namespace deziv1 {

namespace {

constexpr const char *kRecordMark = "r.";
constexpr const char *kTempMark = "t.";
constexpr const char *kTop = "deziv1";
constexpr mode_t kPrivate = 0700;
constexpr time_t kStaleSeconds = 60;   // a record takes a moment to write; older temporary files are leftovers
constexpr size_t kMaxName = 200;

// Records only this run holds: they belong to whatever file it saves next.
std::vector<StoreRecord> memory;

struct Folder {
    SaveFd top, own;
};

std::string stateHome()
{
    const char *state = getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return state;
    const char *home = getenv("HOME");
    if (!home || home[0] != '/') {
        passwd *pw = getpwuid(geteuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    return home && home[0] == '/' ? std::string(home) + "/.local/state" : "";
}

// A folder of the player's own in dir, made when asked: never a link, and
// open to nobody else.
int ownFolder(int dir, const char *name, bool make)
{
    if (make && mkdirat(dir, name, kPrivate) != 0 && errno != EEXIST)
        return -1;
    int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool keyOf(const char *name, std::string &key)
{
    SavePlace at;
    struct stat st;
    if (!locate(name, at) || fstat(at.dir.fd, &st) != 0)
        return false;
    key = std::to_string((unsigned long long)st.st_dev) + "-" + std::to_string((unsigned long long)st.st_ino) +
          "-" + at.name.substr(0, kMaxName);
    return true;
}

bool openFolder(const std::string &key, bool make, Folder &f)
{
    std::string base = stateHome();
    if (base.empty())
        return false;
    for (size_t slash = 1; make && slash != std::string::npos; slash = base.find('/', slash + 1))
        mkdir(base.substr(0, slash).c_str(), kPrivate);
    if (make)
        mkdir(base.c_str(), kPrivate);
    SaveFd dir(open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0)
        return false;
    f.top.reset(ownFolder(dir.fd, kTop, make));
    if (f.top.fd >= 0)
        f.own.reset(ownFolder(f.top.fd, key.c_str(), make));
    return f.own.fd >= 0;
}

std::vector<StoreRecord>::iterator kept(const std::string &id)
{
    return std::find_if(memory.begin(), memory.end(), [&](const StoreRecord &r) { return r.id == id; });
}

bool readRecord(int dir, const char *entry, size_t maxBytes, StoreRecord &r)
{
    SaveFd fd(openat(dir, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (fd.fd < 0 || fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        (size_t)st.st_size > maxBytes)
        return false;
    r.bytes.resize(maxBytes + 1);
    ssize_t n = pread(fd.fd, r.bytes.data(), r.bytes.size(), 0);
    if (n < 0 || (size_t)n > maxBytes)
        return false;
    r.bytes.resize((size_t)n);
    r.id = entry + std::string(kRecordMark).size();
    return true;
}

}  // namespace

std::vector<StoreRecord> storeRecords(const char *name, size_t maxBytes)
{
    std::vector<StoreRecord> found;
    std::string key;
    Folder f;
    int fd = keyOf(name, key) && openFolder(key, false, f) ? dup(f.own.fd) : -1;
    if (DIR *d = fd >= 0 ? fdopendir(fd) : nullptr) {
        const size_t marks = std::string(kRecordMark).size();
        while (dirent *e = readdir(d)) {
            StoreRecord r;
            struct stat st;
            if (strncmp(e->d_name, kRecordMark, marks) == 0 && readRecord(f.own.fd, e->d_name, maxBytes, r))
                found.push_back(r);
            else if (strncmp(e->d_name, kTempMark, marks) == 0 &&
                     fstatat(f.own.fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                     st.st_mtime + kStaleSeconds < time(nullptr))
                unlinkat(f.own.fd, e->d_name, 0);
        }
        closedir(d);
    } else if (fd >= 0) {
        close(fd);
    }
    for (const StoreRecord &k : memory) {
        auto same = std::find_if(found.begin(), found.end(), [&](const StoreRecord &r) { return r.id == k.id; });
        if (same != found.end())
            *same = k;   // newer than a copy on the disk that could not be replaced
        else
            found.push_back(k);
    }
    std::sort(found.begin(), found.end(), [](const StoreRecord &a, const StoreRecord &b) { return a.id < b.id; });
    return found;
}

bool storePut(const char *name, const StoreRecord &record)
{
    std::string key;
    bool found = keyOf(name, key);
    // Twice: another run may remove the folder it found empty just then.
    for (int attempt = 0; found && attempt < 2; attempt++) {
        Folder f;
        if (!openFolder(key, true, f))
            break;
        std::string temp = randomName(kTempMark);
        SaveFd out(openat(f.own.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        bool ok = out.fd >= 0 && writeAll(out.fd, record.bytes.data(), record.bytes.size()) && fsync(out.fd) == 0;
        ok = ok && renameat(f.own.fd, temp.c_str(), f.own.fd, (kRecordMark + record.id).c_str()) == 0;
        int err = errno;
        if (!ok && out.fd >= 0)
            unlinkat(f.own.fd, temp.c_str(), 0);
        if (ok && fsync(f.own.fd) == 0) {
            auto k = kept(record.id);
            if (k != memory.end())
                memory.erase(k);
            return true;
        }
        if (err != ENOENT)
            break;
    }
    auto k = kept(record.id);
    if (k == memory.end())
        k = memory.insert(memory.end(), record);
    *k = record;
    k->inMemory = true;
    return false;
}

bool storeRemove(const char *name, const std::string &id)
{
    std::string key;
    bool found = keyOf(name, key);
    auto k = kept(id);
    if (k != memory.end())
        memory.erase(k);
    if (!found)
        return true;
    Folder f;
    if (!openFolder(key, false, f))
        return stateHome().empty() || errno == ENOENT;
    if (unlinkat(f.own.fd, (kRecordMark + id).c_str(), 0) != 0 && errno != ENOENT)
        return false;
    fsync(f.own.fd);
    unlinkat(f.top.fd, key.c_str(), AT_REMOVEDIR);   // only when nothing else waits there
    return true;
}

std::string storeNewId()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    char stamp[40];
    snprintf(stamp, sizeof stamp, "%016llx-%d-", (unsigned long long)now.tv_sec * 1000000000ULL + now.tv_nsec,
             (int)getpid());
    return randomName(stamp);
}

}  // namespace deziv1
