// The real game binary as a desktop program: the window manager's close
// button ends it normally during play and at the name entry, an uncovered
// window shows its screen again at once in every screen, and the name entry
// takes what the keyboard composes through the X input method.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool, ...) would break its templates.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files.h"
#include "gamerun.h"
#include "keys.h"
#include "koraxx.h"
#include "procs.h"
#include "screen.h"
#include "testsheet.h"
#include "timing.h"
#include "xserver.h"

using Clock = std::chrono::steady_clock;

// Default colours of the score screens (the game's paleta).
constexpr int kWhite = 1, kCyan = 2, kBlue = 4, kYellow = 5;
// The echo of the name: the prompt ">" at (90, 75), cells FONTXX = 6 wide,
// the core font's baseline FONTYY = 8 below the top.
constexpr int kEchoX = 96, kCellWidth = 6, kEchoBaseline = 83;

// ---- a window manager of the test's own ----------------------------------------

struct Manager {
    const char *name;
    std::vector<std::string> argv;
    // Below it the test cannot read the game's window back: xfwm4 shows it
    // black, and fluxbox takes cells of a depth-8 colormap while it settles,
    // so which of the game's colours get their own cell depends on who asks
    // first.
    int lowestDepth;
};
static void PrintTo(const Manager &m, std::ostream *os)
{
    *os << m.name;
}
static const Manager kManagers[] = {
    {"openbox", {"openbox", "--sm-disable"}, 8},
    {"fluxbox", {"fluxbox"}, 15},
    // xfwm4 keeps its settings behind a session bus of its own.
    {"xfwm4", {"dbus-run-session", "--", "xfwm4", "--compositor=off", "--sm-client-disable"}, 15},
};

// The manager runs in a process group of its own in a home of its own, and
// is stopped by that group's id, which is its pid.
struct RunningManager {
    pid_t pid = 0;
    ScratchDir home{"deziv1-wm"};

    bool start(const Manager &m)
    {
        pid = spawn(m.argv, {"HOME=" + home.path, "XDG_CONFIG_HOME=" + home.path, "NO_AT_BRIDGE=1", "LD_PRELOAD"},
                    home.path + "/out.txt", home.path + "/err.txt");
        Display *d = testDisplay();
        Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
        return waitUntil([&] {
            Atom type;
            int format;
            unsigned long n, after;
            unsigned char *value = nullptr;
            bool there = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format,
                                            &n, &after, &value) == Success && n == 1;
            if (value)
                XFree(value);
            return there;
        }, 15, 0.1);
    }
    ~RunningManager()
    {
        if (pid > 0) {
            kill(-pid, SIGTERM);
            reap(pid, 5);
        }
    }
};

// ---- what the test sends -------------------------------------------------------------

// The close button as a pager or a task bar presses it: the manager is asked
// on the root window and sends the window its close request.
static void askManagerToClose(Window w)
{
    Display *d = testDisplay();
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "_NET_CLOSE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = 2;   // from a pager
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(d, False);
}

// A minimise through the manager (the ICCCM's request to iconify) and a
// restore through it (the EWMH's activation, as a task bar clicks it);
// false when the manager did not take the window off the screen and back.
static bool minimiseAndRestore(const GameRun &g)
{
    Display *d = testDisplay();
    auto viewable = [&](bool want) {
        return waitUntil([&] {
            XWindowAttributes a;
            return XGetWindowAttributes(d, g.window, &a) && (a.map_state == IsViewable) == want;
        }, 3, 0.01);
    };
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = g.window;
    e.xclient.message_type = XInternAtom(d, "WM_CHANGE_STATE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = IconicState;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(d, False);
    if (!viewable(false))
        return false;
    e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    e.xclient.data.l[0] = 2;   // from a pager
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(d, False);
    bool back = viewable(true);
    focusWindow(g.window, 300, 300);
    return back;
}

// A minimise and a restore on a desktop without a compositor: the window
// loses its contents and is exposed again.
static void unmapAndMap(const GameRun &g)
{
    Display *d = testDisplay();
    XUnmapWindow(d, g.window);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    XMapWindow(d, g.window);
    XSync(d, False);
    waitUntil([&] {
        XWindowAttributes a;
        return XGetWindowAttributes(d, g.window, &a) && a.map_state == IsViewable;
    }, 2, 0.005);
    focusWindow(g.window, 300, 300);
}

// ---- what the test reads ----------------------------------------------------------------

static unsigned long defaultColour(int k)
{
    return serverPixel(&tleta[3 * k]);
}

static XImage *grabWindow(const GameRun &g)
{
    Display *d = testDisplay();
    XSync(d, False);
    return XGetImage(d, g.window, 0, 0, 640, 480, AllPlanes, ZPixmap);
}

static long differing(XImage *a, XImage *b)
{
    long n = 0;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++)
            n += XGetPixel(a, x, y) != XGetPixel(b, x, y);
    return n;
}

