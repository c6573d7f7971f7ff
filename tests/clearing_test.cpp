// Match clearing over a table of wells: what is removed, what falls, the
// score, the removal cues, the waits and the repaints of each landing.
#include <chrono>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "deziv1.h"
#include "koraxx.h"
#include "screen.h"
#include "timing.h"
#include "well_fixture.h"
#include "xserver.h"

using namespace deziv1;

struct Case {
    const char *name;
    WellText before;                  // lowest rows, row 15 last
    WellText after;                   // lowest rows once the well is stable
    int removed;                      // tiles removed, 100 points each
    int passes;                       // passes that found runs: one cue and 0.8 s of flash each
    const char *row1 = "......";      // hidden row above the well, before
    const char *row1After = "......"; // and after
};

// A well whose top rows are given and whose lanes marked in `lanes` are
// filled below them down to the floor, 'a' with 1 1 2 2..., 'b' with
// 3 3 4 4...: never three alike in any direction.
static WellText full(std::initializer_list<std::string> top, const std::string &lanes)
{
    WellText rows(top);
    while (rows.size() < 14) {
        std::string r(6, '.');
        for (int l = 0; l < 6; l++)
            if (lanes[l] != '.') {
                const char *pattern = lanes[l] == 'b' ? "3344" : "1122";
                r[l] = pattern[rows.size() % 4];
            }
        rows.push_back(r);
    }
    return rows;
}

static const Case kCases[] = {
    {"NoRun",
     {"......", "12....", "21.123"},
     {"......", "12....", "21.123"}, 0, 0},
    {"ThreeInARow",
     {"..4...", ".556..", "2111.3"},
     {"......", "..4...", "2556.3"}, 3, 1},
    {"FourInARow",
     {"4.....", "2222.1"},
     {"......", "4....1"}, 4, 1},
    {"FiveInARow",
     {"....6.", "55555."},
     {"......", "....6."}, 5, 1},
    {"SixInARow",
     {"12.12.", "333333"},
     {"......", "12.12."}, 6, 1},
    {"VerticalThree",
     {"..1...", "..2...", "..3...", "..3...", "..3..."},
     {"......", "......", "......", "..1...", "..2..."}, 3, 1},
    {"VerticalFive",
     {".....4", ".....2", ".....2", ".....2", ".....2", ".....2"},
     {"......", "......", "......", "......", "......", ".....4"}, 5, 1},
    {"LShapeSharesItsCorner",
     {"1.....", "4.....", "4.....", "444..."},
     {"......", "......", "......", "1....."}, 5, 1},
    {"TShapeSharesItsJoint",
     {".222..", ".123..", ".321.."},
     {"......", ".1.3..", ".3.1.."}, 5, 1},
    {"VShapeSharesItsPoint",
     {"6...6.", "16.62.", "21631."},
     {"......", "1...2.", "21.31."}, 5, 1},
    {"CrossSharesItsMiddle",
     {"..3...", ".333..", ".131.."},
     {"......", "......", ".1.1.."}, 5, 1},
    {"Diagonal",
     {"2.....", "54....", "156...", "325..."},
     {"......", "2.....", "14....", "326..."}, 3, 1},
    {"AntiDiagonal",
     {".....2", "....45", "...651", "...523"},
     {"......", ".....2", "....41", "...623"}, 3, 1},
    {"ThreeInTheTopRow",
     full({"666..."}, "aba..."),
     full({"......"}, "aba..."), 3, 1},
    {"VerticalRunReachingTheTopRow",
     full({".....4", ".....4", ".....4", ".....4"}, ".....a"),
     full({"......", "......", "......", "......"}, ".....a"), 4, 1},
    {"CascadeOverThreePasses",
     {"4.233.", "111223"},
     {"......", "4....."}, 9, 3},
    {"WallsFloorAndTheRowAboveNeverMatch",
     {"1....1", "1....1", "2....2", "2....2", "1....1", "1....1", "2....2",
      "2....2", "1....1", "1....1", "2....2", "2....2", "1....1", "11..11"},
     {"1....1", "1....1", "2....2", "2....2", "1....1", "1....1", "2....2",
      "2....2", "1....1", "1....1", "2....2", "2....2", "1....1", "11..11"}, 0, 0},
    {"TopmostLandingKeepsTheRowOneTile",
     full({"..4...", "..4..."}, "..a..."),
     full({"......", "..4..."}, "..a..."), 2, 1, "..4...", "......"},
};

