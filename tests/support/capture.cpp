// Standard output and error redirected into a temporary file.
#include "capture.h"
#include "files.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

// Points a descriptor at a temporary file, keeping a duplicate from which finish() restores it.
CaptureFd::CaptureFd(int which) : fd(which)
{
    // Text buffered earlier must go to the old destination, not into the capture.
    fflush(stdout);
    fflush(stderr);
    char name[] = "/tmp/kora-capture-XXXXXX";
    int tmp = mkstemp(name);
    path = name;
    saved = dup(fd);
    dup2(tmp, fd);
    close(tmp);
}

std::string CaptureFd::finish()
{
    // Already finished: the destructor's call after an explicit one does nothing.
    if (saved < 0)
        return "";
    fflush(stdout);
    fflush(stderr);
    dup2(saved, fd);
    close(saved);
    saved = -1;
    std::string text = readFile(path);
    remove(path.c_str());
    return text;
}

CaptureFd::~CaptureFd()
{
    finish();
}