// The window once two looks 50 ms apart agree.
static XImage *settledWindow(const GameRun &g)
{
    XImage *img = grabWindow(g);
    for (int i = 0; i < 40; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        XImage *again = grabWindow(g);
        long n = differing(img, again);
        XDestroyImage(img);
        img = again;
        if (n == 0)
            break;
    }
    return img;
}

// Unmaps and maps the window and waits for it to show `before` again; the
// pixels that still differ after the time given.
static long uncover(const GameRun &g, XImage *before, double seconds)
{
    unmapAndMap(g);
    long left = -1;
    waitUntil([&] {
        XImage *now = grabWindow(g);
        left = differing(before, now);
        XDestroyImage(now);
        return left == 0;
    }, seconds, 0.01);
    return left;
}

// Which of the first `cells` cells of the name's echo hold white ink.
static std::vector<bool> echoInk(const GameRun &g, int cells)
{
    std::vector<bool> ink(cells);
    Grab s(g.window, kEchoX, 75, cells * kCellWidth, 10);
    if (!s.image)
        return ink;
    for (int c = 0; c < cells; c++)
        for (int x = 0; x < kCellWidth; x++)
            for (int y = 75; y < 85; y++)
                if (s.at(kEchoX + c * kCellWidth + x, y) == defaultColour(kWhite))
                    ink[c] = true;
    return ink;
}

static bool isEntryScreen(const GameRun &g)
{
    Grab s(g.window, 0, 0, 320, 160);
    return s.image && s.at(300, 14) == defaultColour(kCyan) && s.at(300, 120) == defaultColour(kBlue);
}

static bool isTableScreen(const GameRun &g)
{
    Grab s(g.window, 0, 0, 320, 200);
    return s.image && s.at(20, 100) == defaultColour(kYellow) && s.at(300, 120) == defaultColour(kYellow);
}

// Plays until the game is over and the name entry shows: pieces that never
// line up, dropped in the middle lane.
static bool reachNameEntry(GameRun &g)
{
    if (!waitForPlay(g))
        return false;
    bool over = dropUntilGameOver(g);
    // The blanks of the drop key still queued are read by the name entry;
    // BackSpace takes them off again once the entry shows.
    if (!over || !waitUntil([&] { return isEntryScreen(g); }, 10))
        return false;
    // The player's click on the window, should a manager have moved the
    // focus meanwhile.
    focusWindow(g.window, 300, 300);
    return true;
}

static void clearTypedBlanks()
{
    for (int i = 0; i < 40; i++)
        tapKey(XK_BackSpace);
}

// The name of rank 1 in the score file, as its bytes up to the first zero.
static std::string bestName(const GameRun &g)
{
    std::string pun = readFile(g.dir + "/tazu.pun");
    std::string name;
    for (int i = 0; pun.size() == 68 && i < 8 && pun[20 + 6 * i]; i++)
        name += pun[20 + 6 * i];
    return name;
}

static std::vector<std::string> imeEnvironment()
{
    // Xlib's own input method with the compose rules of a UTF-8 locale.
    return {"LC_ALL=C.UTF-8", "XMODIFIERS=@im=none"};
}

// ---- close under a window manager ---------------------------------------------------

