// Fuzz target: a sample file through play_raw, with the device descriptor on
// an in-memory file, so that every byte that reached the device is read
// back and compared with the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "korasnd.h"

static int device = -1;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    device = memfd_create("dsp", MFD_CLOEXEC);
    if (device <= 0) {
        perror("memfd_create");
        exit(1);
    }
    sound_fd = device;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string path = writeScratch("effect.raw", data, size);
    if (ftruncate(device, 0) != 0 || lseek(device, 0, SEEK_SET) != 0)
        broken("cannot empty the device file");
    play_raw(path.c_str());
    if (sound_fd != device)
        broken("play_raw changed the device descriptor");
    struct stat st;
    if (fstat(device, &st) != 0 || (size_t)st.st_size != size)
        broken("the device did not get as many bytes as the file holds");
    std::vector<unsigned char> got(size);
    if (size > 0 && pread(device, got.data(), size, 0) != (ssize_t)size)
        broken("cannot read the device file back");
    if (size > 0 && memcmp(got.data(), data, size) != 0)
        broken("the device got other bytes than the file's");
    return 0;
}
