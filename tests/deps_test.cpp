// scripts/deps against a stand-in apt: every apt-get it runs waits for the
// package lock, and when another process holds the lock it says so, once.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "procs.h"

constexpr const char *kWaiting =
    "waiting up to 300 s for another package manager to release the package lock\n";

static void writeScript(const std::string &path, const std::string &body)
{
    writeFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
}

static int count(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

struct LockCase {
    const char *name;
    bool held;         // the test holds the lock while deps runs
    bool failFirst;    // the first install fails, as with old package lists: update, install again
    int aptRuns;
};

TEST(Deps, EveryAptGetWaitsForTheLockAndAHeldLockIsSaidOnce)
{
    const char *source = getenv("SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const LockCase cases[] = {
        {"free", false, false, 1},
        {"held", true, false, 1},
        {"held, update and again", true, true, 3},
    };
    for (const LockCase &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir tmp("deziv1-deps");
        std::string bin = tmp.path + "/bin", lock = tmp.path + "/lock-frontend", log = tmp.path + "/apt.log";
        ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
        // Nothing is installed and the archive offers none of the optional packages.
        writeScript(bin + "/dpkg-query", "exit 1\n");
        writeScript(bin + "/apt-cache", "exit 0\n");
        writeScript(bin + "/apt-get", "echo \"$*\" >> " + shq(log) + "\n" +
                                           (c.failFirst ? "[ -e " + shq(log + ".failed") + " ] && exit 0\n"
                                                          "touch " + shq(log + ".failed") + "\nexit 100\n"
                                                        : "exit 0\n"));
        int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        if (c.held) {
            struct flock f = {};
            f.l_type = F_WRLCK;
            f.l_whence = SEEK_SET;
            ASSERT_EQ(fcntl(fd, F_SETLK, &f), 0);
        }
        std::string said;
        std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
        int status = runCommand({"sh", std::string(source) + "/scripts/deps", "run"},
                                {"PATH=" + bin + ":" + path, "DEPS_LOCKS=" + lock}, &said);
        close(fd);
        EXPECT_EQ(status, 0) << said;
        EXPECT_EQ(count(said, kWaiting), c.held ? 1 : 0) << said;
        std::string runs = readFile(log);
        EXPECT_EQ(count(runs, "\n"), c.aptRuns) << runs;
        EXPECT_EQ(count(runs, "-o DPkg::Lock::Timeout=300 "), c.aptRuns) << "every apt-get waits:\n" << runs;
        EXPECT_EQ(count(runs, "-o DPkg::Lock::Timeout=300 install -y --no-install-recommends cmake "),
                  c.failFirst ? 2 : 1)
            << runs;
    }
}
