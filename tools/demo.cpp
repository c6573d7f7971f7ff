// deziv1-demo: plays the game on $DISPLAY through XTEST, reading the well back from its window.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <time.h>

#include <X11/keysym.h>

#include "demo.h"
#include "koraxx.h"

constexpr double kDefaultSeconds = 30;
constexpr double kDefaultShotEvery = 2;
constexpr double kLookEvery = 0.008;    // between two looks at the window
constexpr double kWindowWait = 30;      // for the game's window to appear
constexpr double kWindowPoll = 0.05;
// A key whose effect has not shown 0.15 s after it was pressed, nor by the
// time the piece has fallen two rows since, was lost: a game that a busy
// machine slows reads its keys as late as it lets the piece fall.
constexpr double kKeyPatience = 0.15;
constexpr int kKeyRows = 2;
constexpr int kLostKeys = 4;            // lost keys for one piece before it is simply dropped
constexpr double kRelearn = 5;          // without a piece for this long, forget the pictures
constexpr double kNameAgain = 5;        // without a game for this long, a name entry may be waiting
constexpr double kQuitEvery = 1;        // Escape is read only during play: press it until the game ends
constexpr double kQuitWait = 45;
constexpr double kQuitPoll = 0.02;
constexpr const char *kPlayerName = "demo";

static const char *usage =
    "usage: deziv1-demo [--seconds N] [--shots DIR] [--shot-every S]\n"
    "Plays Deziv1 on $DISPLAY for N seconds (default 30), saving a PNG of the\n"
    "window every S seconds (default 2) into DIR, then ends the game with Escape.\n";

static double seconds = kDefaultSeconds, shotEvery = kDefaultShotEvery;
static std::string shotDir;
static int shotCount;

enum class Phase { Waiting, Steering };

// What the player knows of the game on the screen.
static Phase phase = Phase::Waiting;
static bool inGame;                    // a game has been seen and has not ended
static uint64_t frameSeen;             // its border, to notice the game-over strip
static bool known;                     // empty and tiles below hold for this game
static uint64_t empty;                 // the empty cell's picture
static std::vector<uint64_t> tiles;    // every picture that has been a tile
static uint64_t settled[kWellLanes][kWellRows];  // the well without the falling piece
static double lastPiece;                // when the latest piece was planned, or the start
static double lastTyped;                // when the name was typed last

// The falling piece and where it should go.
static uint64_t piece[kPieceTiles];    // as it appeared, top first
static uint64_t goal[kPieceTiles];     // in the order wanted
static int goalLane, pieceLane, pieceTop;
static uint64_t pieceNow[kPieceTiles];
static bool dropped;
static bool keyPending;
static double keyDeadline;
static int keyRow;                     // the piece's top row when the pending key was pressed
static int lostKeys;

static int pieces, games;
static bool flashShot, overShot;

static double now()
{
    return monotonic();
}

static void rest(double s)
{
    timespec ts = {(time_t)s, (long)((s - (double)(time_t)s) * 1e9)};
    nanosleep(&ts, nullptr);
}

static void shot(Window w, const char *tag)
{
    if (shotDir.empty())
        return;
    char name[64];
    snprintf(name, sizeof name, "/shot-%03d%s%s.png", ++shotCount, *tag ? "-" : "", tag);
    if (!saveShot(w, shotDir + name))
        shotCount--;
}

static bool isTile(uint64_t p)
{
    return std::find(tiles.begin(), tiles.end(), p) != tiles.end();
}

static void learnTile(uint64_t p)
{
    if (p != empty && !isTile(p))
        tiles.push_back(p);
}

static int classOf(uint64_t p)
{
    if (p == empty)
        return 0;
    auto it = std::find(tiles.begin(), tiles.end(), p);
    return it == tiles.end() ? -1 : (int)(it - tiles.begin()) + 1;
}

static bool samePiece(const uint64_t a[kPieceTiles], const uint64_t b[kPieceTiles])
{
    return std::equal(a, a + kPieceTiles, b);
}

