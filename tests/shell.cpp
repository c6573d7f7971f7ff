// Running shell commands from a test.
#include "shell.h"

#include <cstdlib>

#include <unistd.h>

#include "files.h"
#include "procs.h"

// Output goes to a temporary file, not a pipe, so a command that prints a lot cannot block while
// reap waits.
ShellResult shell(const std::string &command, double seconds)
{
    ShellResult r;
    char name[] = "/tmp/deziv1-shell-XXXXXX";
    int fd = mkstemp(name);
    // Status stays -1 with empty output; the command never ran.
    if (fd < 0)
        return r;
    close(fd);
    Launch l;
    l.argv = {"/bin/sh", "-c", command};
    l.in = "/dev/null";
    l.out = l.err = name;
    bool late = false;
    r.status = reap(spawn(l), seconds, &late);
    r.out = readFile(name);
    if (late)
        r.out += "\n(killed after " + std::to_string(seconds) + " s)";
    unlink(name);
    return r;
}

// An empty part counts as contained in every text.
bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}
