// The library's event verbs against a private X server of each depth: the
// window's hints and close protocol, a busy wait that repaints an uncovered
// window and notes a close request while keys stay queued, the discarding
// before a game that keeps the close request, and the play loop's step and
// its paced sleep.
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "keys.h"
#include "koraxx.h"
#include "screen.h"

using Clock = std::chrono::steady_clock;

constexpr int kGreen = 6, kRed = 7;
constexpr int kWaitTicks = 10;   // 0.4 s

// A frame the window is known to show: a red bar on green.
static void openWithFrame()
{
    static bool open = false;
    if (!open) {
        openScreenOnce();
        paleta();
        open = true;
    }
    SETBUFFER = 1;
    clear(kGreen);
    INK = kRed;
    bar(100, 100, 299, 199);
    redraw();
    focusWindow(Miventana);
    XSync(Midisplay, True);   // nothing queued from an earlier case
    INKEY = NINKEY = 0;
    WMCLOSE = 0;
}

static long differsFromFrame()
{
    Display *d = testDisplay();
    XSync(Midisplay, False);
    XSync(d, False);
    XImage *w = XGetImage(d, Miventana, 0, 0, Wancho, Walto, AllPlanes, ZPixmap);
    long n = 0;
    for (int y = 0; y < Walto; y++)
        for (int x = 0; x < Wancho; x++)
            n += XGetPixel(w, x, y) != XGetPixel(offscreenBuffer, x, y);
    XDestroyImage(w);
    return n;
}

static void unmapAndMap()
{
    Display *d = testDisplay();
    XUnmapWindow(d, Miventana);
    XSync(d, False);
    XMapWindow(d, Miventana);
    XSync(d, False);
    focusWindow(Miventana);
}

// Every queued event through the play loop's step; the last key pressed.
static int keyTaken()
{
    XSync(Midisplay, False);
    while (XPending(Midisplay))
        takeevent();
    return inkey();
}

TEST(Window, AsksForKeysAndACloseRequestInsteadOfBeingKilled)
{
    openWithFrame();
    Display *d = testDisplay();
    XWMHints *hints = XGetWMHints(d, Miventana);
    ASSERT_NE(hints, nullptr) << "no WM_HINTS";
    EXPECT_TRUE(hints->flags & InputHint);
    EXPECT_EQ(hints->input, True);
    EXPECT_TRUE(hints->flags & StateHint);
    EXPECT_EQ(hints->initial_state, NormalState);
    XFree(hints);
    Atom *protocols = nullptr;
    int n = 0;
    ASSERT_TRUE(XGetWMProtocols(d, Miventana, &protocols, &n));
    ASSERT_EQ(n, 1);
    EXPECT_EQ(protocols[0], XInternAtom(d, "WM_DELETE_WINDOW", False));
    XFree(protocols);
}

TEST(BusyWait, RepaintsAnUncoveredWindowAndLeavesKeysQueued)
{
    openWithFrame();
    ASSERT_EQ(differsFromFrame(), 0);
    unmapAndMap();
    sendKey(XK_q, true);
    Clock::time_point start = Clock::now();
    std::thread watcher;
    long during = -1;
    // Half-way through the wait the window shows the frame again.
    watcher = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        Display *d = testDisplay();
        XImage *w = XGetImage(d, Miventana, 0, 0, Wancho, Walto, AllPlanes, ZPixmap);
        during = 0;
        for (int y = 0; y < Walto; y++)
            for (int x = 0; x < Wancho; x++)
                during += XGetPixel(w, x, y) != XGetPixel(offscreenBuffer, x, y);
        XDestroyImage(w);
    });
    waitx(kWaitTicks);
    watcher.join();
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(during, 0) << "pixels not painted again during the wait";
    EXPECT_GT(took, 0.38) << "the wait keeps its length";
    EXPECT_EQ(keyTaken(), 'q') << "the key stayed queued for the next reader";
    sendKey(XK_q, false);
}

TEST(BusyWait, NotesACloseRequestAndLeavesKeysQueued)
{
    openWithFrame();
    sendKey(XK_w, true);
    sendCloseRequest(Miventana);
    waitx(5);
    EXPECT_EQ(WMCLOSE, 1);
    EXPECT_EQ(keyTaken(), 'w');
    sendKey(XK_w, false);
}

TEST(Discarding, DropsKeysButKeepsACloseRequestAndRepaints)
{
    openWithFrame();
    sendKey(XK_z, true);
    sendCloseRequest(Miventana);
    unmapAndMap();
    XSync(Midisplay, False);
    dropevents();
    EXPECT_EQ(WMCLOSE, 1);
    EXPECT_EQ(keyTaken(), 0) << "the key was discarded";
    EXPECT_EQ(differsFromFrame(), 0);
    sendKey(XK_z, false);
}

TEST(PlayStep, TakesOneEventAPassAndNotesACloseRequest)
{
    openWithFrame();
    sendCloseRequest(Miventana);
    sendKey(XK_a, true);
    XSync(Midisplay, False);
    while (XPending(Midisplay) && !WMCLOSE)
        takeevent();
    EXPECT_EQ(WMCLOSE, 1);
    EXPECT_EQ(inkey(), 0) << "the key after it is still queued";
    takeevent();
    EXPECT_EQ(inkey(), 'a');
    sendKey(XK_a, false);
}

// pace sleeps the whole time when nothing comes, a second and more too, and
// not at all when an event is already queued. Its sleep is timed by the
// monotonic clock, which ppoll's timeout runs on.
TEST(PlayStep, PaceSleepsTheWholeTimeUnlessAnEventIsQueued)
{
    openWithFrame();
    for (long us : {300000L, 1500000L}) {
        double start = monotonic();
        pace(us);
        double slept = monotonic() - start;
        EXPECT_GE(slept, us / 1e6) << "pace(" << us << ") with no event";
        EXPECT_EQ(XPending(Midisplay), 0) << "nothing came that could have cut it short";
    }
    sendKey(XK_a, true);
    XSync(Midisplay, False);
    double start = monotonic();
    pace(1500000);
    EXPECT_LT(monotonic() - start, 1.5) << "a queued key ends the sleep at once";
    EXPECT_EQ(keyTaken(), 'a') << "and stays queued";
    sendKey(XK_a, false);
}
