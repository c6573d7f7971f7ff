// Running shell commands from a test.
#include "shell.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files.h"

// Output goes to a temporary file instead of a pipe, so a command that prints a lot never blocks
// while the parent only polls for its exit. If the file can't be made, nothing runs and status
// stays -1.
ShellResult shell(const std::string &command, double seconds)
{
    ShellResult r;
    char name[] = "/tmp/deziv1-shell-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0)
        return r;
    pid_t pid = fork();
    if (pid == 0) {
        // Makes the child's pid its group id, which the kill(-pid) at the deadline relies on to
        // reach the command's own children too.
        setpgid(0, 0);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(fd, 1);
        // Both descriptors share one file offset, so the two streams append in turn instead of
        // overwriting each other.
        dup2(fd, 2);
        execl("/bin/sh", "sh", "-c", command.c_str(), (char *)nullptr);
        _exit(127);
    }
    close(fd);
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            done = true;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!done) {
        kill(-pid, SIGKILL);
        // Reaps the killed shell; its status is dropped, leaving -1.
        waitpid(pid, &status, 0);
    } else if (WIFEXITED(status)) {
        r.status = WEXITSTATUS(status);
    }
    r.out = readFile(name);
    if (!done)
        r.out += "\n(killed after " + std::to_string(seconds) + " s)";
    unlink(name);
    return r;
}

ScratchDir::ScratchDir()
{
    char name[] = "/tmp/deziv1-package-test-XXXXXX";
    // An empty path marks failure, and the destructor then removes nothing.
    path = mkdtemp(name) ? name : "";
}

ScratchDir::~ScratchDir()
{
    if (!path.empty() && !getenv("KEEP_TEMP"))
        shell("rm -rf --one-file-system " + shq(path), 300);
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}
