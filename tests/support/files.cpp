// Reading and writing whole files, quoting paths for sh, listing and
// scratch directories.
#include "files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <ftw.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Reads in blocks until fread() gives nothing, so it also works where the size is not known
// beforehand. A missing file and an empty one look the same to the caller.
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
    // The temporary stream ends with this statement, which flushes and closes the file, so the
    // bytes can be read back at once. An existing file is cut to nothing first; a failure is not
    // reported.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::set<std::string> listing(const std::string &dir)
{
    std::set<std::string> names;
    std::error_code ec;
    // With ec given, a directory that cannot be opened yields an empty range instead of an
    // exception.
    for (const auto &e : fs::directory_iterator(dir, ec))
        names.insert(e.path().filename().string());
    return names;
}

std::string shq(const std::string &text)
{
    // Inside single quotes sh takes everything literally except the quote itself, so each one
    // closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

ScratchDir::ScratchDir(const char *tag, Where where)
{
    std::string name = std::string("/tmp/") + tag + "-XXXXXX";
    std::vector<char> buf(name.begin(), name.end());
    // mkdtemp() overwrites the X's in place, so it needs a writable, zero-terminated copy.
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("cannot make a directory " + name);
    path = buf.data();
    if (where == kEnter) {
        std::string before = fs::current_path().string();
        if (chdir(path.c_str()) != 0)
            throw std::runtime_error("cannot enter " + path);
        home = before;
    }
}

ScratchDir::~ScratchDir()
{
    // Leaves the folder before removing it, so the process does not end up in a working directory
    // that is gone.
    if (!home.empty() && chdir(home.c_str()) != 0)
        fprintf(stderr, "cannot go back to %s\n", home.c_str());
    if (!getenv("KEEP_TEMP") && !removeTree(path))
        fprintf(stderr, "could not remove all of %s\n", path.c_str());
}

static int removeOne(const char *name, const struct stat *, int, FTW *)
{
    // What cannot go (a folder something is mounted on) stays; the walk goes on.
    remove(name);
    // Any other value would end the nftw() walk here.
    return 0;
}

bool removeTree(const std::string &path)
{
    // Depth first, not following links, not entering another file system.
    nftw(path.c_str(), removeOne, 32, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
    // A folder goes only when it is empty, so anything left below keeps path itself in being, and
    // one check covers the whole tree. A path that never existed counts as removed.
    return access(path.c_str(), F_OK) != 0;
}
