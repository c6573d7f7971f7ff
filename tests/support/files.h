// Small file helpers of the tests.
#pragma once

#include <set>
#include <string>

// The whole of a file, empty when it cannot be read.
std::string readFile(const std::string &path);

// Writes bytes as the whole of a file.
void writeFile(const std::string &path, const std::string &bytes);

// The names in a directory (without "." and ".."), empty when it cannot be read.
std::set<std::string> listing(const std::string &dir = ".");

// The text in single quotes for sh.
std::string shq(const std::string &text);

// A fresh directory /tmp/<tag>-XXXXXX that is the working directory while the
// object lives: at the end the old working directory comes back and the
// scratch one is removed with everything in it.
struct ScratchCwd {
    std::string home, path;
    explicit ScratchCwd(const char *tag);
    ~ScratchCwd();
    ScratchCwd(const ScratchCwd &) = delete;
    ScratchCwd &operator=(const ScratchCwd &) = delete;
};