class UnderManager : public testing::TestWithParam<Manager> {
  protected:
    void SetUp() override
    {
        if (testDepth() < GetParam().lowestDepth)
            GTEST_SKIP() << "the game's window cannot be read back under " << GetParam().name << " at depth "
                         << testDepth();
        ASSERT_TRUE(wm.start(GetParam())) << GetParam().name << " did not start";
    }
    RunningManager wm;
};

TEST_P(UnderManager, TheCloseButtonDuringPlayEndsTheGameWithStatus0)
{
    GameRun g;
    ASSERT_TRUE(g.start());
    ASSERT_TRUE(waitForPlay(g)) << saveWindowPng(g.window, g.logs + "/play.png");
    askManagerToClose(g.window);
    EXPECT_EQ(g.waitExit(5), 0) << g.err();
    EXPECT_EQ(g.err(), "");
    std::string out = g.out();
    EXPECT_EQ(out.substr(out.size() - 16), "Cerrando sonido\n") << "the sound device closed on the way out";
}

TEST_P(UnderManager, TheCloseButtonAtTheNameEntrySavesTheTypedNameAndEnds)
{
    GameRun g;
    g.randomValues = dealing({"645", "312"});
    ASSERT_TRUE(g.start());
    ASSERT_TRUE(reachNameEntry(g));
    clearTypedBlanks();
    typeText("Lu");
    // The echo shows before the close.
    ASSERT_TRUE(waitUntil([&] { return echoInk(g, 3) == std::vector<bool>{true, true, false}; }, 3))
        << saveWindowPng(g.window, g.logs + "/entry.png");
    askManagerToClose(g.window);
    EXPECT_EQ(g.waitExit(8), 0) << g.err();
    EXPECT_EQ(bestName(g), "Lu");
    EXPECT_EQ(g.err(), "");
}

TEST_P(UnderManager, TheNameEntryShowsAgainAfterAMinimiseAndTakesKeysAsBefore)
{
    GameRun g;
    g.randomValues = dealing({"645", "312"});
    ASSERT_TRUE(g.start());
    ASSERT_TRUE(reachNameEntry(g));
    clearTypedBlanks();
    typeText("Io");
    XImage *entry = settledWindow(g);
    ASSERT_TRUE(minimiseAndRestore(g));
    long left = -1;
    waitUntil([&] {
        XImage *now = grabWindow(g);
        left = now ? differing(entry, now) : -1;
        if (now)
            XDestroyImage(now);
        return left == 0;
    }, 2, 0.01);
    XDestroyImage(entry);
    EXPECT_EQ(left, 0) << "pixels of the name entry not shown again; " << saveWindowPng(g.window, g.logs + "/restored.png");
    typeText("n\r");
    ASSERT_TRUE(waitUntil([&] { return isTableScreen(g); }, 5));
    EXPECT_EQ(bestName(g), "Ion");
}

INSTANTIATE_TEST_SUITE_P(Managers, UnderManager, testing::ValuesIn(kManagers),
                         [](const testing::TestParamInfo<Manager> &p) { return std::string(p.param.name); });

// ---- full screen under a manager ---------------------------------------------------

// A screen on which full screen is 2x: 1280x960 centred in 1600x1200.
constexpr int kFullWidth = 1600, kFullHeight = 1200;
constexpr int kFullScale = 2, kFullX = 160, kFullY = 120;

// Full screen on or off as a pager or the window's menu asks for it (EWMH).
static void askFullScreen(Window w, bool on)
{
    Display *d = testDisplay();
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = on ? 1 : 0;   // add, remove
    e.xclient.data.l[1] = (long)XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    e.xclient.data.l[3] = 2;            // from a pager
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(d, False);
}

static bool windowSizeIs(const GameRun &g, int width, int height, double seconds = 5)
{
    return waitUntil([&] {
        XWindowAttributes a;
        return XGetWindowAttributes(testDisplay(), g.window, &a) && a.width == width && a.height == height;
    }, seconds, 0.01);
}

static XImage *grabFull(const GameRun &g)
{
    XSync(testDisplay(), False);
    return XGetImage(testDisplay(), g.window, 0, 0, kFullWidth, kFullHeight, AllPlanes, ZPixmap);
}

