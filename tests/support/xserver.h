// A private Xvfb for one test process, started with -displayfd and stopped by its pid.
#pragma once

#include <string>

#include <sys/types.h>

// Servers nest: one started while another runs (a screen of another size
// for a few tests) takes $DISPLAY and the test's own connection over until it
// stops, and its stop gives both back to the one before it, so that the
// tests after it run on that one again in the same process.
struct PrivateX {
    pid_t pid = 0;
    std::string display;   // ":N"

    // Starts Xvfb at the given depth and points $DISPLAY and the test's own
    // connection at it; false when it could not be started (the reason goes
    // to standard error).
    bool start(int depth, int width = 1024, int height = 768);
    // Closes the test's own connection to it, stops it and points $DISPLAY
    // back where it pointed before start.
    void stop();
    ~PrivateX() { stop(); }

  private:
    bool hadDisplay = false;
    std::string previousDisplay;
    pid_t previousServer = 0;
};

// The pid of the server the test main started, or 0 (to read its run delay).
pid_t testServerPid();

// The depth the test process was asked to run at (KORA_DEPTH), or 0.
int testDepth();
