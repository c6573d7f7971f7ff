// Starting, waiting for and stopping the programs of the server tests.
#include "procs.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files.h"

// Starts programs, waits for them with a time limit, and looks at what they leave behind: output,
// an install tree, an environment. spawn forks and reap collects; stopProcess and runCommand are
// built on these two, and installGame on runCommand. A pid must be reaped once only, since its
// number is free for reuse afterwards.
ScratchDir::ScratchDir(const char *tag)
{
    std::string name = std::string("/tmp/deziv1-") + tag + "-XXXXXX";
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back(0);
    if (mkdtemp(buf.data()))
        path = buf.data();
}

ScratchDir::~ScratchDir()
{
    if (!path.empty() && !getenv("KEEP_TEMP")) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &vars,
            const std::string &out, const std::string &err, const std::string &cwd)
{
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    // The group's id is the child's pid, which lets reap kill the program together with the
    // children it started.
    setpgid(0, 0);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0)
        _exit(126);
    for (const std::string &v : vars) {
        size_t eq = v.find('=');
        if (eq == std::string::npos)
            unsetenv(v.c_str());
        else
            setenv(v.substr(0, eq).c_str(), v.substr(eq + 1).c_str(), 1);
    }
    if (!out.empty()) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
    }
    if (!err.empty()) {
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(e, 2);
    }
    // The pointers refer to the strings in argv, which stay alive until exec replaces the process.
    // execvp needs the closing null pointer.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

int reap(pid_t pid, double seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (got < 0)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The group goes first, then the process by itself, in case it has not yet made its group. The
    // wait after that leaves no zombie.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

int stopProcess(pid_t pid, double seconds)
{
    if (pid <= 0)
        return -1;
    kill(pid, SIGTERM);
    return reap(pid, seconds);
}

int runCommand(const std::vector<std::string> &argv, const std::vector<std::string> &vars,
               std::string *out, double seconds)
{
    char name[] = "/tmp/deziv1-cmd-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0)
        return -1;
    // Only the unique name is needed here: the child opens the file itself.
    close(fd);
    int status = reap(spawn(argv, vars, name, name), seconds);
    if (out)
        *out = readFile(name);
    unlink(name);
    return status;
}

std::string installGame(const std::string &prefix, std::string *said)
{
    const char *build = getenv("BUILD_DIR");
    if (!build)
        return "";
    // "DESTDIR" without '=' removes the variable; cmake would otherwise put its value in front of
    // the prefix.
    if (runCommand({"cmake", "--install", build, "--prefix", prefix}, {"DESTDIR"}, said, 120) != 0)
        return "";
    for (const char *where : {"/games/deziv1", "/bin/deziv1"}) {
        std::string path = prefix + where;
        // rfind with position 0 matches only at the start. A file that cannot be read is empty
        // text and fails the test too.
        if (readFile(path).rfind("#!/bin/sh", 0) == 0)
            return path;
    }
    return "";
}

std::vector<std::string> processEnvironment(pid_t pid)
{
    std::string all = readFile("/proc/" + std::to_string(pid) + "/environ");
    std::vector<std::string> list;
    size_t at = 0;
    // Entries end in a null byte: "A=1", null, "B=2", null gives two strings. A last entry without
    // one runs to the end of the data.
    while (at < all.size()) {
        size_t end = all.find('\0', at);
        if (end == std::string::npos)
            end = all.size();
        list.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    return list;
}

std::string envValue(const std::vector<std::string> &env, const std::string &name, bool *found)
{
    // The '=' is part of the comparison, so HOME does not match HOMEDIR=x. The first match wins.
    for (const std::string &e : env)
        if (e.compare(0, name.size() + 1, name + "=") == 0) {
            if (found)
                *found = true;
            return e.substr(name.size() + 1);
        }
    if (found)
        *found = false;
    return "";
}