// The full-screen window's pixels that are not `plain` (a 640x480 read of
// the window) at 2x, centred, with black around, leaving out the frame
// pixels `skip` names.
static long notScaled(XImage *full, XImage *plain, const std::function<bool(int, int)> &skip = nullptr)
{
    Display *d = testDisplay();
    unsigned long black = BlackPixel(d, DefaultScreen(d));
    long n = 0;
    for (int y = 0; y < kFullHeight; y++)
        for (int x = 0; x < kFullWidth; x++) {
            int fx = x - kFullX, fy = y - kFullY;
            bool inside = fx >= 0 && fx < 640 * kFullScale && fy >= 0 && fy < 480 * kFullScale;
            if (inside && skip && skip(fx / kFullScale, fy / kFullScale))
                continue;
            unsigned long want = inside ? XGetPixel(plain, fx / kFullScale, fy / kFullScale) : black;
            n += XGetPixel(full, x, y) != want;
        }
    return n;
}

// Polls the full-screen window until it shows `plain` scaled; the pixels
// still wrong when the time is up.
static long waitScaled(const GameRun &g, XImage *plain, double seconds,
                       const std::function<bool(int, int)> &skip = nullptr)
{
    long left = -1;
    waitUntil([&] {
        XImage *now = grabFull(g);
        left = now ? notScaled(now, plain, skip) : -1;
        if (now)
            XDestroyImage(now);
        return left == 0;
    }, seconds, 0.05);
    return left;
}

static void shot(const GameRun &g, const std::string &name)
{
    if (const char *dir = getenv("KORA_SHOT_DIR"))
        saveWindowPng(g.window, std::string(dir) + "/" + name);
}

class FullScreen : public testing::TestWithParam<Manager> {
  protected:
    void SetUp() override
    {
        if (testDepth() < GetParam().lowestDepth)
            GTEST_SKIP() << "the game's window cannot be read back under " << GetParam().name << " at depth "
                         << testDepth();
        // Until the case ends, DISPLAY and the test's own connection go to it.
        ASSERT_TRUE(big.start(testDepth(), kFullWidth, kFullHeight));
        ASSERT_TRUE(wm.start(GetParam())) << GetParam().name << " did not start";
    }
    PrivateX big;
    RunningManager wm;
};

TEST_P(FullScreen, PlayShowsTheWholeGameAt2xOnBlackAndBackAt640x480)
{
    GameRun g;
    ASSERT_TRUE(g.start());
    ASSERT_TRUE(waitForPlay(g));
    XImage *plain = grabWindow(g);
    askFullScreen(g.window, true);
    ASSERT_TRUE(windowSizeIs(g, kFullWidth, kFullHeight)) << GetParam().name << " did not make it full screen";
    // The piece falls meanwhile: the well and the preview are left out.
    auto moving = [](int x, int y) { return (x >= 140 && x < 360) || (x >= 520 && x < 575 && y >= 180 && y < 300); };
    EXPECT_EQ(waitScaled(g, plain, 3, moving), 0) << saveWindowPng(g.window, g.logs + "/full-play.png");
    shot(g, std::string("full-play-") + GetParam().name + ".png");
    XDestroyImage(plain);
    askFullScreen(g.window, false);
    ASSERT_TRUE(windowSizeIs(g, 640, 480));
    EXPECT_TRUE(waitForPlay(g, 2)) << "the well at its own place again";
    EXPECT_EQ(g.quit(), 0);
}

// The game at its name entry with "Ab" typed and echoed: the picture that
// windows of other sizes are compared with.
static bool atEntryWithAbTyped(GameRun &g)
{
    g.randomValues = dealing({"645", "312"});
    if (!g.start() || !reachNameEntry(g))
        return false;
    clearTypedBlanks();
    typeText("Ab");
    return waitUntil([&] { return echoInk(g, 3) == std::vector<bool>{true, true, false}; }, 3);
}

