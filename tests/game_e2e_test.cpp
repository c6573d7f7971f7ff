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

#include <gtest/gtest.h>
#include <X11/keysym.h>

#include "gamerun.h"
#include "keys.h"
#include "screen.h"
#include "testsheet.h"
#include "textcheck.h"
#include "xserver.h"

using Clock = std::chrono::steady_clock;

static double since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The lane and rows of the falling piece's visible tiles, found as the one
// column of the well that holds tiles while the rest is settled.
struct Column {
    std::string cells;   // rows 2..15, '.' empty
};

static std::string lane(const std::string &well, int l)
{
    std::string s;
    for (int row = 0; row < 14; row++)
        s += well[row * 7 + (l - 3)];
    return s;
}

// Waits for the game screen with the first piece in the well.
static bool waitForPlay(GameRun &g, double seconds = 12)
{
    return waitUntil([&] { return g.cell(5, 3) == 1 && g.cell(5, 4) == 2; }, seconds);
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
                    bannerSeen = banner.at(x, y) == g.colourPixel(251);
        }
        int p = phase();
        if (p && (phases.empty() || phases.back() != p))
            phases.push_back(p);
        return p == 4;
    }, 15, 0.01);
    EXPECT_TRUE(bannerSeen) << "the banner in index 251 at the top";
    EXPECT_EQ(phases, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_GT(since(t0), 0.4 + 0.72 + 2.4 - 0.3) << "start-up waits and three title pictures of 0.8 s";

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
        EXPECT_EQ(Grab(g.window, 444 - i, 200, 1, 1).at(444 - i, 200), g.colourPixel(255 - i))
            << "right border line " << i;
    // The score field stays empty until the first landing.
    Grab score(g.window, 510, 100, 64, 16);
    for (int y = 100; y < 116; y++)
        for (int x = 510; x < 574; x++)
            ASSERT_EQ(score.at(x, y), g.colourPixel(0));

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
    std::vector<double> moves;
    int lastRow = 3;
    auto t0 = Clock::now();
    std::string why;
    bool landed = waitUntil([&] {
        std::string w = g.well();
        std::string col = lane(w, 5);
        size_t top = col.rfind('1');
        if (top != std::string::npos && (int)top + 2 != lastRow) {
            lastRow = (int)top + 2;
            moves.push_back(since(t0));
        }
        return textShown(g, 510, 100, "10", 251, 0, 2);
    }, 14, 0.01);
    ASSERT_TRUE(landed);
    // The next piece has already spawned at the top of the same lane.
    std::string w = g.well();
    EXPECT_EQ(lane(w, 5).substr(3), "........312") << w;
    for (int l : {3, 4, 6, 7, 8})
        EXPECT_EQ(lane(w, l), "..............") << w;
    // The middle tile went from row 3 to row 14: eleven steps of 0.6 s.
    ASSERT_EQ(moves.size(), 11u);
    for (size_t i = 1; i < moves.size(); i++)
        EXPECT_NEAR(moves[i] - moves[i - 1], 0.6, 0.08) << "step " << i;
    EXPECT_EQ(g.quit(), 0);
}

