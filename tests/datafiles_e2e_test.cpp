// The real game binary and its files: two copies playing in one directory
// keep both new scores, no data file can hang the game, and the start-up
// lines reach a log while the game still runs.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
// After gtest: Xlib's None would clash with its own.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "files.h"
#include "gamerun.h"
#include "keys.h"
#include "koraxx.h"
#include "screen.h"
#include "testsheet.h"
#include "textcheck.h"
#include "xserver.h"

static const char *const kSheets[] = {"tazu1.pcx", "tazu2.pcx", "tazu3.pcx",
                                      "tazu4.pcx", "tazu5.pcx", "tazu6.pcx"};
static const char *const kOthers[] = {"topaz.fon",  "inicio.raw",   "mover.raw", "bajar.raw",
                                      "romper.raw", "gameover.raw", "tazu.pun"};

// Brings a game's window to the top with the keyboard's focus; the game
// repaints it on the Expose that follows when it is in its play loop.
// ---- two copies of the game, one play directory -------------------------------------

// The pixel that text in colour c of the default 16 shows (the score
// screens): the colour's own cell, shared with the game at depth 8 too.
static unsigned long defaultPixel(int c)
{
    return serverPixel(&tleta[3 * c]);
}

// Whether the window shows the byte characters at (x, y) in 8x8 cells.
static bool cellsShow(Window w, int x, int y, const std::string &text, unsigned long ink, unsigned long paper)
{
    Grab g(w, x, y, 8 * (int)text.size(), 8);
    if (!g.image)
        return false;
    for (size_t i = 0; i < text.size(); i++) {
        const unsigned char *glyph = &font8x8[8 * (unsigned char)text[i]];
        for (int py = 0; py < 8; py++)
            for (int px = 0; px < 8; px++) {
                bool set = glyph[py] & (0x80 >> px);
                if (g.at(x + 8 * (int)i + px, y + py) != (set ? ink : paper))
                    return false;
            }
    }
    return true;
}

struct Rank {
    std::string slot; // the 8 characters, zeros included
    int32_t score;
};

static std::vector<Rank> ranksIn(const std::string &file)
{
    std::vector<Rank> ranks;
    for (int r = 0; r < 5 && file.size() == 68; r++) {
        Rank k;
        k.score = 0;
        for (int b = 0; b < 4; b++)
            k.score |= (int32_t)((uint32_t)(unsigned char)file[4 * r + b] << (8 * b));
        for (int i = 0; i < 8; i++)
            k.slot += file[20 + 6 * i + r];
        ranks.push_back(k);
    }
    return ranks;
}

// The name as typed: the blanks of drop keys still queued at the end of a
// game go in before it.
static std::string typedName(const std::string &slot)
{
    std::string name = slot.substr(0, slot.find('\0'));
    size_t first = name.find_first_not_of(' ');
    return first == std::string::npos ? "" : name.substr(first);
}

// The table screen shows these ranks, each row in its own colour.
static bool tableShows(Window w, const std::vector<Rank> &ranks)
{
    unsigned long black = defaultPixel(0);
    if (!cellsShow(w, 80, 40, "MAXIMAS PUNTUACIONES", defaultPixel(5), black))
        return false;
    for (size_t r = 0; r < ranks.size(); r++) {
        unsigned long ink = defaultPixel(2 + (int)r);
        int y = 80 + 8 * (int)r;
        if (!cellsShow(w, 110, y, ranks[r].slot, ink, black) ||
            !cellsShow(w, 194, y, std::to_string(ranks[r].score), ink, black))
            return false;
    }
    return true;
}

TEST(PlayDirectory, TwoGamesInOneDirectoryKeepBothNewScores)
{
    GameRun a, b;
    ASSERT_TRUE(a.start());
    b.dir = a.dir;
    ASSERT_TRUE(b.start());
    ASSERT_TRUE(waitForPlay(b));
    bringUp(a);
    ASSERT_TRUE(waitForPlay(a));
    const std::string file = a.dir + "/tazu.pun";

    // A ends its game first; B loaded the same (empty) table at start-up.
    // B waits meanwhile, so that its game cannot end unseen under A's window.
    kill(b.pid, SIGSTOP);
    ASSERT_TRUE(endGame(a, "aaa"));
    ASSERT_TRUE(waitUntil([&] { return readFile(file).size() == 68; }, 10)) << "A saved";
    std::vector<Rank> first = ranksIn(readFile(file));
    ASSERT_EQ(typedName(first[0].slot), "aaa");
    kill(b.pid, SIGCONT);

    ASSERT_TRUE(endGame(b, "bbb"));
    std::vector<Rank> both;
    bool shown = waitUntil(
        [&] {
            both = ranksIn(readFile(file));
            return both.size() == 5 && typedName(both[0].slot) != typedName(both[1].slot) &&
                   tableShows(b.window, both);
        },
        15, 0.02);
    ASSERT_EQ(both.size(), 5u);
    std::vector<std::string> names;
    for (const Rank &r : both)
        names.push_back(typedName(r.slot));
    EXPECT_TRUE((names[0] == "aaa" && names[1] == "bbb") || (names[0] == "bbb" && names[1] == "aaa"))
        << "both entries in the file: '" << names[0] << "', '" << names[1] << "'";
    EXPECT_EQ(both[2].score, 0);
    EXPECT_TRUE(shown) << "the second game's table screen shows the merged table";
    for (const Rank &r : both)
        if (typedName(r.slot) == "aaa") {
            EXPECT_EQ(r.score, first[0].score);
            EXPECT_EQ(r.slot, first[0].slot);
        }

    // Both go on to their next games; then Escape ends each.
    ASSERT_TRUE(waitForPlay(b, 15));
    EXPECT_EQ(b.quit(), 0);
    bringUp(a);
    EXPECT_EQ(a.quit(), 0);
}

