// Starting and stopping a private Xvfb.
#include "xserver.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <poll.h>
#include <unistd.h>

#include "procs.h"
#include "screen.h"

constexpr int kStartTimeoutMs = 30000;
// SIGTERM lets the server remove its lock file and socket; past this it is killed.
constexpr double kStopSeconds = 2;

// The last server started in this process: the test main's, normally the only one.
static pid_t lastStarted = 0;

pid_t testServerPid()
{
    return lastStarted;
}

bool PrivateX::start(int depth, int width, int height)
{
    const char *before = getenv("DISPLAY");
    hadDisplay = before != nullptr;
    previousDisplay = before ? before : "";
    previousServer = lastStarted;
    int fds[2];
    if (pipe(fds) != 0) {
        perror("pipe");
        return false;
    }
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    Launch l;
    l.argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-noreset", "-screen", "0", screen};
    // The server must not inherit a test's preloads (the stand-in sound
    // device, a sanitizer runtime).
    l.vars = {"LD_PRELOAD"};
    l.in = l.out = l.err = "/dev/null";
    int keep = fds[0];
    l.inChild = [keep] { close(keep); };
    pid = spawn(l);
    close(fds[1]);
    if (pid < 0) {
        perror("fork");
        close(fds[0]);
        pid = 0;
        return false;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, kStartTimeoutMs) > 0) {
        char c;
        ssize_t n = read(fds[0], &c, 1);
        if (n <= 0 || c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        fprintf(stderr, "Xvfb at depth %d did not start within %d s\n", depth, kStartTimeoutMs / 1000);
        stop();
        return false;
    }
    display = ":" + number;
    lastStarted = pid;
    // A connection the test opened before is to the server before this one.
    closeTestDisplay();
    setenv("DISPLAY", display.c_str(), 1);
    return true;
}

void PrivateX::stop()
{
    if (pid <= 0)
        return;
    // Closed before the server goes, so that no later request of the test
    // meets a connection whose server is gone.
    const char *now = getenv("DISPLAY");
    if (!display.empty() && now && display == now) {
        closeTestDisplay();
        if (hadDisplay)
            setenv("DISPLAY", previousDisplay.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
    stopProcess(pid, kStopSeconds);
    if (lastStarted == pid)
        lastStarted = previousServer;
    pid = 0;
    display.clear();
}

int testDepth()
{
    const char *d = getenv("KORA_DEPTH");
    return d ? atoi(d) : 0;
}
