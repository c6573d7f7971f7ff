// The real game binary run in a temporary directory of its own, with test
// data files, the stand-in sound device and the test's private X server.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <sys/types.h>

// Bytes of the test sound files: each cue is a run of its own byte value.
struct TestCue {
    const char *file;
    unsigned char byte;
    int length;
};
extern const TestCue kTestCues[5];

struct GameRun {
    // The game's working directory. Set it before start to run the game in
    // another run's directory: data files already there are kept, and the
    // console and sound logs go to a directory of this run's own.
    std::string dir;
    std::string logs;            // where out.txt, err.txt and the sound logs go
    // Called with the directory once the data files are written, before
    // the game starts, to put other files in their place.
    std::function<void(const std::string &dir)> prepare;
    // Called in the game's own process just before it runs the binary, to
    // change who runs it.
    std::function<void()> asChild;
    pid_t pid = 0;
    Window window = 0;
    int status = -1;             // exit status once it ended
    double endedDelay = 0;       // runDelay() at its end
    int sheet = 1;               // the sheet whose palette the game shows
    // What rand() returns in the game, in order and over again (the scripted
    // generator, FAKERAND_PRELOAD); empty: the C library's generator.
    std::vector<long> randomValues;

    // Writes the data files (the six test sheets, the font, the sounds) and
    // starts the game; false when its window did not appear.
    bool start(const std::vector<std::string> &env = {});
    // Sends Escape during play until the game ends; returns its exit status.
    int quit(double seconds = 10);
    // Waits for the game to end by itself.
    int waitExit(double seconds);
    // Seconds the game has waited for a processor since it started, up to
    // its end once it ended (timing.h): what a busy machine added to its waits.
    double runDelay() const;
    ~GameRun();

    std::string out() const;     // standard output so far
    std::string err() const;
    std::string dspLog() const;  // the stand-in device's log
    // The cues that reached the device, in order, as cue numbers 1..5.
    std::vector<int> cues() const;

    // The palette index of sheet `sheet` whose pixel the window shows at
    // (x, y), or -1.
    int indexAt(int x, int y) const;
    int indexOf(unsigned long pixel) const;
    // The pixel the window shows for palette index `index` of the current
    // sheet, at every depth and whatever drew it: images, text, primitives
    // and clear all go through the game's pixel table.
    unsigned long pixelOf(int index) const;
    // The tile code shown in cell (lane, row) of the well.
    int cell(int lane, int row) const;
    // The well's 6 x 14 cells as text, one line per row, '.' for empty.
    std::string well() const;
};

// Where the game draws its well on the window: cell (lane, row) of the well
// proper, lanes 3 to 8 and rows 2 to 15, is the square of kCellSize pixels at
// (cellLeft(lane), cellTop(row)); a piece at place x fills lane x + 2.
constexpr int kCellSize = 32;
constexpr int kWellPixelHeight = 14 * kCellSize;   // rows 2 to 15, from the window's top
constexpr int cellLeft(int lane) { return 146 + kCellSize * lane; }
constexpr int cellTop(int row) { return kCellSize * (row - 2); }
// The middle column of a lane, which shows whether a tile is in it.
constexpr int laneMiddle(int lane) { return cellLeft(lane) + kCellSize / 2; }

// Polls until the predicate holds or the time is up.
bool waitUntil(const std::function<bool()> &ok, double seconds, double everySeconds = 0.02);

// Seconds gone by since t0.
double secondsSince(std::chrono::steady_clock::time_point t0);

// The tiles of lane l (3..8) in a well() text, rows 2..15 top first ('.' empty).
std::string laneOf(const std::string &well, int l);

// Waits for the game screen with the game's first piece in the well.
bool waitForPlay(const GameRun &g, double seconds = 12);
// Taps the drop key until the game-over picture shows (at most 60 s); with
// pieces that never line up, a game in the middle lane ends in five.
bool dropUntilGameOver(const GameRun &g);
// Raises the game's window and gives it the focus, as the player's click does.
void bringUp(const GameRun &g);
// Brings the game up and drops every piece until the game is over, then
// types the name and, when `end`, Return.
bool endGame(GameRun &g, const char *name, bool end = true);

// Pieces as the well shows them, top tile first: "312" is top 3, middle 1,
// bottom 2, the game's own first piece. The values of the scripted generator
// that deal them, each piece drawn middle, bottom, top; a value's low byte
// picks the tile, so the higher bits vary and change nothing.
std::vector<long> dealing(const std::vector<std::string> &pieces);
