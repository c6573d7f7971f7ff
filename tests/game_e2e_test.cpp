// The real game binary: start-up, title, game screen, the fall, the keys,
// the tile sets, runs, game over and Escape, read back from the window, the
// console, the score file and the stand-in sound device.
#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <X11/keysym.h>

#include "gamerun.h"
#include "keys.h"
#include "screen.h"
#include "testsheet.h"
#include "textcheck.h"
#include "timing.h"
#include "xserver.h"

using Clock = std::chrono::steady_clock;

constexpr int kMoveCue = 2, kDropCue = 3, kRemovalCue = 4, kGameOverCue = 5;

// How often a cue reached the device, counting only those before the first
// `until` cue when one is given.
static int cueCount(const GameRun &g, int cue, int until = 0)
{
    int n = 0;
    for (int c : g.cues()) {
        if (c == until)
            break;
        n += c == cue;
    }
    return n;
}

// Presses a key until the game has read it, which it tells by playing `cue`
// once: a key read in an iteration with a gravity step does nothing.
static bool pressRead(const GameRun &g, KeySym key, int cue)
{
    int before = cueCount(g, cue);
    for (int tries = 0; tries < 5; tries++) {
        tapKey(key);
        if (waitUntil([&] { return cueCount(g, cue) > before; }, 0.5))
            return cueCount(g, cue) == before + 1;
    }
    return false;
}

