// Starting and stopping a private Xvfb.
#include "xserver.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

constexpr int kStartTimeoutMs = 30000;

bool PrivateX::start(int depth, int width, int height)
{
    int fds[2];
    if (pipe(fds) != 0) {
        perror("pipe");
        return false;
    }
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    std::string fd = std::to_string(fds[1]);
    pid = fork();
    if (pid < 0) {
        perror("fork");
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        // In a process group of its own the server does not get signals sent to the test's group,
        // such as an interrupt from the terminal.
        setpgid(0, 0);
        // The server must not inherit a test's preloads (the stand-in sound
        // device, a sanitizer runtime).
        unsetenv("LD_PRELOAD");
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset",
               "-screen", "0", screen.c_str(), (char *)nullptr);
        _exit(127);
    }
    // The parent must drop its copy of the write end. Otherwise a server that dies early, or a
    // failed exec, would not give end of file below, and the wait would last the full timeout.
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // The timeout applies to each byte awaited, not to the whole number.
    while (poll(&p, 1, kStartTimeoutMs) > 0) {
        char c;
        ssize_t n = read(fds[0], &c, 1);
        if (n <= 0 || c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        fprintf(stderr, "Xvfb at depth %d did not start\n", depth);
        stop();
        return false;
    }
    display = ":" + number;
    setenv("DISPLAY", display.c_str(), 1);
    return true;
}

void PrivateX::stop()
{
    // With pid 0 nothing is running, so a second call, as from the destructor, does nothing. kill
    // with 0 would signal the test's own group.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status;
    // 200 waits of 10 ms give the server about two seconds to end before SIGKILL.
    for (int i = 0; i < 200; i++) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = 0;
            return;
        }
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    pid = 0;
}

int testDepth()
{
    const char *d = getenv("KORA_DEPTH");
    return d ? atoi(d) : 0;
}
