// A test program that starts what a desktop test starts (its private X
// server, a window manager, the game) and then ends as VICTIM_END says:
// "kill" waits to be killed, "xerror" makes an X error that the test
// support's handler reports, "xlib-exit" makes one under Xlib's own handler
// (which ends the process at once), "abort" aborts. Before it ends it writes
// its children, one "pid name" a line, to the file VICTIM_READY. Run by
// cleanup_test, which checks that none of them outlives it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <unistd.h>

#include "files.h"
#include "gamerun.h"
#include "procs.h"
#include "screen.h"

// The processes whose parent is this one, as "pid name" lines.
static std::string children()
{
    std::string list;
    DIR *proc = opendir("/proc");
    if (!proc)
        return list;
    while (dirent *e = readdir(proc)) {
        int pid = atoi(e->d_name);
        if (pid <= 0)
            continue;
        std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        int parent = 0;
        if (sscanf(stat.c_str() + close + 1, " %*c %d", &parent) == 1 && parent == getpid())
            list += std::to_string(pid) + " " + stat.substr(open + 1, close - open - 1) + "\n";
    }
    closedir(proc);
    return list;
}

TEST(Victim, StartsItsProgramsAndEndsAsTold)
{
    const char *end = getenv("VICTIM_END");
    const char *ready = getenv("VICTIM_READY");
    ASSERT_TRUE(end && ready) << "run by cleanup_test";
    ScratchDir home("deziv1-victim-wm");
    pid_t manager = spawn({"openbox", "--sm-disable"}, {"HOME=" + home.path, "XDG_CONFIG_HOME=" + home.path, "LD_PRELOAD"},
                          home.path + "/out.txt", home.path + "/err.txt");
    ASSERT_GT(manager, 0);
    // The game comes once the manager has taken the screen, as in the desktop
    // tests: a window mapped while the manager starts may be left unmanaged.
    Display *d = testDisplay();
    Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    bool managing = waitUntil([&] {
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char *value = nullptr;
        bool there = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &n,
                                        &after, &value) == Success && n == 1;
        if (value)
            XFree(value);
        return there;
    }, 15, 0.1);
    ASSERT_TRUE(managing) << "openbox did not take the screen within 15 s: " << readFile(home.path + "/err.txt");
    GameRun game;
    // What matters here is that the game runs and has its window; where a
    // machine too busy leaves it unsettled, the test support already says so.
    game.start();
    ASSERT_TRUE(game.pid > 0 && game.window) << "the game did not open its window";
    std::string list = children();
    writeFile(std::string(ready) + ".part", list);
    ASSERT_EQ(rename((std::string(ready) + ".part").c_str(), ready), 0);

    std::string how = end;
    if (how == "kill") {
        std::this_thread::sleep_for(std::chrono::seconds(120));
    } else if (how == "xerror" || how == "xlib-exit") {
        if (how == "xlib-exit")
            XSetErrorHandler(nullptr);
        // The focus on a window that is not shown: BadMatch in X_SetInputFocus.
        Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
        XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
        XSync(d, False);
    } else if (how == "abort") {
        abort();
    }
}
