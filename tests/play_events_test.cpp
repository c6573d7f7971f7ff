// The real game binary under a flood of events and during tile-set switches:
// a key still shows at once after seconds of pointer motion, without the
// game's memory growing, and a switch reaches the window as one whole frame.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool, ...) would break its templates.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gamerun.h"
#include "keys.h"
#include "procs.h"
#include "screen.h"
#include "testsheet.h"
#include "timing.h"
#include "xserver.h"

using Clock = std::chrono::steady_clock;

constexpr int kFloodPerSecond = 2000;
constexpr double kFloodSeconds = 10;
constexpr int kFloodBatches = 200; // per second, each sent at its own time
constexpr double kKeyShowsSeconds = 0.5;
constexpr long kGrowthLimitKb = 200;
// Memory is measured from this far into the flood to its end: what a busy
// machine makes the event queue hold while the game waits for a processor is
// kept by Xlib for later and is not growth; a queue the game cannot drain
// grows for as long as the flood lasts.
constexpr double kSettleSeconds = 2;
constexpr int kSwitches = 100;
constexpr double kSwitchShowsSeconds = 2;
// The window's inside on the root window: mapped at (16, 16), border 10.
constexpr int kInsideX = 26, kInsideY = 26;
// The middle column of lane 8, an empty lane of the well, rows 0..447.
constexpr int kEmptyLaneX = 146 + 32 * 8 + 16, kWellRows = 448;
constexpr int kEmptyTile = 8;

// Anonymous resident memory of a process (heap, stacks), in KB.
static long anonymousKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 8, "RssAnon:") == 0)
            return std::atol(line.c_str() + 8);
    return -1;
}

// Pointer motion over the game's window, perSecond events a second for the
// given time, from a child process with a connection of its own. Each event
// moves the pointer by one pixel, so that every one is delivered.
static pid_t startFlood(int perSecond, double seconds)
{
    fflush(stdout);
    fflush(stderr);
    pid_t pid = forkChild();
    if (pid != 0)
        return pid;
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        _exit(2);
    int batches = (int)(kFloodBatches * seconds), each = perSecond / kFloodBatches;
    Clock::time_point start = Clock::now();
    long n = 0;
    for (int b = 0; b < batches; b++) {
        auto due = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>((double)b / kFloodBatches));
        while (Clock::now() < due)
            usleep(200);
        for (int i = 0; i < each; i++, n++)
            XTestFakeMotionEvent(d, DefaultScreen(d), kInsideX + 300 + (int)(n & 1), kInsideY + 300, 0);
        XFlush(d);
    }
    XSync(d, False);
    XCloseDisplay(d);
    _exit(0);
}

