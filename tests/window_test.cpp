// What the desktop reads from the game's window: WM_CLASS, _NET_WM_PID,
// WM_CLIENT_MACHINE and _NET_WM_ICON, all in place when the window asks to
// be mapped, beside the name and the fixed-size hints it always had.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child.h"
#include "gamerun.h"
#include "koraxx.h"
#include "procs.h"
#include "screen.h"
#include "winprops.h"

namespace {

constexpr int kWindowIconSizes[] = {16, 32, 48};

// A minimal window manager in a child process: it takes the redirect of the
// root window, answers the game's map and move requests, and reports what
// the window carried at the moment it asked to be mapped.
struct MapWatcher {
    pid_t pid = 0;
    int report = -1;   // read end: one line, written at the map request

    bool start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        fflush(stdout);
        fflush(stderr);
        pid = forkChild();
        if (pid == 0) {
            close(fds[0]);
            _exit(watch(fds[1]));
        }
        close(fds[1]);
        report = fds[0];
        // The child says "ready" once the redirect is taken.
        return readLine(5) == "ready";
    }

    static int watch(int out)
    {
        Display *d = XOpenDisplay(nullptr);
        if (!d)
            return 2;
        XSelectInput(d, DefaultRootWindow(d), SubstructureRedirectMask | SubstructureNotifyMask);
        XSync(d, False);
        if (write(out, "ready\n", 6) != 6)
            return 3;
        alarm(30);
        bool mapped = false, moved = false;
        while (!mapped || !moved) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MapRequest) {
                WindowProps p = readWindowProps(d, e.xmaprequest.window);
                std::string line = p.name + "|" + p.instance + "|" + p.klass + "|" + p.machine + "|" +
                                   std::to_string(p.pid) + "|" + std::to_string(p.icon.size()) + "\n";
                if (write(out, line.data(), line.size()) != (ssize_t)line.size())
                    return 3;
                XMapWindow(d, e.xmaprequest.window);
                mapped = true;
            } else if (e.type == ConfigureRequest) {
                const XConfigureRequestEvent &r = e.xconfigurerequest;
                XWindowChanges c = {r.x, r.y, r.width, r.height, r.border_width, r.above, r.detail};
                XConfigureWindow(d, r.window, (unsigned)r.value_mask, &c);
                moved = mapped;
            }
            XSync(d, False);
        }
        XCloseDisplay(d);
        return 0;
    }

    std::string readLine(double seconds)
    {
        std::string line;
        char c;
        pollfd p = {report, POLLIN, 0};
        while (poll(&p, 1, (int)(seconds * 1000)) > 0 && read(report, &c, 1) == 1) {
            if (c == '\n')
                return line;
            line += c;
        }
        return line;
    }

    int finish()
    {
        int status = -1;
        if (pid > 0) {
            for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; i++)
                usleep(50000);
            if (kill(pid, 0) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
            pid = 0;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    ~MapWatcher()
    {
        finish();
        if (report >= 0)
            close(report);
    }
};

TEST(WindowIdentity, TheGameNamesItsWindowBeforeItIsMapped)
{
    MapWatcher watcher;
    ASSERT_TRUE(watcher.start());
    GameRun run;
    ASSERT_TRUE(run.start()) << run.err();
    std::string atMap = watcher.readLine(10);
    EXPECT_EQ(watcher.finish(), 0);
    // name | instance | class | machine | pid | values of the icon
    std::string icon = std::to_string(2 * 3 + 16 * 16 + 32 * 32 + 48 * 48);
    EXPECT_EQ(atMap, "Deziv1|deziv1|Deziv1|" + hostName() + "|" + std::to_string(run.pid) + "|" + icon);

    WindowProps p = readWindowProps(testDisplay(), run.window);
    EXPECT_EQ(p.name, "Deziv1");
    ASSERT_TRUE(p.hasClass);
    EXPECT_EQ(p.instance, "deziv1");
    EXPECT_EQ(p.klass, "Deziv1");
    EXPECT_EQ(p.machine, hostName());
    EXPECT_EQ(p.pid, run.pid);
    // The fixed size stays as it was: minimum, maximum and base 640 x 480.
    EXPECT_EQ(p.hintFlags, PMinSize | PMaxSize | PBaseSize);
    EXPECT_EQ(p.minW, 640);
    EXPECT_EQ(p.maxW, 640);
    EXPECT_EQ(p.baseW, 640);
    EXPECT_EQ(p.minH, 480);
    EXPECT_EQ(p.maxH, 480);
    EXPECT_EQ(p.baseH, 480);

    // The window icon is the icon files' own pictures.
    auto icons = iconsBySize(p.icon);
    EXPECT_EQ(icons.size(), 3u);
    for (int size : kWindowIconSizes) {
        std::vector<unsigned long> file = iconFilePixels(size);
        ASSERT_EQ(file.size(), (size_t)size * size) << size;
        ASSERT_TRUE(icons.count(size)) << size;
        size_t first = 0;
        while (first < file.size() && icons[size][first] == file[first])
            first++;
        EXPECT_EQ(first, file.size()) << "the " << size << " pixel window icon differs from its file at pixel "
                                      << first << std::hex << ": " << icons[size][first] << " against "
                                      << file[first];
    }
    EXPECT_EQ(run.quit(), 0);
}

// The library knows no program: without a class or an icon handed to it,
// mode sets only the process and the machine.
TEST(WindowIdentity, TheLibraryAloneSetsOnlyProcessAndMachine)
{
    ChildResult r = runChild([] {
        snprintf(VARI, sizeof VARI, "probe");
        mode(10);
        WindowProps p = readWindowProps(Midisplay, Miventana);
        int wrong = 0;
        wrong |= p.hasClass ? 1 : 0;
        wrong |= p.icon.empty() ? 0 : 2;
        wrong |= p.pid == getpid() ? 0 : 4;
        wrong |= p.machine == hostName() ? 0 : 8;
        wrong |= p.name == "probe" ? 0 : 16;
        mode(2);
        return wrong;
    });
    EXPECT_EQ(r.status, 0) << "1 class, 2 icon, 4 pid, 8 machine, 16 name: " << r.err;
}

} // namespace
