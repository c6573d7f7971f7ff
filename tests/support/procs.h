// Programs a test starts and stops by their own pid: X servers, window
// managers, sound servers, the game, shell commands; and the install tree
// those tests run from.
//
// Every program a test starts goes through spawn, which puts it in a process
// group of its own and tells the test's warden of it. The warden is a small
// process the test main forks before any test runs: once the test process
// ends, however it ends (an assertion, an X error, a signal, SIGKILL), it
// ends every one of those groups still running, first with SIGTERM and a
// moment later with SIGKILL; what a program leaves behind in its group after
// it ended (a test may check that it left nothing) goes the same way. A program
// started from the main thread also gets SIGTERM from the kernel when that
// thread dies (PR_SET_PDEATHSIG, which follows the thread that forked, not
// the process: a thread of a test that ends would take its programs with it).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

// What spawn starts and how.
struct Launch {
    std::vector<std::string> argv;         // argv[0] is looked up in PATH
    std::vector<std::string> vars;         // set ("NAME=value") or removed ("NAME")
    std::string in;                        // file for standard input; "" keeps the test's
    std::string out, err;                  // files for standard output and error, truncated;
                                           // "" keeps the test's; err == out shares one file
    std::string cwd;                       // working directory; "" keeps the test's
    std::function<void()> inChild;         // run in the child just before exec (who runs it,
                                           // descriptors to close); it may _exit
};

// Starts the program in a process group of its own, known to the warden;
// its pid, or -1 when it could not fork. A program that cannot be run ends
// with status 127, one whose working directory cannot be entered with 126.
pid_t spawn(const Launch &launch);
// The same, the short way: argv with variables and output files.
pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &vars,
            const std::string &out, const std::string &err, const std::string &cwd = "");
// The exit status once the process ends within `seconds`; otherwise it and
// its group are killed, -1 is returned and *timedOut is set. A death by
// signal also gives -1.
int reap(pid_t pid, double seconds, bool *timedOut = nullptr);
// Forks a child that runs a piece of the test itself rather than a program:
// like spawn's, it is in a process group of its own, known to the warden,
// and gets SIGTERM when the forking main thread dies. fork()'s result.
pid_t forkChild();
// Asks the process to end (SIGTERM), then kills it after `seconds`; its exit status or -1.
int stopProcess(pid_t pid, double seconds = 5);
// Runs argv to its end; its exit status, with standard output and error in *out.
int runCommand(const std::vector<std::string> &argv, const std::vector<std::string> &vars,
               std::string *out, double seconds = 60);

// Forks the warden of this test process; called once by the test main
// before any test runs, from the main thread. False when it could not.
bool startWarden();

// Installs the build (BUILD_DIR) under prefix with cmake --install; the path
// of the installed launcher (a shell script named deziv1), or "".
std::string installGame(const std::string &prefix, std::string *said);

// The environment of a running process, as "NAME=value" strings.
std::vector<std::string> processEnvironment(pid_t pid);
// The value of NAME in such a list, or "" (and *found false) when absent.
std::string envValue(const std::vector<std::string> &env, const std::string &name, bool *found = nullptr);
