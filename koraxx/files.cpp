// Opening data files: only a regular file is ever opened, and never in a way
// that can block, so a FIFO or a device under a data file's name cannot hang
// the program or be read as data.
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "koraxx.h"

int open_regular(const char *path, int flags)
{
    // Looking first keeps a device from ever being opened (opening some
    // devices does something); the check on the open descriptor covers a
    // name that changed in between, and O_NONBLOCK keeps that open from
    // waiting for a FIFO's other end. On a regular file it changes nothing.
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    int fd = open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

FILE *fopen_regular(const char *path)
{
    int fd = open_regular(path, O_RDONLY);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, "rb");
    if (!f)
        close(fd);
    return f;
}