TEST(Game, SevenAndNineMoveAndEightCyclesBlockedAtTheWalls)
{
    GameRun g;
    ASSERT_TRUE(g.start());
    ASSERT_TRUE(waitForPlay(g));
    for (int i = 0; i < 4; i++) {
        tapKey(XK_7);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // Two lanes to the left wall; the third and fourth press are refused.
    EXPECT_TRUE(waitUntil([&] { return lane(g.well(), 3).find("12") != std::string::npos; }, 1));
    std::string w = g.well();
    EXPECT_EQ(lane(w, 4).find_first_not_of('.'), std::string::npos) << w;
    EXPECT_EQ(lane(w, 5).find_first_not_of('.'), std::string::npos) << w;
    for (int i = 0; i < 7; i++) {
        tapKey(XK_9);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_TRUE(waitUntil([&] { return lane(g.well(), 8).find("12") != std::string::npos; }, 1)) << g.well();
    tapKey(XK_8);
    // Middle 1, bottom 2, top 3 becomes middle 2, bottom 3, top 1.
    EXPECT_TRUE(waitUntil([&] { return lane(g.well(), 8).find("123") != std::string::npos ||
                                       lane(g.well(), 8).find("23") != std::string::npos; }, 1)) << g.well();
    EXPECT_EQ(g.quit(), 0);
    // Every press of 7, 9 and 8 plays the move cue, refused ones too (some
    // presses may fall in an iteration with a gravity step and do nothing).
    std::vector<int> cues = g.cues();
    int moves = 0;
    for (int c : cues)
        moves += c == 2;
    EXPECT_GE(moves, 1 + 4 + 7 + 1 - 3) << "spawn and key cues";
}

TEST(Game, SpaceDropsThePieceAndScoresTwoPointsAPress)
{
    GameRun g;
    ASSERT_TRUE(g.start());
    ASSERT_TRUE(waitForPlay(g));
    auto t0 = Clock::now();
    tapKey(XK_space);
    tapKey(XK_space);
    tapKey(XK_space);
    // 3 presses, 6 points, and the 10 of the landing.
    ASSERT_TRUE(waitUntil([&] { return textShown(g, 510, 100, "16", 251, 0, 2); }, 3));
    EXPECT_LT(since(t0), 1.5) << "eleven rows at one per hundredth";
    EXPECT_EQ(lane(g.well(), 5).substr(11), "312");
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
    EXPECT_TRUE(waitUntil([&] { return lane(g.well(), 5).find("12") != std::string::npos; }, 1)) << g.well();
    // The preview keeps the old sheet's pictures until the next spawn.
    g.sheet = 1;
    EXPECT_EQ(g.indexAt(540, 230), previewBefore);
    EXPECT_EQ(g.quit(), 0);
}

// The tiles of the piece in `l` between rows 2 and 6, top first, when it is
// the only thing there; empty otherwise.
static std::string pieceIn(const std::string &well, int l)
{
    std::string top = lane(well, l).substr(0, 5);
    size_t a = top.find_first_not_of('.');
    if (a == std::string::npos || a + 3 > top.size() || top.substr(a, 3).find('.') != std::string::npos)
        return "";
    if (top.find_first_not_of('.', a + 3) != std::string::npos)
        return "";
    return top.substr(a, 3);
}

static int settledTiles(const std::string &well)
{
    int n = 0;
    for (char c : well)
        n += c >= '1' && c <= '6';
    return n;
}

// Presses a key until the piece shows up as wanted: a key read in an
// iteration with a gravity step does nothing.
static bool steer(GameRun &g, KeySym key, const std::function<bool(const std::string &)> &done)
{
    for (int tries = 0; tries < 5; tries++) {
        if (done(g.well()))
            return true;
        tapKey(key);
        if (waitUntil([&] { return done(g.well()); }, 0.3))
            return true;
    }
    return false;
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
        std::string col = lane(g.well(), 5);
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
        return lane(w, 4).substr(11) == (single ? "..." : second);
    }, 3)) << g.well() << "second piece " << second;
    EXPECT_EQ(lane(g.well(), 5).substr(11), "312");
    EXPECT_EQ(g.quit(), 0);
}