TEST(Game, StartsUpShowsTheTitleAndTheGameScreenAndQuitsOnEscape)
{
    GameRun g;
    auto t0 = Clock::now();
    ASSERT_TRUE(g.start());
    // The title banner, then the three title pictures in order.
    std::vector<int> phases;
    auto phase = [&]() -> int {
        if (g.indexAt(255, 185) == kSmallIndex && g.indexAt(240, 95) == kLargeIndex)
            return 1;
        if (g.indexAt(205, 195) == kTitleIndex)
            return 3;
        if (textShown(g, 230, 200, "PRESENTA", 251, 0, 2))
            return 2;
        if (g.cell(5, 3) == 1)
            return 4;
        return 0;
    };
    bool bannerSeen = false;
    waitUntil([&] {
        if (!bannerSeen && g.indexAt(1, 1) >= 0) {
            Grab banner(g.window, 0, 0, 640, 8);
            for (int x = 0; x < 640 && !bannerSeen; x++)
                for (int y = 0; y < 8 && !bannerSeen; y++)
                    bannerSeen = banner.at(x, y) == g.pixelOf(251);
        }
        int p = phase();
        if (p && (phases.empty() || phases.back() != p))
            phases.push_back(p);
        return p == 4;
    }, 15, 0.01);
    EXPECT_TRUE(bannerSeen) << "the banner in index 251 at the top";
    EXPECT_EQ(phases, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_GT(secondsSince(t0), 0.4 + 0.72 + 2.4 - 0.3) << "start-up waits and three title pictures of 0.8 s";

    // The game screen.
    struct Label {
        const char *text;
        int x, y, ink;
    } labels[] = {
        {"RECORD", 510, 0, 254},      {"0", 510, 16, 251},          {"PUNTOS", 510, 80, 254},
        {"PROXIMO", 510, 152, 249},   {"7<-(8)->9", 490, 404, 250}, {" Espacio ", 490, 420, 250},
        {"ESC Salir", 490, 436, 250}, {"1-6 Figuras", 465, 460, 250},
    };
    for (const Label &l : labels) {
        std::string why;
        EXPECT_TRUE(textShown(g, l.x, l.y, l.text, l.ink, 0, 2, &why)) << why;
    }
    EXPECT_EQ(g.indexAt(15, 65), kTitleIndex);
    EXPECT_EQ(g.indexAt(65, 295), kSmallIndex);
    EXPECT_EQ(g.indexAt(55, 345), kLargeIndex);
    // The border: ten outlines, 254 outermost on the right.
    for (int i = 1; i <= 10; i++)
        EXPECT_EQ(Grab(g.window, 444 - i, 200, 1, 1).at(444 - i, 200), g.pixelOf(255 - i))
            << "right border line " << i;
    // The score field stays empty until the first landing.
    Grab score(g.window, 510, 100, 64, 16);
    for (int y = 100; y < 116; y++)
        for (int x = 510; x < 574; x++)
            ASSERT_EQ(score.at(x, y), g.pixelOf(0));

    EXPECT_EQ(g.quit(), 0);
    EXPECT_EQ(g.out(), "opening /dev/dsp...done.\n"
                       "setting unsigned 8-bit format...done.\n"
                       "setting mono mode...done.\n"
                       "setting sound rate to 8000Hz...got 8000Hz...done.\n"
                       "setting soundfrags...done.\n"
                       "Libreria KORA \ndepth=" + std::to_string(testDepth()) + " 640x480\n"
                       "Cerrando sonido\n");
    EXPECT_EQ(g.err(), "");
    std::vector<int> cues = g.cues();
    ASSERT_GE(cues.size(), 2u);
    EXPECT_EQ(cues[0], 1) << "the start cue with the title";
    EXPECT_EQ(cues[1], 2) << "the move cue of the first spawn";
    EXPECT_NE(g.dspLog().find("close"), std::string::npos);
}

TEST(Game, TheFirstPieceFallsARowEvery600msAndLandsOnTheFloorForTenPoints)
{
    GameRun g;
    ASSERT_TRUE(g.start());
    ASSERT_TRUE(waitForPlay(g));
    // Each move is known to lie between the asking of the reading before the
    // one that showed it and the return of that one.
    struct Move {
        double from, at;
    };
    std::vector<Move> moves;
    int lastRow = 3;
    auto t0 = Clock::now();
    double askedBefore = 0;
    double game0 = runDelayOf(g.pid), server0 = runDelayOf(testServerPid());
    bool landed = waitUntil([&] {
        double asked = secondsSince(t0);
        std::string w = g.well();
        double at = secondsSince(t0);
        std::string col = laneOf(w, 5);
        size_t top = col.rfind('1');
        if (top != std::string::npos && (int)top + 2 != lastRow) {
            lastRow = (int)top + 2;
            moves.push_back({askedBefore, at});
        }
        askedBefore = asked;
        return textShown(g, 510, 100, "10", 251, 0, 2);
    }, 14, 0.01);
    double gameDelay = runDelayOf(g.pid) - game0, serverDelay = runDelayOf(testServerPid()) - server0;
    ASSERT_TRUE(landed);
    // The next piece has already spawned at the top of the same lane.
    std::string w = g.well();
    EXPECT_EQ(laneOf(w, 5).substr(3), "........312") << w;
    for (int l : {3, 4, 6, 7, 8})
        EXPECT_EQ(laneOf(w, l), "..............") << w;
    // The middle tile went from row 3 to row 14: eleven steps of 0.6 s. On
    // the game's clock a step comes once the hundredths have passed the 60
    // counted from the step before: 0.60 to 0.62 s later, and one turn of the
    // play loop. The window shows it once the server has carried the
    // picture out, within kServerTurn of its sending on a processor of its
    // own; a busy machine delays the game and the server by the time they
    // waited for one.
    constexpr double kShortestStep = 0.60, kLongestStep = 0.62 + 0.0015, kServerTurn = 0.05;
    ASSERT_EQ(moves.size(), 11u);
    for (size_t i = 1; i < moves.size(); i++) {
        double longest = moves[i].at - moves[i - 1].from, shortest = moves[i].from - moves[i - 1].at;
        EXPECT_GE(longest, kShortestStep - kServerTurn - serverDelay)
            << "step " << i << ", the server waited " << serverDelay << " s for a processor";
        EXPECT_LE(shortest, kLongestStep + kServerTurn + gameDelay + serverDelay)
            << "step " << i << ", the game waited " << gameDelay << " s and the server " << serverDelay
            << " s for a processor";
    }
    EXPECT_EQ(g.quit(), 0);
}

TEST(Game, SevenAndNineMoveAndEightCyclesBlockedAtTheWalls)
{
    GameRun g;
    ASSERT_TRUE(g.start());
    ASSERT_TRUE(waitForPlay(g));
    // Every press of 7, 9 and 8 that the game reads plays the move cue,
    // refused ones too.
    for (int i = 0; i < 4; i++)
        ASSERT_TRUE(pressRead(g, XK_7, kMoveCue)) << "press " << i;
    // Two lanes to the left wall; the third and fourth press are refused.
    EXPECT_TRUE(waitUntil([&] { return laneOf(g.well(), 3).find("12") != std::string::npos; }, 1));
    std::string w = g.well();
    EXPECT_EQ(laneOf(w, 4).find_first_not_of('.'), std::string::npos) << w;
    EXPECT_EQ(laneOf(w, 5).find_first_not_of('.'), std::string::npos) << w;
    for (int i = 0; i < 7; i++)
        ASSERT_TRUE(pressRead(g, XK_9, kMoveCue)) << "press " << i;
    EXPECT_TRUE(waitUntil([&] { return laneOf(g.well(), 8).find("12") != std::string::npos; }, 1)) << g.well();
    ASSERT_TRUE(pressRead(g, XK_8, kMoveCue));
    // Middle 1, bottom 2, top 3 becomes middle 2, bottom 3, top 1.
    EXPECT_TRUE(waitUntil([&] { return laneOf(g.well(), 8).find("123") != std::string::npos ||
                                       laneOf(g.well(), 8).find("23") != std::string::npos; }, 1)) << g.well();
    EXPECT_EQ(g.quit(), 0);
    EXPECT_EQ(cueCount(g, kMoveCue), 1 + 4 + 7 + 1) << "the spawn's cue and one for each key read";
}

TEST(Game, SpaceDropsThePieceAndScoresTwoPointsAPress)
{
    GameRun g;
    ASSERT_TRUE(g.start());
    ASSERT_TRUE(waitForPlay(g));
    auto t0 = Clock::now();
    double game0 = g.runDelay(), server0 = runDelayOf(testServerPid());
    tapKey(XK_space);
    tapKey(XK_space);
    tapKey(XK_space);
    // 3 presses, 6 points, and the 10 of the landing.
    ASSERT_TRUE(waitUntil([&] { return textShown(g, 510, 100, "16", 251, 0, 2); }, 3));
    // Well under 1.5 s on processors of their own; a busy machine adds what
    // the game and the server waited for one.
    double delayed = g.runDelay() - game0 + runDelayOf(testServerPid()) - server0;
    EXPECT_LT(secondsSince(t0) - delayed, 1.5) << "eleven rows at one per hundredth; " << delayed
                                               << " s waiting for a processor";
    EXPECT_EQ(laneOf(g.well(), 5).substr(11), "312");
    EXPECT_EQ(g.quit(), 0);
    int drops = 0;
    for (int c : g.cues())
        drops += c == 3;
    EXPECT_EQ(drops, 3);
}

TEST(Game, KeysOneToSixRepaintTheWellFromAnotherSheet)
{
    GameRun g;
    ASSERT_TRUE(g.start());
    ASSERT_TRUE(waitForPlay(g));
    int previewBefore = g.indexAt(540, 230);
    ASSERT_GE(previewBefore, 1);
    tapKey(XK_3);
    g.sheet = 3;
    // The piece's tiles now show sheet 3's colours for codes 1 and 2.
    EXPECT_TRUE(waitUntil([&] { return g.cell(5, 3) == 1 || g.cell(5, 4) == 1; }, 1)) << g.well();
    EXPECT_TRUE(waitUntil([&] { return laneOf(g.well(), 5).find("12") != std::string::npos; }, 1)) << g.well();
    // The preview keeps the old sheet's pictures until the next spawn.
    g.sheet = 1;
    EXPECT_EQ(g.indexAt(540, 230), previewBefore);
    EXPECT_EQ(g.quit(), 0);
}

// The tiles of the piece in `l` between rows 2 and 6, top first, when it is
// the only thing there; empty otherwise.
static std::string pieceIn(const std::string &well, int l)
{
    std::string top = laneOf(well, l).substr(0, 5);
    size_t a = top.find_first_not_of('.');
    if (a == std::string::npos || a + 3 > top.size() || top.substr(a, 3).find('.') != std::string::npos)
        return "";
    if (top.find_first_not_of('.', a + 3) != std::string::npos)
        return "";
    return top.substr(a, 3);
}

TEST(Game, ARestingPieceSlidesOffAndFallsOn)
{
    GameRun g;
    ASSERT_TRUE(g.start());
    ASSERT_TRUE(waitForPlay(g));
    tapKey(XK_space);
    // The second piece comes to rest on the first, bottom tile in row 12.
    std::string second;
    ASSERT_TRUE(waitUntil([&] {
        std::string col = laneOf(g.well(), 5);
        if (col.substr(11) != "312" || col[10] == '.' || col[8] == '.')
            return false;
        second = col.substr(8, 3);
        return true;
    }, 10)) << g.well();
    // Blocked at one step, it is fixed at the next; slide it off in between.
    std::this_thread::sleep_for(std::chrono::milliseconds(750));
    tapKey(XK_7);
    bool single = second[0] == second[1] && second[1] == second[2];
    ASSERT_TRUE(waitUntil([&] {
        std::string w = g.well();
        return laneOf(w, 4).substr(11) == (single ? "..." : second);
    }, 3)) << g.well() << "second piece " << second;
    EXPECT_EQ(laneOf(g.well(), 5).substr(11), "312");
    EXPECT_EQ(g.quit(), 0);
}

// The well with the piece in the spawn lane taken out; empty when that
// piece is not there.
static std::string settledWith(const std::string &well, const std::string &piece)
{
    if (pieceIn(well, 5) != piece)
        return "";
    std::string settled = well;
    size_t top = laneOf(well, 5).find_first_not_of('.');
    for (size_t row = top; row < top + 3; row++)
        settled[row * 7 + 2] = '.';
    return settled;
}

// Pieces dealt by the scripted generator and played with keys: runs formed
// in play are removed and scored. The rules themselves are tested in
// clearing_test.cpp; this is the game binary putting them together.
struct Play {
    const char *name;
    std::vector<std::string> pieces;  // in play order, top tile first; the first is always "312"
    std::vector<std::string> keys;    // for each piece: 7 left, 9 right, 8 cycle, space drop
    std::vector<std::string> lowest;  // the settled well's lowest rows afterwards, lane 3 first
    int score;                        // 10 a landing, 2 a drop, 100 a removed tile
};

// The piece dealt after the last one of a play, falling in the spawn lane
// while the well is read.
const std::string kAfter = "456";

const Play kPlays[] = {
    // Three 2s brought to the bottom by cycling and set side by side on the floor.
    {"TwosSideBySideOnTheFloor", {"312", "245", "426"}, {"77 ", "87 ", "88 "},
     {"346...",
      "154..."}, 3 * 10 + 3 * 2 + 3 * 100},
    // Three equal pieces side by side: three rows of three at once.
    {"ThreeEqualPiecesSideBySide", {"312", "312", "312"}, {"77 ", "7 ", " "},
     {}, 3 * 10 + 3 * 2 + 9 * 100},
    // A piece of three equal tiles is a run by itself.
    {"APieceOfThreeEqualTiles", {"312", "222"}, {"77 ", "9 "},
     {"3.....",
      "1.....",
      "2....."}, 2 * 10 + 2 * 2 + 3 * 100},
};

class RunsInPlay : public testing::TestWithParam<Play> {};

TEST_P(RunsInPlay, AreRemovedAndScored)
{
    const Play &play = GetParam();
    ASSERT_EQ(play.pieces.front(), "312");
    ASSERT_EQ(play.keys.size(), play.pieces.size());
    std::vector<std::string> dealt(play.pieces.begin() + 1, play.pieces.end());
    dealt.push_back(kAfter);
    GameRun g;
    g.randomValues = dealing(dealt);
    ASSERT_TRUE(g.start());
    ASSERT_TRUE(waitForPlay(g));
    for (size_t i = 0; i < play.pieces.size(); i++) {
        const std::string &piece = play.pieces[i];
        ASSERT_TRUE(waitUntil([&] { return pieceIn(g.well(), 5) == piece; }, 5))
            << "piece " << i << " " << piece << "\n" << g.well();
        // The preview shows the next piece dealt, top tile first.
        const std::string &next = dealt[i];
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(g.indexAt(546, 208 + 32 * k), next[k] - '0') << "preview of piece " << i + 1;
        const std::string &keys = play.keys[i];
        ASSERT_EQ(keys.back(), ' ') << "every piece ends with a drop";
        for (char key : keys.substr(0, keys.size() - 1)) {
            KeySym sym = key == '7' ? XK_7 : key == '9' ? XK_9 : XK_8;
            ASSERT_TRUE(pressRead(g, sym, kMoveCue)) << "piece " << i << " key " << key;
        }
        int moves = cueCount(g, kMoveCue);
        ASSERT_TRUE(pressRead(g, XK_space, kDropCue)) << "piece " << i;
        // The landing spawns the next piece with the move cue; the piece
        // enters the well once the runs are gone.
        ASSERT_TRUE(waitUntil([&] { return cueCount(g, kMoveCue) > moves; }, 5)) << "piece " << i << " landed";
    }
    std::vector<std::string> want(14 - play.lowest.size(), "......");
    want.insert(want.end(), play.lowest.begin(), play.lowest.end());
    std::string wanted;
    for (const std::string &row : want)
        wanted += row + "\n";
    std::string settled;
    EXPECT_TRUE(waitUntil([&] { return (settled = settledWith(g.well(), kAfter)) == wanted; }, 5))
        << "settled:\n" << settled << "wanted:\n" << wanted << "shown:\n" << g.well();
    std::string why;
    EXPECT_TRUE(textShown(g, 510, 100, std::to_string(play.score), 251, 0, 2, &why)) << why;
    EXPECT_EQ(g.quit(), 0);
    EXPECT_EQ(cueCount(g, kRemovalCue), 1) << "one pass of runs, one removal cue";
}

INSTANTIATE_TEST_SUITE_P(Plays, RunsInPlay, testing::ValuesIn(kPlays),
                         [](const testing::TestParamInfo<Play> &p) { return std::string(p.param.name); });

TEST(Game, EscapeDuringTheTitleSequenceHasNoEffect)
{
    GameRun g;
    ASSERT_TRUE(g.start());
    ASSERT_TRUE(waitUntil([&] { return g.indexAt(255, 185) == kSmallIndex; }, 8));
    tapKey(XK_Escape);
    tapKey(XK_Escape);
    ASSERT_TRUE(waitForPlay(g));
    EXPECT_EQ(g.waitExit(0.5), -1) << "still running";
    EXPECT_EQ(g.quit(), 0);
}

TEST(Game, GameOverAsksForTheNameShowsTheTableAndStartsAgain)
{
    GameRun g;
    // Alternating with the first piece, these never line up three alike.
    g.randomValues = dealing({"645", "312"});
    ASSERT_TRUE(g.start());
    ASSERT_TRUE(waitForPlay(g));
    // Drop every piece in the middle lane until a spawn is refused: four
    // pieces fill rows 4 to 15, the fifth cannot leave the spawn place.
    bool over = dropUntilGameOver(g);
    ASSERT_TRUE(over) << g.well();
    // Keys typed during the game-over picture reach the name entry, after
    // any blanks of the drop key still queued.
    typeText("ZQ");
    tapKey(XK_Return);
    g.quit(1);   // Escape during the table has no effect
    // The first save makes the file empty, to lock it, before it writes it.
    struct stat st;
    std::string path = g.dir + "/tazu.pun";
    ASSERT_TRUE(waitUntil([&] { return stat(path.c_str(), &st) == 0 && st.st_size > 0; }, 10));
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    unsigned char pun[69];   // one byte more than the file holds, to see that it ends there
    ASSERT_EQ(fread(pun, 1, sizeof pun, f), 68u);
    fclose(f);
    int32_t best = pun[0] | pun[1] << 8 | pun[2] << 16 | pun[3] << 24;
    EXPECT_EQ(cueCount(g, kMoveCue, kGameOverCue), 1 + 4) << "the first spawn and one a landing";
    EXPECT_EQ(best, 4 * 10 + 2 * cueCount(g, kDropCue, kGameOverCue)) << "10 a landing, 2 a drop read";
    std::string name;
    for (int i = 0; i < 8 && pun[20 + 6 * i]; i++)
        name += (char)pun[20 + 6 * i];
    EXPECT_EQ(name.substr(name.find_first_not_of(' ')), "ZQ") << "'" << name << "'";
    // Still running: the next title sequence and game follow.
    EXPECT_TRUE(waitForPlay(g, 15));
    EXPECT_EQ(g.quit(), 0);
    EXPECT_EQ(cueCount(g, kGameOverCue), 1);
}
