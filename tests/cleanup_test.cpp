// What a test starts ends with it, however the test ends: a test program
// with its X server, window manager and game is killed, dies of an X error
// under either handler, or aborts, and none of its children is left.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

#include "files.h"
#include "gamerun.h"
#include "procs.h"

struct Ending {
    const char *how;         // VICTIM_END
    int status;              // what reap gives: -1 for a death by signal
    const char *says;        // what its output must hold, or ""
};
static void PrintTo(const Ending &e, std::ostream *os)
{
    *os << e.how;
}

// Whether a process is gone: no such process, or one that has ended and
// waits for its new parent to collect it.
static bool gone(pid_t pid)
{
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close + 1, 3, " Z ") == 0;
}

class TestEnds : public testing::TestWithParam<Ending> {};

TEST_P(TestEnds, AndNoneOfItsProgramsOutlivesIt)
{
    const Ending &e = GetParam();
    const char *victim = getenv("CLEANUP_VICTIM");
    ASSERT_NE(victim, nullptr);
    ScratchDir tmp("deziv1-cleanup");
    std::string ready = tmp.path + "/children", out = tmp.path + "/out.txt";
    Launch l;
    l.argv = {victim};
    l.vars = {"KORA_DEPTH=24", std::string("VICTIM_END=") + e.how, "VICTIM_READY=" + ready};
    l.in = "/dev/null";
    l.out = l.err = out;
    pid_t pid = spawn(l);
    ASSERT_GT(pid, 0);
    bool started = waitUntil([&] { return !readFile(ready).empty(); }, 60, 0.05);
    if (!started)
        reap(pid, 0);
    ASSERT_TRUE(started) << "the test program did not start its programs within 60 s:\n" << readFile(out);

    std::vector<std::pair<pid_t, std::string>> kids;
    std::istringstream lines(readFile(ready));
    std::string names;
    pid_t kid;
    std::string name;
    while (lines >> kid >> name) {
        kids.push_back({kid, name});
        names += " " + name;
    }
    for (const char *expected : {"Xvfb", "openbox", "deziv1"})
        EXPECT_NE(names.find(expected), std::string::npos) << "it had started " << expected << ":" << names;

    if (std::string(e.how) == "kill")
        kill(pid, SIGKILL);
    EXPECT_EQ(reap(pid, 60), e.status) << readFile(out);
    EXPECT_NE(readFile(out).find(e.says), std::string::npos) << readFile(out);

    // The warden gives them two seconds to end on SIGTERM, then kills them.
    bool allGone = waitUntil([&] {
        for (const auto &[p, n] : kids)
            if (!gone(p))
                return false;
        return true;
    }, 20, 0.05);
    std::string left;
    for (const auto &[p, n] : kids)
        if (!gone(p)) {
            left += " " + n + " (" + std::to_string(p) + ")";
            kill(p, SIGKILL);
        }
    EXPECT_TRUE(allGone) << "left running:" << left;
}

INSTANTIATE_TEST_SUITE_P(Endings, TestEnds,
                         testing::Values(Ending{"kill", -1, ""},
                                         Ending{"xerror", 1, "BadMatch (invalid parameter attributes) in X_SetInputFocus"},
                                         Ending{"xlib-exit", 1, "X_SetInputFocus"},
                                         Ending{"abort", -1, ""}),
                         [](const testing::TestParamInfo<Ending> &i) {
                             std::string n = i.param.how;
                             for (char &c : n)
                                 if (c == '-')
                                     c = '_';
                             return n;
                         });