class Clearing : public testing::TestWithParam<Case> {
};

// Xlib counts requests sent through its XCB connection only once it sends
// again itself, as a flush does: every count below is taken after one.
static unsigned long requestsOfOneRepaint()
{
    XSync(Midisplay, False);
    unsigned long before = NextRequest(Midisplay);
    redraw();
    XFlush(Midisplay);
    unsigned long n = NextRequest(Midisplay) - before;
    XSync(Midisplay, False);
    return n;
}

// Paper over the score and over the place where the test draws its own number.
static void clearScores()
{
    INK = 0;
    bar(510, 100, 573, 115);
    bar(510, 300, 573, 315);
}

// True when the window shows at (x, y) the same picture as at (510, 100).
static bool sameAsScore(int x, int y, int width)
{
    Grab a(Miventana, 510, 100, width, 16), b(Miventana, x, y, width, 16);
    if (!a.image || !b.image)
        return false;
    for (int py = 0; py < 16; py++)
        for (int px = 0; px < width; px++)
            if (a.at(510 + px, 100 + py) != b.at(x + px, y + py))
                return false;
    return true;
}

TEST_P(Clearing, RemovesRunsLetsTilesFallAndScores)
{
    const Case &c = GetParam();
    openWell();
    WellText before = fromBottom(c.before), after = fromBottom(c.after);
    clearScores();
    loadWell(before, c.row1);
    signed char frame[sizeof cu];
    memcpy(frame, cu, sizeof cu);

    // As a landing leaves it: the score drawn, the well shown.
    constexpr int kBase = 10;
    pu = kBase;
    FONTX = FONTY = 2;
    INK = 251;
    PAPER = 0;
    printn(510, 100, pu);
    repintar();
    INK = 5;
    // The flash's waits answer an Expose: none may be left from the mapping
    // of the window, whose events this fixture never reads.
    XSync(Midisplay, True);
    unsigned long perRepaint = requestsOfOneRepaint();
    startSound();

    XFlush(Midisplay);
    unsigned long requests = NextRequest(Midisplay);
    auto start = std::chrono::steady_clock::now();
    double delay0 = runDelay() + runDelayOf(testServerPid());
    blinea();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // What a busy machine added: the time this thread and the server waited
    // for a processor.
    double delayed = runDelay() + runDelayOf(testServerPid()) - delay0;
    XFlush(Midisplay);
    requests = NextRequest(Midisplay) - requests;

    EXPECT_EQ(wellGrid(), after) << show(wellGrid());
    EXPECT_EQ(gridRow1(), c.row1After);
    for (int i = 0; i < (int)sizeof cu; i++) {
        int lane = i / kRows, row = i % kRows;
        bool proper = lane >= 3 && lane <= 8 && row >= 1 && row <= 15;
        if (!proper) {
            EXPECT_EQ(cu[i], frame[i])
                << "walls, floor, row 0 and margin stay: lane " << lane << ", row " << row;
        }
    }
    EXPECT_EQ(pu, kBase + 100 * c.removed);
    EXPECT_EQ(INK, c.removed ? 251 : 5);

    // The player sees the stable well and the final score.
    EXPECT_EQ(wellShown(), after) << show(wellShown());
    INK = 251;
    printn(510, 300, kBase + 100 * c.removed);
    redrawz(510, 300, 510, 300, 64, 16);
    EXPECT_TRUE(sameAsScore(510, 300, 64)) << "the window shows the score " << kBase + 100 * c.removed;

    // One removal cue per pass with runs, and nothing else.
    ASSERT_TRUE(soundOpen()) << "the test must run on the stand-in sound device";
    EXPECT_EQ(cuesOf(kRemovalByte, kRemovalLength), c.passes);
    EXPECT_EQ(soundWrites().size(), (size_t)c.passes);

    // Every pass repaints twice; one with runs twice more during its flash.
    EXPECT_EQ(requests, (4 * c.passes + 2) * perRepaint) << "repaints: " << (double)requests / perRepaint;

    // Two waits of 0.4 s (each at least 39 hundredths) per pass with runs.
    if (c.passes == 0) {
        EXPECT_LT(seconds - delayed, 0.39) << "no wait without a run; " << delayed << " s waiting for a processor";
    } else {
        EXPECT_GE(seconds, 0.78 * c.passes);
    }
}

INSTANTIATE_TEST_SUITE_P(Wells, Clearing, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });
