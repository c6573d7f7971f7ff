// The game on a Wayland desktop: a headless Weston of the test's own with
// Xwayland, the game on Xwayland's display, its window read back, a piece
// moved with XTEST, the window's properties as the compositor's window
// manager reads them, and Escape.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "gamerun.h"
#include "keys.h"
#include "procs.h"
#include "screen.h"
#include "winprops.h"

namespace {

// Weston on its headless back end with Xwayland, a private runtime directory
// and socket name; stopped by its pid, which takes Xwayland with it.
struct Weston {
    ScratchDir dir{"weston"};
    pid_t pid = 0;
    std::string log, display;

    bool start()
    {
        std::string runtime = dir.path + "/run";
        std::filesystem::create_directories(runtime);
        chmod(runtime.c_str(), 0700);
        log = dir.path + "/weston.log";
        std::string socket = "deziv1-test-" + std::to_string(getpid());
        pid = spawn({"weston", "--backend=headless-backend.so", "--xwayland", "--socket=" + socket,
                     "--width=1024", "--height=768", "--idle-time=0", "--no-config", "--log=" + log},
                    {"XDG_RUNTIME_DIR=" + runtime, "DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"},
                    dir.path + "/weston.out", dir.path + "/weston.out");
        // Weston names the display Xwayland will answer on; Xwayland itself
        // starts with the first X client.
        const std::string said = "xserver listening on display ";
        return waitUntil([&] {
            std::string text = readFile(log);
            size_t at = text.find(said);
            if (at == std::string::npos)
                return false;
            size_t end = text.find_first_not_of(":0123456789", at + said.size());
            display = text.substr(at + said.size(), end - at - said.size());
            return display.size() > 1;
        }, 15, 0.05);
    }

    ~Weston() { stopProcess(pid); }
};

// The lane of the well (3..8) as text from the top row, '.' for empty.
std::string lane(const std::string &well, int l)
{
    std::string s;
    for (int row = 0; row < 14; row++)
        s += well[row * 7 + (l - 3)];
    return s;
}

// A key pressed and released on the game's window. A headless Weston has no
// keyboard, so its window manager never gives an X window the focus and
// takes back any focus set from outside; the focus is set here with the
// server grabbed, so that no other client's request comes between it and
// the XTEST key.
void keyToWindow(Window w, KeySym sym)
{
    Display *d = testDisplay();
    KeyCode code = keycodeFor(sym);
    XGrabServer(d);
    XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
    XTestFakeKeyEvent(d, code, True, 0);
    XTestFakeKeyEvent(d, code, False, 0);
    XSync(d, False);
    XUngrabServer(d);
    XSync(d, False);
}

TEST(Wayland, TheGamePlaysOnXwaylandUnderWeston)
{
    Weston weston;
    ASSERT_TRUE(weston.start()) << readFile(weston.log) << readFile(weston.dir.path + "/weston.out");
    setenv("DISPLAY", weston.display.c_str(), 1);
    Display *d = testDisplay();
    ASSERT_NE(d, nullptr) << "Xwayland does not answer on " << weston.display << "\n" << readFile(weston.log);
    EXPECT_EQ(DefaultDepth(d, DefaultScreen(d)), 24);

    GameRun run;
    ASSERT_TRUE(run.start()) << run.err();
    // The window itself, not the root: a rootless server shows nothing there.
    ASSERT_TRUE(waitUntil([&] { return run.cell(5, 3) == 1 && run.cell(5, 4) == 2; }, 15))
        << "the first piece did not show in its lane:\n"
        << run.well();

    WindowProps p = readWindowProps(d, run.window);
    EXPECT_EQ(p.name, "Deziv1");
    EXPECT_EQ(p.instance, "deziv1");
    EXPECT_EQ(p.klass, "Deziv1");
    EXPECT_EQ(p.machine, hostName());
    EXPECT_EQ(p.pid, run.pid);
    auto icons = iconsBySize(p.icon);
    for (int size : {16, 32, 48}) {
        ASSERT_TRUE(icons.count(size)) << size;
        EXPECT_TRUE(icons[size] == iconFilePixels(size)) << "window icon " << size;
    }

    // 7 moves the piece one lane to the left. A press read in an iteration
    // with a gravity step does nothing, so a press may be repeated, but the
    // piece moves only once.
    bool moved = false;
    for (int i = 0; i < 3 && !moved; i++) {
        keyToWindow(run.window, XK_7);
        moved = waitUntil([&] { return lane(run.well(), 4).find("12") != std::string::npos; }, 1);
    }
    EXPECT_TRUE(moved) << run.well();
    EXPECT_EQ(lane(run.well(), 3).find_first_not_of('.'), std::string::npos) << run.well();
    EXPECT_EQ(lane(run.well(), 5).find_first_not_of('.'), std::string::npos) << run.well();
    saveWindowPng(run.window, weston.dir.path + "/window.png");

    // Escape, pressed until the play loop reads it.
    for (int i = 0; i < 60 && run.waitExit(0.3) < 0; i++)
        keyToWindow(run.window, XK_Escape);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out().find("Libreria KORA \ndepth=24 640x480\n"), std::string::npos) << run.out();
    EXPECT_EQ(stopProcess(weston.pid), 0) << readFile(weston.log);
    weston.pid = 0;
}

} // namespace