TEST_P(FullScreen, TheNameEntryAndTheTableShowScaledWithTheTextTypedAtEitherSize)
{
    GameRun g;
    ASSERT_TRUE(atEntryWithAbTyped(g));
    XImage *entry = settledWindow(g);
    askFullScreen(g.window, true);
    ASSERT_TRUE(windowSizeIs(g, kFullWidth, kFullHeight)) << GetParam().name << " did not make it full screen";
    EXPECT_EQ(waitScaled(g, entry, 3), 0) << "the name entry at 2x; " << saveWindowPng(g.window, g.logs + "/full-entry.png");
    XDestroyImage(entry);

    // Typed at full screen: what shows is the 640x480 entry with the letter, at 2x.
    typeText("c");
    bool echoed = waitUntil([&] {
        Grab s(g.window, kFullX + kEchoX * kFullScale, kFullY + 75 * kFullScale, 3 * kCellWidth * kFullScale, 20);
        if (!s.image)
            return false;
        int inked = 0;
        for (int c = 0; c < 3; c++)
            for (int x = 0; x < kCellWidth * kFullScale; x++)
                for (int y = 0; y < 20; y++)
                    if (s.at(s.x + c * kCellWidth * kFullScale + x, s.y + y) == defaultColour(kWhite)) {
                        inked++;
                        x = kCellWidth * kFullScale;
                        break;
                    }
        return inked == 3;
    }, 3);
    EXPECT_TRUE(echoed) << saveWindowPng(g.window, g.logs + "/full-echo.png");
    shot(g, std::string("full-entry-") + GetParam().name + ".png");
    XImage *full = grabFull(g);
    askFullScreen(g.window, false);
    ASSERT_TRUE(windowSizeIs(g, 640, 480));
    XImage *back = settledWindow(g);
    EXPECT_EQ(notScaled(full, back), 0) << "the entry typed at 2x is the entry at 640x480, scaled";
    XDestroyImage(full);
    XDestroyImage(back);

    tapKey(XK_Return);
    ASSERT_TRUE(waitUntil([&] { return isTableScreen(g); }, 5));
    XImage *table = grabWindow(g);
    askFullScreen(g.window, true);
    ASSERT_TRUE(windowSizeIs(g, kFullWidth, kFullHeight));
    // The table holds for 2.8 s.
    EXPECT_EQ(waitScaled(g, table, 2), 0) << "the table at 2x; " << saveWindowPng(g.window, g.logs + "/full-table.png");
    shot(g, std::string("full-table-") + GetParam().name + ".png");
    XDestroyImage(table);
    EXPECT_EQ(bestName(g), "Abc");
}

// The two managers here that make a window of fixed size full screen.
static const Manager kFullScreenManagers[] = {kManagers[1], kManagers[2]};
INSTANTIATE_TEST_SUITE_P(Managers, FullScreen, testing::ValuesIn(kFullScreenManagers),
                         [](const testing::TestParamInfo<Manager> &p) { return std::string(p.param.name); });

// ---- a window made smaller than the frame and back -----------------------------------

// The pixels of a 400x300 window that are not `plain` shrunk to 400x300
// (each the frame pixel under its centre, or a neighbour of it).
static long notShrunk(XImage *small, XImage *plain)
{
    long n = 0;
    for (int y = 0; y < 300; y++)
        for (int x = 0; x < 400; x++) {
            int fx = (2 * x + 1) * 640 / 800, fy = (2 * y + 1) * 480 / 600;
            bool ok = false;
            for (int dy = -1; dy <= 1 && !ok; dy++)
                for (int dx = -1; dx <= 1 && !ok; dx++)
                    ok = XGetPixel(small, x, y) ==
                         XGetPixel(plain, std::clamp(fx + dx, 0, 639), std::clamp(fy + dy, 0, 479));
            n += !ok;
        }
    return n;
}

