// Forked children with captured output.
#include "child.h"
#include "files.h"
#include "procs.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

// A forked child inherits everything its parent holds (an open display
// among them) and ends with exit(): that is no leak of the child's own.
static bool inChild;
extern "C" int __lsan_is_turned_off()
{
    return inChild;
}

ChildResult runChild(const std::function<int()> &fn)
{
    char outName[] = "/tmp/kora-child-out-XXXXXX";
    char errName[] = "/tmp/kora-child-err-XXXXXX";
    int outFd = mkstemp(outName);
    int errFd = mkstemp(errName);
    ChildResult r;
    pid_t pid = forkChild();
    if (pid == 0) {
        inChild = true;
        dup2(outFd, 1);
        dup2(errFd, 2);
        int code = fn();
        fflush(stdout);
        fflush(stderr);
        _exit(code);
    }
    close(outFd);
    close(errFd);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readFile(outName);
    remove(outName);
    r.err = readFile(errName);
    remove(errName);
    return r;
}
