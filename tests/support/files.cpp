// Reading and writing whole files, quoting paths for sh, listing and
// scratch directories.
#include "files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

// Holds the file, quoting and scratch-directory helpers that the other test code builds on. Failed
// reads and listings give empty results instead of errors, while ScratchCwd throws when its
// directory cannot be made.
std::string readFile(const std::string &path)
{
    std::string text;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        fclose(f);
    }
    return text;
}

void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::set<std::string> listing(const std::string &dir)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec))
        names.insert(e.path().filename().string());
    return names;
}

std::string shq(const std::string &text)
{
    std::string q = "'";
    // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
    // escaped quote and reopens: it's becomes 'it'\''s'.
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

ScratchCwd::ScratchCwd(const char *tag)
{
    home = fs::current_path().string();
    std::string name = std::string("/tmp/") + tag + "-XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable copy ending in a null byte.
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("cannot make a directory " + name);
    path = buf.data();
    fs::current_path(path);
}

ScratchCwd::~ScratchCwd()
{
    // Step out before removing, so the process is not left in a deleted directory.
    fs::current_path(home);
    std::error_code ec;
    fs::remove_all(path, ec);
}