// Without a manager the server takes the size asked for the window, as a
// tiling manager's own request would be taken.
TEST(Resize, AWindowSmallerThanTheFrameShowsAllOfItShrunkAndTheFrameAgainWhenBack)
{
    GameRun g;
    ASSERT_TRUE(atEntryWithAbTyped(g));
    XImage *entry = settledWindow(g);
    Display *d = testDisplay();
    XResizeWindow(d, g.window, 400, 300);
    XSync(d, False);
    long left = -1;
    waitUntil([&] {
        XImage *now = XGetImage(d, g.window, 0, 0, 400, 300, AllPlanes, ZPixmap);
        left = now ? notShrunk(now, entry) : -1;
        if (now)
            XDestroyImage(now);
        return left == 0;
    }, 3, 0.05);
    EXPECT_EQ(left, 0) << "the entry shrunk to 400x300; " << saveWindowPng(g.window, g.logs + "/shrunk.png");
    XResizeWindow(d, g.window, 640, 480);
    XSync(d, False);
    waitUntil([&] {
        XImage *now = grabWindow(g);
        left = now ? differing(entry, now) : -1;
        if (now)
            XDestroyImage(now);
        return left == 0;
    }, 3, 0.05);
    EXPECT_EQ(left, 0) << "the entry at 640x480 again";
    XDestroyImage(entry);
    typeText("c\r");
    ASSERT_TRUE(waitUntil([&] { return isTableScreen(g); }, 5));
    EXPECT_EQ(bestName(g), "Abc");
}

// ---- close without a manager: the request as a manager sends it -------------------------

TEST(Close, ARequestDuringTheTitleEndsTheGameOnceTheWaitEnds)
{
    GameRun g;
    ASSERT_TRUE(g.start());
    ASSERT_TRUE(waitUntil([&] { return g.indexAt(255, 185) == kSmallIndex; }, 8));
    double delay0 = g.runDelay();
    sendCloseRequest(g.window);
    Clock::time_point sent = Clock::now();
    EXPECT_EQ(g.waitExit(5), 0);
    // Beside the time the game waited for a processor on a busy machine.
    double delayed = g.runDelay() - delay0;
    EXPECT_LT(secondsSince(sent) - delayed, 1.5) << "at most the rest of one title picture; " << delayed
                                                 << " s waiting for a processor";
    EXPECT_EQ(g.err(), "");
    EXPECT_TRUE(g.cues().empty()) << "neither the rest of the title, with its cue, nor the first spawn";
}

TEST(Close, ARequestDuringTheGameOverPictureEndsTheNameWithWhatWasTypedSavesItAndEnds)
{
    GameRun g;
    g.randomValues = dealing({"645", "312"});
    ASSERT_TRUE(g.start());
    ASSERT_TRUE(waitForPlay(g));
    ASSERT_TRUE(dropUntilGameOver(g));
    // Typed during the picture's wait, then the close: the keys stay queued
    // for the name entry, which ends once it has read them.
    typeText("Zu");
    double delay0 = g.runDelay();
    sendCloseRequest(g.window);
    Clock::time_point sent = Clock::now();
    EXPECT_EQ(g.waitExit(8), 0);
    // Beside the time the game waited for a processor on a busy machine.
    double delayed = g.runDelay() - delay0;
    EXPECT_LT(secondsSince(sent) - delayed, 2.5) << "the rest of the picture's 1.2 s, then no table; " << delayed
                                                 << " s waiting for a processor";
    std::string name = bestName(g);
    EXPECT_EQ(name.substr(name.find_first_not_of(' ')), "Zu") << "'" << name << "'";
    EXPECT_EQ(g.err(), "");
}

// ---- uncovering ------------------------------------------------------------------------

