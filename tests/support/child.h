// Running a piece of the test in a child process and collecting what it printed.
#pragma once

#include <functional>
#include <string>

struct ChildResult {
    int status = -1;   // exit status, or -1 when it did not exit normally
    std::string out, err;
};

// Forks; the child runs fn with standard output and error captured and then
// exits with fn's result.
ChildResult runChild(const std::function<int()> &fn);
