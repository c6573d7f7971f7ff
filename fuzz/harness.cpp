// The shared parts of the fuzz targets: scratch directory, input file, small frame.
#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <unistd.h>

#include "koraxx.h"

// Every input is written to a file and read back: in memory that costs a
// fraction of what a disk-backed /tmp does, and the fuzzer runs that much more.
// fuzz/run names a directory of its own, which it removes even after a crash.
static const char *baseDir()
{
    const char *given = getenv("FUZZ_SCRATCH");
    if (given && *given)
        return given;
    if (access("/dev/shm", W_OK | X_OK) == 0)
        return "/dev/shm";
    const char *tmp = getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

namespace {

struct Scratch {
    std::string path;
    Scratch()
    {
        std::string pattern = std::string(baseDir()) + "/deziv1-fuzz-XXXXXX";
        if (!mkdtemp(&pattern[0])) {
            perror("mkdtemp");
            exit(1);
        }
        path = pattern;
    }
    ~Scratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

const std::string &scratchDir()
{
    static Scratch dir;
    return dir.path;
}

std::string writeScratch(const char *name, const uint8_t *data, size_t size)
{
    std::string path = scratchDir() + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || (size > 0 && fwrite(data, 1, size, f) != size) || fclose(f) != 0) {
        perror(path.c_str());
        exit(1);
    }
    return path;
}

void broken(const char *what)
{
    fprintf(stderr, "fuzz target: %s\n", what);
    abort();
}

SmallFrame::SmallFrame(int width, int height, int bytes) : w(width), h(height), nb(bytes)
{
    // malloc, not a container: the allocation ends exactly where the frame does.
    mem = static_cast<unsigned char *>(malloc(size()));
    memset(mem, kUntouched, size());
    use();
}

SmallFrame::~SmallFrame()
{
    free(mem);
    pvx = nullptr;
    tamaBuffer = 0;
}

void SmallFrame::use() const
{
    Wancho = w;
    Walto = h;
    nbscreen = nb;
    tamaBuffer = (int)size();
    pvx = mem;
    SETBUFFER = 1;
}