// ---- data files that are no regular files ------------------------------------------------

enum class Kind { Fifo, ZeroDevice };

// Puts a FIFO, or a link to the zero device, in the place of each file.
static void replaceWith(const std::string &dir, const std::vector<std::string> &names, Kind kind)
{
    for (const std::string &n : names) {
        std::string path = dir + "/" + n;
        unlink(path.c_str());
        bool made =
            kind == Kind::Fifo ? mkfifo(path.c_str(), 0666) == 0 : symlink("/dev/zero", path.c_str()) == 0;
        if (!made)
            ADD_FAILURE() << "could not make " << path;
    }
}

static bool isKind(const std::string &path, Kind kind)
{
    struct stat st;
    if (kind == Kind::Fifo)
        return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && stat(path.c_str(), &st) == 0 &&
           S_ISCHR(st.st_mode);
}

TEST(DataFiles, NoDataFileCanHangTheGame)
{
    std::vector<std::string> allButFirstSheet(kSheets + 1, kSheets + 6);
    allButFirstSheet.insert(allButFirstSheet.end(), kOthers, kOthers + 7);
    struct {
        const char *what;
        std::vector<std::string> names;
        Kind kind;
    } cases[] = {
        {"twelve FIFOs: sheets 2 to 6, font, sounds, score file", allButFirstSheet, Kind::Fifo},
        {"the first sheet a FIFO", {"tazu1.pcx"}, Kind::Fifo},
        {"twelve links to the zero device", allButFirstSheet, Kind::ZeroDevice},
        {"the first sheet a link to the zero device", {"tazu1.pcx"}, Kind::ZeroDevice},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        GameRun g;
        g.prepare = [&](const std::string &dir) { replaceWith(dir, c.names, c.kind); };
        ASSERT_TRUE(g.start());
        bool firstSheet = c.names.size() > 1;
        if (firstSheet) {
            ASSERT_TRUE(waitForPlay(g)) << "the game screen";
            // Keys 2 to 6 find no sheet: the well keeps sheet 1's tiles.
            for (KeySym k : {XK_2, XK_3, XK_4, XK_5, XK_6})
                tapKey(k);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            std::string w = g.well();
            EXPECT_NE(laneOf(w, 5).find("12"), std::string::npos) << w;
            // No font file: the built-in glyphs; no score file: a record of 0.
            std::string why;
            EXPECT_TRUE(textShown(g, 510, 0, "RECORD", 254, 0, 2, &why)) << why;
            EXPECT_TRUE(textShown(g, 510, 16, "0", 251, 0, 2, &why)) << why;
        } else {
            // Nothing to draw the screen with until key 2 brings a sheet.
            g.sheet = 2;
            bool played = waitUntil(
                [&] {
                    tapKey(XK_2);
                    return waitUntil([&] { return laneOf(g.well(), 5).find("12") != std::string::npos; }, 0.5);
                },
                20, 0);
            EXPECT_TRUE(played) << "the game screen, with sheet 2 " << g.well();
        }
        EXPECT_EQ(g.quit(), 0) << "Escape ends the game";
        if (firstSheet) {
            EXPECT_TRUE(g.cues().empty()) << "no sound file, no sound";
        }
        for (const std::string &n : c.names)
            EXPECT_TRUE(isKind(g.dir + "/" + n, c.kind)) << n << " is left as it was";
    }
}

// ---- the console ------------------------------------------------------------------------------------

TEST(Console, TheStartUpLinesReachTheLogWhileTheGameRuns)
{
    GameRun g;
    ASSERT_TRUE(g.start());
    ASSERT_TRUE(waitForPlay(g));
    const std::string lines = "opening /dev/dsp...done.\n"
                              "setting unsigned 8-bit format...done.\n"
                              "setting mono mode...done.\n"
                              "setting sound rate to 8000Hz...got 8000Hz...done.\n"
                              "setting soundfrags...done.\n"
                              "Libreria KORA \ndepth=" +
                              std::to_string(testDepth()) + " 640x480\n";
    EXPECT_EQ(g.out(), lines) << "before the game ends";
    kill(g.pid, SIGKILL);
    EXPECT_EQ(g.waitExit(5), 128 + SIGKILL);
    EXPECT_EQ(g.out(), lines) << "after it was killed";
}
