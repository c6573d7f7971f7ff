// Running shell commands from a test: status and everything they printed.
#pragma once

#include <string>

#include "files.h"   // shq, the text in single quotes for sh; ScratchDir

struct ShellResult {
    int status = -1;     // exit status, or -1 when killed or out of time
    std::string out;     // standard output and error, interleaved
};

// Runs `sh -c command` in a process group of its own (spawn), with no
// standard input, killed with its group after `seconds`.
ShellResult shell(const std::string &command, double seconds = 120);

bool contains(const std::string &text, const std::string &part);
