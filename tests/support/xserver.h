// A private Xvfb for one test process, started with -displayfd and stopped by its pid.
#pragma once

#include <string>

#include <sys/types.h>

struct PrivateX {
    pid_t pid = 0;
    std::string display;   // ":N"

    // Starts Xvfb at the given depth and points $DISPLAY at it; false when it
    // could not be started (the reason goes to standard error).
    bool start(int depth, int width = 1024, int height = 768);
    void stop();
    ~PrivateX() { stop(); }
};

// The pid of the server the test main started, or 0 (to read its run delay).
pid_t testServerPid();

// The depth the test process was asked to run at (KORA_DEPTH), or 0.
int testDepth();