TEST(Uncover, TheNameEntryTheTableAndTheTitleShowTheirScreenAgainAndKeysActAsBefore)
{
    GameRun g;
    g.randomValues = dealing({"645", "312"});
    ASSERT_TRUE(g.start());
    ASSERT_TRUE(reachNameEntry(g));
    clearTypedBlanks();
    typeText("Ab");
    XImage *entry = settledWindow(g);
    EXPECT_EQ(uncover(g, entry, 1), 0) << "pixels of the name entry not shown again";
    XDestroyImage(entry);
    // Keys typed after the window came back go on the same line.
    typeText("c\r");
    ASSERT_TRUE(waitUntil([&] { return isTableScreen(g); }, 5));
    EXPECT_EQ(bestName(g), "Abc");

    XImage *table = settledWindow(g);
    EXPECT_EQ(uncover(g, table, 1), 0) << "pixels of the table not shown again";
    XDestroyImage(table);
    // Escape during the table has no effect; a 9 during the title is
    // discarded before the game.
    tapKey(XK_Escape);

    ASSERT_TRUE(waitUntil([&] { return g.indexAt(255, 185) == kSmallIndex; }, 8));
    XImage *title = grabWindow(g);
    EXPECT_EQ(uncover(g, title, 0.5), 0) << "pixels of the title picture not shown again";
    XDestroyImage(title);
    tapKey(XK_9);
    ASSERT_TRUE(waitForPlay(g, 8));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(laneOf(g.well(), 6), "..............") << g.well();
    EXPECT_EQ(g.quit(), 0);
}

TEST(Uncover, PlayShowsTheGameScreenAgain)
{
    GameRun g;
    ASSERT_TRUE(g.start());
    ASSERT_TRUE(waitForPlay(g));
    XImage *before = grabWindow(g);
    unmapAndMap(g);
    // The piece may have fallen meanwhile: look at the part beside the well,
    // but for the preview box, which the frame holds before the window does.
    long left = -1;
    auto inPreview = [](int x, int y) { return x >= 520 && x < 575 && y >= 180 && y < 300; };
    waitUntil([&] {
        XImage *now = grabWindow(g);
        left = 0;
        for (int y = 0; y < 480; y++)
            for (int x = 450; x < 640; x++)
                left += !inPreview(x, y) && XGetPixel(before, x, y) != XGetPixel(now, x, y);
        XDestroyImage(now);
        return left == 0;
    }, 1, 0.01);
    XDestroyImage(before);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(g.quit(), 0);
}

// ---- the input method ------------------------------------------------------------------

TEST(InputMethod, DeadKeysComposeLatin1GoesInAsItsByteAndTheRestIsRefused)
{
    GameRun g;
    g.randomValues = dealing({"645", "312"});
    // A German keyboard's keys: a dead circumflex, sharp s and the euro sign.
    for (KeySym k : {XK_dead_circumflex, XK_ssharp, XK_EuroSign})
        ASSERT_NE(keycodeFor(k), 0);
    ASSERT_TRUE(g.start(imeEnvironment()));
    ASSERT_TRUE(reachNameEntry(g));
    clearTypedBlanks();
    tapKey(XK_dead_circumflex);
    tapKey(XK_e);
    tapKey(XK_ssharp);
    // Two cells echoed: the composed letter took one.
    ASSERT_TRUE(waitUntil([&] { return echoInk(g, 3) == std::vector<bool>{true, true, false}; }, 3));
    if (const char *shots = getenv("KORA_SHOT_DIR"))
        saveWindowPng(g.window, std::string(shots) + "/name-entry-composed.png");

    // The euro sign: its cell flashes, the console says why, nothing stays.
    tapKey(XK_EuroSign);
    int cellX = kEchoX + 2 * kCellWidth;
    bool flashed = waitUntil([&] {
        Grab s(g.window, cellX, 75, kCellWidth, 10);
        return s.image && s.at(cellX + 2, kEchoBaseline - 2) == defaultColour(kWhite) &&
               s.at(cellX + 4, kEchoBaseline - 5) == defaultColour(kWhite);
    }, 2, 0.005);
    EXPECT_TRUE(flashed) << "the refused character's cell flashes";
    EXPECT_TRUE(waitUntil([&] { return g.err().find("U+20AC") != std::string::npos; }, 2)) << g.err();
    EXPECT_TRUE(waitUntil([&] { return echoInk(g, 3) == std::vector<bool>{true, true, false}; }, 2))
        << "no character is left in its cell";
    typeText("A\r");
    ASSERT_TRUE(waitUntil([&] { return isTableScreen(g); }, 5));
    EXPECT_EQ(bestName(g), "\xEA\xDF" "A");
    EXPECT_EQ(g.quit(), 0);
}