TEST(Play, AKeyShowsAtOnceAfterAFloodOfPointerMotion)
{
    GameRun g;
    // Pieces that never line up: a cascade's flash reads no events, and what
    // queues meanwhile is no fault of the loop.
    g.randomValues = dealing({"645", "312"});
    ASSERT_TRUE(g.start());
    ASSERT_TRUE(waitForPlay(g));
    // Drop the first piece, so that the floor holds a tile whose colour tells
    // the tile sets apart whatever the falling pieces do. Its bottom tile
    // differs from the two above it, so no run can ever take it away.
    tapKey(XK_space);
    std::string landed;
    ASSERT_TRUE(waitUntil(
        [&] {
            landed = laneOf(g.well(), 5).substr(11);
            return landed.find_first_of(".?") == std::string::npos;
        },
        3))
        << g.well();
    std::string floorTile = landed.substr(2);

    pid_t flood = startFlood(kFloodPerSecond, kFloodSeconds);
    ASSERT_GT(flood, 0);
    usleep((useconds_t)(kSettleSeconds * 1e6));
    long before = anonymousKb(g.pid);
    int status = -1;
    waitpid(flood, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the flood did not run";
    long after = anonymousKb(g.pid);

    // Key 2 acts in every iteration: the floor's tile takes sheet 2's colours.
    Clock::time_point pressed = Clock::now();
    double delay0 = g.runDelay() + runDelayOf(testServerPid());
    tapKey(XK_2);
    g.sheet = 2;
    bool shown = waitUntil([&] { return laneOf(g.well(), 5).substr(13) == floorTile; }, 10, 0.005);
    // Less what the game and the server waited for a processor on a busy machine.
    double took = secondsSince(pressed) - (g.runDelay() + runDelayOf(testServerPid()) - delay0);
    printf("after %d motion events a second for %.0f s: the key showed in %.3f s, anonymous memory "
           "%ld KB %.0f s into the flood, %ld KB at its end\n",
           kFloodPerSecond, kFloodSeconds, took, before, kSettleSeconds, after);
    EXPECT_TRUE(shown) << g.well();
    EXPECT_LT(took, kKeyShowsSeconds) << "the key showed " << took << " s after the flood";
    ASSERT_GT(before, 0);
    EXPECT_LE(after - before, kGrowthLimitKb) << "memory grew from " << before << " KB to " << after << " KB";
    EXPECT_EQ(g.quit(), 0);
}

// Sheet s of the test sheets with an empty tile of its own colour, so that
// an empty lane shows which sheet painted it.
static void writeTintedSheet(const std::string &path, int sheet, const unsigned char rgb[3])
{
    ASSERT_TRUE(writeTestSheet(path, sheet));
    FILE *f = fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    // The palette is the last 768 bytes, components shifted to 8 bits.
    ASSERT_EQ(fseek(f, -768 + 3 * kEmptyTile, SEEK_END), 0);
    for (int i = 0; i < 3; i++)
        fputc(rgb[i] << 2, f);
    ASSERT_EQ(fclose(f), 0);
}

TEST(Play, ATileSetSwitchReachesTheWindowAsOneWholeFrame)
{
    GameRun g;
    ASSERT_TRUE(g.start());
    const unsigned char tints[2][3] = {{10, 50, 20}, {50, 10, 40}};
    writeTintedSheet(g.dir + "/tazu2.pcx", 2, tints[0]);
    writeTintedSheet(g.dir + "/tazu3.pcx", 3, tints[1]);
    ASSERT_TRUE(waitForPlay(g));
    std::array<unsigned long, 3> empties = {g.pixelOf(kEmptyTile), serverPixel(tints[0]), serverPixel(tints[1])};
    ASSERT_EQ(std::set<unsigned long>(empties.begin(), empties.end()).size(), 3u);

    Display *d = testDisplay();
    int captures = 0, mixed = 0, missing = 0;
    std::string firstMixed;
    for (int n = 0; n < kSwitches; n++) {
        int want = 1 + n % 2; // the sheets 2 and 3 in turn
        tapKey(want == 1 ? XK_2 : XK_3);
        Clock::time_point pressed = Clock::now();
        bool whole = false;
        while (!whole && secondsSince(pressed) < kSwitchShowsSeconds) {
            XImage *column = XGetImage(d, g.window, kEmptyLaneX, 0, 1, kWellRows, AllPlanes, ZPixmap);
            ASSERT_NE(column, nullptr);
            std::set<int> sheets;
            int wanted = 0;
            for (int row = 0; row < kWellRows; row++) {
                unsigned long p = XGetPixel(column, 0, row);
                for (int s = 0; s < 3; s++)
                    if (p == empties[s]) {
                        sheets.insert(s);
                        wanted += s == want;
                    }
            }
            XDestroyImage(column);
            captures++;
            if (sheets.size() > 1 && mixed++ == 0)
                firstMixed = "switch " + std::to_string(n + 1) + ": " + std::to_string(wanted) + " of " +
                             std::to_string(kWellRows) + " rows new";
            whole = wanted == kWellRows;
        }
        missing += !whole;
    }
    printf("%d switches, %d captures of the empty lane, %d holding two tile sets\n", kSwitches, captures,
           mixed);
    EXPECT_EQ(missing, 0) << "switches that never showed the new sheet";
    EXPECT_EQ(mixed, 0) << mixed << " of " << captures << " captures hold two tile sets; first at "
                        << firstMixed;
    EXPECT_GE(captures, kSwitches);
    EXPECT_EQ(g.quit(), 0);
}
