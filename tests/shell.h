// Running shell commands from a test: status and everything they printed.
#pragma once

#include <string>

#include "files.h"   // shq, the text in single quotes for sh

struct ShellResult {
    int status = -1;     // exit status, or -1 when killed or out of time
    std::string out;     // standard output and error, interleaved
};

// Runs `sh -c command` in a process group of its own, killed after `seconds`.
ShellResult shell(const std::string &command, double seconds = 120);

// A fresh folder under /tmp, removed with what it holds (never crossing into
// another file system) unless KEEP_TEMP is set.
struct ScratchDir {
    std::string path;
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
};

bool contains(const std::string &text, const std::string &part);
