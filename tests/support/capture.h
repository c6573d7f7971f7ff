// Capturing what the process writes on standard output or standard error.
#pragma once

#include <string>

struct CaptureFd {
    int fd;           // 1 or 2
    int saved = -1;
    std::string path;
    explicit CaptureFd(int which);
    ~CaptureFd();
    // Stops capturing and returns what was written.
    std::string finish();
};
