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

// A fresh folder /tmp/<tag>-XXXXXX, removed with everything in it when the
// object ends, never crossing into another file system (a root with /dev
// mounted inside keeps it), and kept when KEEP_TEMP is set. With kEnter it
// is also the working directory while it lives, and the one before comes
// back at the end. Throws when it cannot be made or entered.
struct ScratchDir {
    enum Where { kStay, kEnter };
    std::string path;
    explicit ScratchDir(const char *tag = "deziv1-test", Where where = kStay);
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

  private:
    std::string home;   // the working directory to go back to; "" when not entered
};

// Removes path and everything under it on its own file system; false when
// something stayed.
bool removeTree(const std::string &path);