// A fresh piece in the third lane, rows 2 to 4, over a settled well: the
// moment to plan. Without knowledge of this game the empty picture is the
// one that fills the top row beside the piece.
static bool spawned(const View &v, uint64_t &e)
{
    if (known) {
        e = empty;
    } else {
        e = v.cell[0][0];
        for (int lane = 0; lane < kWellLanes; lane++)
            if (lane != kSpawnLane && v.cell[lane][0] != e)
                return false;
    }
    for (int k = 0; k < kPieceTiles; k++)
        if (v.cell[kSpawnLane][k] == e)
            return false;
    // Tiles rest on the floor or on tiles: no gap under a tile but the piece's.
    for (int lane = 0; lane < kWellLanes; lane++) {
        bool below = false;
        for (int row = lane == kSpawnLane ? kPieceTiles : 0; row < kWellRows; row++) {
            bool filled = v.cell[lane][row] != e;
            if (filled)
                below = true;
            else if (below)
                return false;
        }
    }
    // A picture never seen as a tile is a flash or another screen.
    if (known)
        for (int lane = 0; lane < kWellLanes; lane++)
            for (int row = 0; row < kWellRows; row++)
                if (v.cell[lane][row] != e && !isTile(v.cell[lane][row]))
                    return false;
    return true;
}

static void plan(const View &v, uint64_t e)
{
    if (!known)
        tiles.clear();   // another game, perhaps with another tile set
    empty = e;
    known = true;
    for (int lane = 0; lane < kWellLanes; lane++)
        for (int row = 0; row < kWellRows; row++) {
            learnTile(v.cell[lane][row]);
            settled[lane][row] = v.cell[lane][row];
        }
    for (uint64_t p : v.next)
        learnTile(p);
    for (int k = 0; k < kPieceTiles; k++) {
        piece[k] = pieceNow[k] = v.cell[kSpawnLane][k];
        settled[kSpawnLane][k] = empty;
    }
    Grid g;
    for (int lane = 0; lane < kWellLanes; lane++)
        for (int row = 0; row < kWellRows; row++)
            g.c[lane][row] = classOf(settled[lane][row]);
    int classes[kPieceTiles];
    for (int k = 0; k < kPieceTiles; k++)
        classes[k] = classOf(piece[k]);
    Move m = chooseMove(g, classes, kSpawnLane, 0);
    goalLane = m.lane;
    turned(piece, m.turns, goal);
    pieceLane = kSpawnLane;
    pieceTop = 0;
    dropped = keyPending = false;
    lostKeys = 0;
    pieces++;
    lastPiece = now();
    phase = Phase::Steering;
}

// Presses the next key towards the goal once the previous one has shown.
static void steer()
{
    if (keyPending && (now() < keyDeadline || pieceTop < keyRow + kKeyRows))
        return;
    if (keyPending) {
        keyPending = false;
        lostKeys++;
    }
    bool giveUp = lostKeys >= kLostKeys;
    if (!giveUp && !samePiece(pieceNow, goal)) {
        tap(XK_8);
    } else if (!giveUp && pieceLane != goalLane) {
        tap(pieceLane < goalLane ? XK_9 : XK_7);
    } else {
        if (!dropped)
            tap(XK_space);
        dropped = true;
        return;
    }
    keyPending = true;
    keyDeadline = now() + kKeyPatience;
    keyRow = pieceTop;
}

// Finds the falling piece as the three cells that differ from the settled well.
static void follow(const View &v)
{
    int lane = -1, top = kWellRows, count = 0;
    bool clean = true;
    for (int l = 0; l < kWellLanes; l++)
        for (int row = 0; row < kWellRows; row++)
            if (v.cell[l][row] != settled[l][row]) {
                if (lane < 0)
                    lane = l;
                clean = clean && l == lane && settled[l][row] == empty;
                top = std::min(top, row);
                count++;
            }
    if (count == 0)
        return;   // caught between the erase of the piece and its drawing
    if (!clean || count != kPieceTiles || top + kPieceTiles > kWellRows ||
        v.cell[lane][top + 1] == settled[lane][top + 1] ||
        v.cell[lane][top + 2] == settled[lane][top + 2]) {
        phase = Phase::Waiting;   // landed: runs, cascades and the next piece follow
        return;
    }
    uint64_t seen[kPieceTiles] = {v.cell[lane][top], v.cell[lane][top + 1], v.cell[lane][top + 2]};
    bool turnOf = false;
    for (int n = 0; n < kPieceTiles; n++) {
        uint64_t t[kPieceTiles];
        turned(piece, n, t);
        turnOf = turnOf || samePiece(t, seen);
    }
    if (top < pieceTop || !turnOf) {
        phase = Phase::Waiting;   // a new piece over an unchanged well
        return;
    }
    if (lane != pieceLane || !samePiece(seen, pieceNow))
        keyPending = false;
    pieceLane = lane;
    pieceTop = top;
    std::copy(seen, seen + kPieceTiles, pieceNow);
    steer();
}

