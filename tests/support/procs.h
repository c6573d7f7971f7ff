// Programs a test starts and stops by their own pid: servers, recorders, the
// installed launcher; and the install tree those tests run from.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

// A fresh directory under /tmp, removed with everything in it at the end.
struct ScratchDir {
    std::string path;
    explicit ScratchDir(const char *tag);
    ~ScratchDir();
};

// Starts argv in a process group of its own, with variables set ("NAME=value")
// or removed ("NAME"), standard output and error into files ("" keeps them).
pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &vars,
            const std::string &out, const std::string &err, const std::string &cwd = "");
// The exit status once the process ends within `seconds`; otherwise it and its
// group are killed and -1 is returned. A death by signal also gives -1.
int reap(pid_t pid, double seconds);
// Asks the process to end (SIGTERM), then kills it after `seconds`; its exit status or -1.
int stopProcess(pid_t pid, double seconds = 5);
// Runs argv to its end; its exit status, with standard output (and error) in *out.
int runCommand(const std::vector<std::string> &argv, const std::vector<std::string> &vars,
               std::string *out, double seconds = 60);

// Installs the build (BUILD_DIR) under prefix with cmake --install; the path
// of the installed launcher (a shell script named deziv1), or "".
std::string installGame(const std::string &prefix, std::string *said);

// The environment of a running process, as "NAME=value" strings.
std::vector<std::string> processEnvironment(pid_t pid);
// The value of NAME in such a list, or "" (and *found false) when absent.
std::string envValue(const std::vector<std::string> &env, const std::string &name, bool *found = nullptr);
