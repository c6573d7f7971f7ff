/* The stand-in OSS device for tests: a preload library (CMake target
 * `fakedsp`) that answers open("/dev/dsp"), the four set-up ioctls, write and
 * close, records every call, and passes every other path and descriptor on.
 *
 * Getting it into a process
 *   The library must be in LD_PRELOAD when the process starts. In a sanitizer
 *   build the ASan runtime has to come first in that list, so do not use
 *   $<TARGET_FILE:fakedsp> alone: the target property PRELOAD holds the whole
 *   value for the current build. In a tests/<module>.cmake file, through the
 *   ENV of kora_test:
 *
 *     # the test program itself runs on the stand-in (it calls snd_open):
 *     kora_test(NAME t ... ENV "LD_PRELOAD=$<TARGET_PROPERTY:fakedsp,PRELOAD>")
 *     # the test starts the game binary (or a probe) with the stand-in:
 *     kora_test(NAME t ... ENV "FAKEDSP_PRELOAD=$<TARGET_PROPERTY:fakedsp,PRELOAD>")
 *
 *   and in the test, put getenv("FAKEDSP_PRELOAD") into the child's
 *   LD_PRELOAD (fakedspChildEnv() below does that). Generator expressions are
 *   evaluated after every tests/<module>.cmake file is read, so the order in which
 *   the files are included does not matter.
 *
 * Configuration: environment variables, read afresh at every call, so a test
 *   process that runs on the stand-in itself can change them with setenv()
 *   between cases.
 *     FAKEDSP_LOG    file that gets one line appended per call on the device
 *     FAKEDSP_DATA   file that gets every accepted byte appended, in order
 *     FAKEDSP_RATE   the rate SNDCTL_DSP_SPEED writes back (default: the one asked)
 *     FAKEDSP_FAIL   open | setfmt | stereo | speed | setfragment: that step fails
 *     FAKEDSP_ERRNO  errno of that failure (default ENOENT for open, EINVAL for ioctls)
 *     FAKEDSP_SHORT  write accepts at most this many bytes per call
 *   Unset or empty variables mean: no log, no data, the device works.
 *
 * Log lines (a failing call ends with " failed"):
 *     open O_WRONLY                 access mode, then |O_NONBLOCK and |0x.. for other flags
 *     ioctl SETFMT 8                the value passed
 *     ioctl STEREO 0
 *     ioctl SPEED 8000              the rate asked (the answer is FAKEDSP_RATE)
 *     ioctl SETFRAGMENT 0x00080008
 *     ioctl 0x%08lx                 any other request: fails with EINVAL
 *     write 8000                    bytes asked; "write 1024 short 1000" when fewer were taken
 *     close
 *
 * Behind the device is a descriptor of /dev/null, so fstat, dup and the like
 * work on it but are not recorded. Only open, open64, __open_2, __open64_2,
 * openat and openat64 of the exact path "/dev/dsp" reach the device; fopen
 * does not. */
#pragma once

#define FAKEDSP_PATH "/dev/dsp"

#ifdef __cplusplus
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <dlfcn.h>

/* True when the calling process runs on the stand-in. */
inline bool fakedspLoaded()
{
    return dlsym(RTLD_DEFAULT, "fakedsp_loaded") != nullptr;
}

/* The lines of a log file, without their newlines. */
inline std::vector<std::string> fakedspLog(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

/* The sizes asked by the "write" lines of a log, in order. */
inline std::vector<long> fakedspWrites(const std::vector<std::string> &log)
{
    std::vector<long> sizes;
    for (const std::string &line : log)
        if (line.compare(0, 6, "write ") == 0)
            sizes.push_back(std::strtol(line.c_str() + 6, nullptr, 10));
    return sizes;
}

/* The whole content of a file (the FAKEDSP_DATA capture), empty when missing. */
inline std::string fakedspBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

/* Environment entries ("NAME=value") for a child that should run on the
 * stand-in with the given log and data files; empty when FAKEDSP_PRELOAD is
 * not set for this test. Add the rest of the child's environment yourself,
 * leaving out the parent's own LD_PRELOAD and FAKEDSP_ entries. */
inline std::vector<std::string> fakedspChildEnv(const std::string &log, const std::string &data)
{
    const char *preload = std::getenv("FAKEDSP_PRELOAD");
    if (!preload || !*preload)
        return {};
    return {std::string("LD_PRELOAD=") + preload, "FAKEDSP_LOG=" + log, "FAKEDSP_DATA=" + data};
}
#endif