static void gameOver(Window w)
{
    inGame = known = false;
    phase = Phase::Waiting;
    if (!overShot)
        shot(w, "gameover");
    overShot = true;
    // A score good enough for the table asks for a name; otherwise the keys
    // are thrown away before the next game.
    typeLine(kPlayerName);
    lastTyped = now();
}

static void step(Window w, const View &v)
{
    if (inGame && v.frame != frameSeen) {
        gameOver(w);
        return;
    }
    if (phase == Phase::Steering) {
        follow(v);
        if (phase == Phase::Steering)
            return;
    }
    uint64_t e;
    if (spawned(v, e)) {
        if (!inGame) {
            // The table of best scores can pass for a well with a fresh
            // piece; a game screen has the border of the games before it.
            static uint64_t playFrame;
            static bool playFrameKnown;
            if (playFrameKnown && v.frame != playFrame)
                return;
            playFrame = v.frame;
            playFrameKnown = true;
            inGame = true;
            frameSeen = v.frame;
            games++;
            flashShot = overShot = false;
        }
        plan(v, e);
        follow(v);
        return;
    }
    if (known && inGame && !flashShot) {
        for (int lane = 0; lane < kWellLanes && !flashShot; lane++)
            for (int row = 0; row < kWellRows && !flashShot; row++)
                if (v.cell[lane][row] != empty && !isTile(v.cell[lane][row])) {
                    shot(w, "flash");
                    flashShot = true;
                }
    }
    if (known && now() - lastPiece > kRelearn)
        known = false;
    // Started while the game waits for a name, or a game over went unseen:
    // during play the letters and Return are read and ignored.
    if (!inGame && now() - std::max(lastPiece, lastTyped) > kNameAgain) {
        typeLine(kPlayerName);
        lastTyped = now();
    }
}

static bool parse(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        if (a == "--seconds" && more) {
            seconds = atof(argv[++i]);
        } else if (a == "--shots" && more) {
            shotDir = argv[++i];
        } else if (a == "--shot-every" && more) {
            shotEvery = atof(argv[++i]);
            if (shotEvery <= 0)
                return false;
        } else if (a == "--help") {
            fputs(usage, stdout);
            exit(0);
        } else {
            return false;
        }
    }
    return seconds >= 0;
}

static bool makeDirs(const std::string &dir)
{
    for (size_t at = 1; at <= dir.size(); at++)
        if (at == dir.size() || dir[at] == '/') {
            std::string part = dir.substr(0, at);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
                perror(part.c_str());
                return false;
            }
        }
    return true;
}

int main(int argc, char **argv)
{
    if (!parse(argc, argv)) {
        fputs(usage, stderr);
        return 2;
    }
    if (!shotDir.empty() && !makeDirs(shotDir))
        return 1;
    if (!openDisplay())
        return 1;

    double start = now();
    Window w = 0;
    while (!(w = findGameWindow()) || !windowViewable(w)) {
        if (now() - start > kWindowWait) {
            fprintf(stderr, "deziv1-demo: no window named Deziv1 on %s\n", XDisplayName(nullptr));
            return 1;
        }
        rest(kWindowPoll);
    }
    focusGame(w);

    start = lastPiece = now();
    double nextShot = start + shotEvery;
    while (now() - start < seconds) {
        if (windowGone(w)) {
            fprintf(stderr, "deziv1-demo: the game's window went away\n");
            finishShots();
            return 1;
        }
        View v;
        if (look(w, v))
            step(w, v);
        if (now() >= nextShot) {
            shot(w, "");
            nextShot = std::max(nextShot + shotEvery, now());
        }
        rest(kLookEvery);
    }

    double quitStart = now(), nextEscape = quitStart;
    while (!windowGone(w)) {
        if (now() - quitStart > kQuitWait) {
            fprintf(stderr, "deziv1-demo: the game did not end on Escape\n");
            finishShots();
            return 1;
        }
        if (now() >= nextEscape) {
            tap(XK_Escape);
            nextEscape += kQuitEvery;
        }
        rest(kQuitPoll);
    }
    int png = finishShots();
    printf("deziv1-demo: %d pieces in %d games", pieces, games);
    if (!shotDir.empty())
        printf(", %d screenshots in %s", png, shotDir.c_str());
    printf("\n");
    XCloseDisplay(dpy);
    return 0;
}