// Plays until three 2s lie side by side on the floor of the three left
// lanes; every landing must add 10, the drop's 2 and 100 a removed tile.
TEST(Game, ARunOfThreeFormedByPlayIsRemovedAndScored)
{
    GameRun g;
    ASSERT_TRUE(g.start());
    ASSERT_TRUE(waitForPlay(g));
    int score = 0, placed = 0;
    // Pieces without a 2 go to the right lanes, three to a lane so that the
    // top rows stay clear, then two more on each lane already placed.
    int dumps[9] = {};
    auto dumpLane = [&]() {
        for (int l : {8, 7, 6})
            if (dumps[l] < 3)
                return l;
        for (int l = 3; l < 3 + placed; l++)
            if (dumps[l] < 2)
                return l;
        return 0;
    };
    bool removedRun = false;
    for (int piece = 0; piece < 20 && !removedRun; piece++) {
        std::string w = g.well();
        std::string tiles = pieceIn(w, 5);
        ASSERT_EQ(tiles.size(), 3u) << w;
        int before = settledTiles(w) - 3;
        // A cycle makes the old top the new bottom.
        int target;
        size_t two = tiles.find('2');
        bool wanted = placed < 3 && two != std::string::npos;
        if (wanted) {
            target = 3 + placed;
        } else {
            target = dumpLane();
            ASSERT_NE(target, 0) << "no piece with a 2 came";
            dumps[target]++;
        }
        auto bottom = [&](const std::string &t) { return t[2]; };
        std::string want = tiles;
        while (wanted ? bottom(want) != '2' : (target == 6 && bottom(want) == '2' && want != "222")) {
            std::string next = want;
            next = std::string(1, want[1]) + want[2] + want[0];
            ASSERT_TRUE(steer(g, XK_8, [&](const std::string &well) { return pieceIn(well, 5) == next; }))
                << g.well();
            want = next;
        }
        while (true) {
            int at = 0;
            std::string wl = g.well();
            for (int l = 3; l <= 8; l++)
                if (pieceIn(wl, l) == want && (l != 5 || at == 0))
                    at = at ? at : l;
            if (at == target)
                break;
            ASSERT_NE(at, 0) << wl;
            KeySym key = at > target ? XK_7 : XK_9;
            int next = at > target ? at - 1 : at + 1;
            ASSERT_TRUE(steer(g, key, [&](const std::string &well) { return pieceIn(well, next) == want; }))
                << g.well();
        }
        tapKey(XK_space);
        score += 10 + 2;
        // Settled: the piece has left the top rows, the next one stands in
        // the spawn lane, and nothing flashes.
        ASSERT_TRUE(waitUntil([&] { return pieceIn(g.well(), target) != want; }, 2)) << g.well();
        std::string after;
        ASSERT_TRUE(waitUntil([&] {
            after = g.well();
            return after.find('7') == std::string::npos && pieceIn(after, 5).size() == 3 &&
                   (target == 5 || lane(after, target).substr(0, 5) == ".....");
        }, 5)) << after;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        after = g.well();
        int removed = before + 3 - (settledTiles(after) - 3);
        score += 100 * removed;
        std::string why;
        ASSERT_TRUE(waitUntil([&] { return textShown(g, 510, 100, std::to_string(score), 251, 0, 2, &why); }, 1))
            << why << "\n" << after << [&] {
                   for (int d = -500; d <= 500; d += 2)
                       if (textShown(g, 510, 100, std::to_string(score + d), 251, 0, 2))
                           return "shown: " + std::to_string(score + d);
                   return std::string("shown: ?");
               }();
        auto tilesIn = [](const std::string &well, int l) {
            std::string c = lane(well, l).substr(5);
            return (int)(c.size() - std::count(c.begin(), c.end(), '.'));
        };
        // The third 2 on the floor: each of the three left lanes lost its
        // floor tile and the tiles above fell into its place.
        if (wanted && placed == 2 && tilesIn(after, 3) < tilesIn(w, 3) && tilesIn(after, 4) < tilesIn(w, 4)) {
            EXPECT_GE(removed, 3) << after;
            EXPECT_LE(tilesIn(after, 5), 2) << after;
            for (int l = 3; l <= 5; l++)
                EXPECT_NE(lane(after, l)[13], '.') << "nothing left empty below a tile" << after;
            removedRun = true;
        }
        // A key read in an iteration with a gravity step does nothing, so the
        // piece may have landed elsewhere: count the 2s on the floor as they are.
        placed = 0;
        while (placed < 3 && lane(after, 3 + placed)[13] == '2')
            placed++;
    }
    EXPECT_TRUE(removedRun);
    EXPECT_EQ(g.quit(), 0);
    int removals = 0;
    for (int c : g.cues())
        removals += c == 4;
    EXPECT_GE(removals, 1) << "the removal cue";
}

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
    ASSERT_TRUE(g.start());
    ASSERT_TRUE(waitForPlay(g));
    // Drop every piece in the middle lane until a spawn is refused.
    bool over = waitUntil([&] {
        tapKey(XK_space);
        return g.indexAt(240, 185) == kGameOverIndex;
    }, 60, 0.05);
    ASSERT_TRUE(over) << g.well();
    // Keys typed during the game-over picture reach the name entry, after
    // any blanks of the drop key still queued.
    typeText("ZQ");
    tapKey(XK_Return);
    g.quit(1);   // Escape during the table has no effect
    FILE *f = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (f = fopen((g.dir + "/tazu.pun").c_str(), "rb")) != nullptr; }, 10));
    unsigned char pun[69];   // one byte more than the file holds, to see that it ends there
    ASSERT_EQ(fread(pun, 1, sizeof pun, f), 68u);
    fclose(f);
    int32_t best = pun[0] | pun[1] << 8 | pun[2] << 16 | pun[3] << 24;
    EXPECT_GE(best, 30);
    std::string name;
    for (int i = 0; i < 8 && pun[20 + 6 * i]; i++)
        name += (char)pun[20 + 6 * i];
    EXPECT_EQ(name.substr(name.find_first_not_of(' ')), "ZQ") << "'" << name << "'";
    // Still running: the next title sequence and game follow.
    EXPECT_TRUE(waitForPlay(g, 15));
    EXPECT_EQ(g.quit(), 0);
    std::vector<int> cues = g.cues();
    EXPECT_NE(std::find(cues.begin(), cues.end(), 5), cues.end()) << "the game-over cue";
}
