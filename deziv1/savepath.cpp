// The walk from the score file's name to the file proper. A link is
// followed only when the player (the effective user) or root made it, the
// rule the kernel applies in sticky directories: anyone else who may write a
// directory on the way could point the save at another file of the
// player's. Each step opens the next directory by descriptor, never through
// a link, so a name swapped meanwhile cannot redirect the walk.
#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "saveparts.h"
#include "savefile.h"

namespace deziv1 {

namespace {

constexpr int kMaxLinks = 40;   // as the kernel follows

bool trustedLink(const struct stat &st)
{
    return st.st_uid == geteuid() || st.st_uid == 0;
}

// The parts of a path pushed so that the next one to walk is at the back.
void pushParts(std::vector<std::string> &todo, const std::string &path)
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

}  // namespace

bool locate(const char *name, SavePlace &at)
{
    SaveFd cur(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (cur.fd < 0)
        return false;
    std::vector<std::string> todo;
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
                return false;   // a link to "/" names no file
            continue;
        } else if (!last) {
            int next = openat(cur.fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0)
                return false;
            cur.reset(next);
            continue;
        }
        at.dir.reset(cur.release());
        at.name = part;
        return true;
    }
    return false;
}

int openFile(const SavePlace &at, int flags)
{
    int fd = openat(at.dir.fd, at.name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}

FILE *openToRead(const char *name)
{
    SavePlace at;
    if (!locate(name, at))
        return nullptr;
    int fd = openFile(at, O_RDONLY);
    FILE *f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!f && fd >= 0)
        close(fd);
    return f;
}

}  // namespace deziv1
