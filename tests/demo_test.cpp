// The demo player against the real game, the installed tree with its launcher, and
// scripts/run-game without a display: what lands on the screen, in PNGs and in files.
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "files.h"
#include "picture.h"
#include "procs.h"
#include "xserver.h"

// Runs the installed or built programs as child processes in a scratch directory and judges them
// by exit status, captured output, links and the PNGs they leave. Paths to the binaries, data and
// sources come in through environment variables. A screenshot is judged by cutting the well into
// cells and matching each with the tile strip of the sheet, and the counts over a whole directory
// are what the tests compare. Where the demo plays against a game the test started itself, the
// game is spawned first, the demo runs to its end, and then the game is reaped, since the demo's
// Escape is what ends it.
constexpr const char *kDataFiles[] = {"tazu1.pcx", "tazu2.pcx", "tazu3.pcx", "tazu4.pcx",
                                      "tazu5.pcx", "tazu6.pcx", "topaz.fon", "inicio.raw",
                                      "mover.raw", "bajar.raw", "romper.raw", "gameover.raw"};
constexpr int kCell = 32;
// The left edge of lane n is 242 + 32 (n - 3), so lane 8 covers x 402 to 433.
constexpr int kWellX = 242;          // lane 3; row 2 at the top edge
constexpr int kSpawnLane = 5;
constexpr int kSlotY = 34;           // the tile strip of a sheet: slot k at x 32 (k - 1)
constexpr int kEmptySlot = 8;
constexpr double kCellMatch = 12;    // mean difference per channel for "the same picture"
// The well has 6 lanes of 14 rows, 84 cells, so a game screen may hold up to 54 cells that are not
// empty and still count.
constexpr int kGameScreenEmpties = 30;  // empty cells that make a shot a game screen

// An unset variable reads as an empty string, because a std::string must not be built from a null
// pointer.
static std::string env(const char *name)
{
    const char *v = getenv(name);
    return v ? v : "";
}

// Whether anything the program started is still running.
static bool groupLeft(pid_t pid)
{
    // Signal 0 delivers nothing and just asks whether the group exists. The negative pid names a
    // process group, so the program must lead its own group. An error other than ESRCH, such as
    // EPERM, still means that something is there.
    return kill(-pid, 0) == 0 || errno != ESRCH;
}

// Returns what reap gives for the program. Each call uses the same two files in `scratch`, so two
// runs with one scratch directory must not overlap; a game running beside the demo gets output
// files of other names.
static int run(const std::vector<std::string> &argv, const std::string &cwd,
               const std::vector<std::string> &vars, std::string *out, std::string *err,
               const std::string &scratch, double seconds = 60, bool *left = nullptr)
{
    std::string o = scratch + "/run.out", e = scratch + "/run.err";
    pid_t pid = spawn(argv, vars, o, e, cwd);
    int status = reap(pid, seconds);
    if (left) {
        // Children that are just ending get 200 ms to go before they count as left over.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        *left = groupLeft(pid);
        // Comes after the verdict is taken, so that leftovers are reported and still do not
        // outlive the test.
        kill(-pid, SIGKILL);
    }
    if (out)
        *out = readFile(o);
    if (err)
        *err = readFile(e);
    return status;
}

// The mean over 32 x 32 x 3 = 3072 channel values. If every channel is off by 12 the sum is 36864
// and the mean exactly 12, which no longer passes `< kCellMatch`. The caller must keep both cells
// inside their pictures.
static double difference(const Rgb &a, int ax, int ay, const Rgb &b, int bx, int by)
{
    long sum = 0;
    for (int y = 0; y < kCell; y++)
        for (int x = 0; x < kCell; x++)
            for (int c = 0; c < 3; c++)
                sum += abs(a.at(ax + x, ay + y)[c] - b.at(bx + x, by + y)[c]);
    return (double)sum / (kCell * kCell * 3);
}

// What a screenshot shows of the well: the sheet slot of each cell (1 to 6
// tiles, 7 flash, 8 empty), 0 for a picture that is none of them.
struct Well {
    // Indexed by the game's own lane and row numbers, 3 to 8 and 2 to 15; the lower indexes stay
    // unused. count() skips them, or count(0) would take them for unrecognised cells.
    int slot[9][16] = {};
    int count(int s) const
    {
        int n = 0;
        for (int lane = 3; lane <= 8; lane++)
            for (int row = 2; row <= 15; row++)
                n += slot[lane][row] == s;
        return n;
    }
};

// Lane 5, row 2 is read at x 242 + 64 = 306, y 0, and compared with slots at x 0 to 224 of the
// strip. All eight slots are tried without stopping, so if two are near enough the higher number
// stands.
static Well readWell(const Rgb &shot, const Rgb &sheet)
{
    Well w;
    for (int lane = 3; lane <= 8; lane++)
        for (int row = 2; row <= 15; row++)
            for (int s = 1; s <= kEmptySlot; s++)
                if (difference(shot, kWellX + kCell * (lane - 3), kCell * (row - 2), sheet,
                               kCell * (s - 1), kSlotY) < kCellMatch)
                    w.slot[lane][row] = s;
    return w;
}

// The order is whatever readdir gives, which is enough for counting. A directory that cannot be
// opened gives an empty list, and the callers' minimum counts then fail.
static std::vector<std::string> pngsIn(const std::string &dir)
{
    std::vector<std::string> found;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            // The length test comes first because compare() throws when its start lies beyond the
            // end, as size() - 4 would for a shorter name.
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".png") == 0)
                found.push_back(dir + "/" + n);
        }
        closedir(d);
    }
    return found;
}

// Blank pictures and game screens are counted among those of the right size, so a test that finds
// `pictures` equal to the number of files knows that none was skipped.
struct ShotSummary {
    int pictures = 0;        // PNGs of the window's size
    int blank = 0;           // of one colour only
    int gameScreens = 0;     // showing the well
    std::set<int> tileLanes; // lanes that held a tile in any of them
};

static ShotSummary look(const std::vector<std::string> &pngs, const Rgb &sheet)
{
    ShotSummary s;
    for (const std::string &path : pngs) {
        Rgb shot = readPicture(path);
        // Must precede readWell, which reads fixed positions as far as x 433, y 447 without
        // checking the size.
        if (shot.width != 640 || shot.height != 480)
            continue;
        s.pictures++;
        bool oneColour = true;
        // Each pixel is three bytes and is compared with the first one; the loop stops at the
        // first that differs.
        for (size_t i = 3; i < shot.px.size() && oneColour; i += 3)
            oneColour = memcmp(&shot.px[i], &shot.px[0], 3) == 0;
        s.blank += oneColour;
        Well w = readWell(shot, sheet);
        if (w.count(kEmptySlot) < kGameScreenEmpties)
            continue;
        s.gameScreens++;
        for (int lane = 3; lane <= 8; lane++)
            for (int row = 2; row <= 15; row++)
                if (w.slot[lane][row] >= 1 && w.slot[lane][row] <= 6)
                    s.tileLanes.insert(lane);
    }
    return s;
}

// A failed ASSERT returns from this helper but not from the test that called it. DATA_DIR has to
// be absolute, since a relative link target would be resolved from `dir`.
static void linkData(const std::string &dir)
{
    for (const char *f : kDataFiles)
        ASSERT_EQ(symlink((env("DATA_DIR") + "/" + f).c_str(), (dir + "/" + f).c_str()), 0) << f;
}

// stat follows links, so a dangling link counts as missing.
static bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

static bool executable(const std::string &path)
{
    return access(path.c_str(), X_OK) == 0;
}

// readlink adds no terminating zero, hence the length given to the string. The target need not
// exist; a missing path or one that is no link gives "".
static std::string linkTarget(const std::string &path)
{
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, (size_t)n) : "";
}

// Byte i is 7i + 1 modulo 256: 1, 8, 15 and so on, wrapping from 253 to 4 at i = 37. All 68 bytes
// differ and none is zero, so a shifted, cleared or rewritten score file does not compare equal.
static std::string scoreFile()
{
    std::string s(68, '\0');
    for (size_t i = 0; i < s.size(); i++)
        s[i] = (char)(i * 7 + 1);
    return s;
}

TEST(Demo, PlaysTheGameMovesThePiecesTakesScreenshotsAndEndsItWithEscape)
{
    ScratchDir tmp("deziv1-demo");
    std::string play = tmp.path + "/play", shots = tmp.path + "/shots";
    ASSERT_EQ(mkdir(play.c_str(), 0755), 0);
    linkData(play);
    // spawn does not wait, so the game is up beside the demo, and its working directory is the one
    // holding the data links.
    pid_t game = spawn({env("DEZIV1_BIN")}, {}, tmp.path + "/game.out", tmp.path + "/game.err", play);
    std::string out, err;
    int demo = run({env("DEMO_BIN"), "--seconds", "15", "--shots", shots, "--shot-every", "1.5"}, "",
                   {}, &out, &err, tmp.path, 60);
    int status = reap(game, 10);
    EXPECT_EQ(demo, 0) << out << err;
    EXPECT_EQ(status, 0) << "the game, after Escape: " << readFile(tmp.path + "/game.err");

    Rgb sheet = readPicture(env("DATA_DIR") + "/tazu1.pcx");
    // Without a sheet there would be nothing to match cells with, so the test stops here.
    ASSERT_GT(sheet.width, 0);
    std::vector<std::string> pngs = pngsIn(shots);
    // 15 s at one shot every 1.5 s makes 10.
    EXPECT_GE(pngs.size(), 10u);
    ShotSummary s = look(pngs, sheet);
    EXPECT_EQ(s.pictures, (int)pngs.size());
    EXPECT_EQ(s.blank, 0);
    EXPECT_GE(s.gameScreens, 5);
    // Left alone every piece would land in the spawn lane.
    s.tileLanes.erase(kSpawnLane);
    EXPECT_GE(s.tileLanes.size(), 2u) << "tiles seen only in the spawn lane; the demo said: " << out;
}

TEST(Install, PutsTheGameInPlaceAndTheLauncherPreparesThePlayDirectory)
{
    ScratchDir tmp("deziv1-demo");
    // DESTDIR goes in front of the whole prefix, so the staged tree repeats the scratch path
    // inside `stage`.
    std::string prefix = tmp.path + "/usr", stage = tmp.path + "/stage", root = stage + prefix;
    std::string out, err;
    ASSERT_EQ(run({"cmake", "--install", env("BUILD_DIR"), "--prefix", prefix}, "",
                  {"DESTDIR=" + stage}, &out, &err, tmp.path),
              0)
        << out << err;
    EXPECT_FALSE(exists(prefix)) << "DESTDIR was not honoured";
    EXPECT_TRUE(executable(root + "/lib/deziv1/deziv1"));
    EXPECT_TRUE(executable(root + "/bin/deziv1"));
    for (const char *f : kDataFiles)
        EXPECT_EQ(readFile(root + "/share/deziv1/" + f), readFile(env("DATA_DIR") + "/" + f)) << f;
    std::string desktop = readFile(root + "/share/applications/deziv1.desktop");
    // rfind with position 0 can match at the very start alone, which makes it a "begins with"
    // test.
    EXPECT_EQ(desktop.rfind("[Desktop Entry]\n", 0), 0u);
    // The newlines on both sides pin the whole line: "Exec=deziv1 %f" would fail.
    EXPECT_NE(desktop.find("\nExec=deziv1\n"), std::string::npos);
    EXPECT_NE(desktop.find("\nType=Application\n"), std::string::npos);

    // The manual page formats without a warning and tells the keys, files and sound.
    std::string page = root + "/share/man/man6/deziv1.6";
    // -ww turns on all warnings, which go to stderr and must be none. The -P options tell the
    // terminal driver to drop colour, bold and underline codes, which would otherwise split the
    // words searched for below.
    ASSERT_EQ(run({"groff", "-man", "-Tutf8", "-ww", "-P-c", "-P-b", "-P-u", page}, "", {}, &out,
                  &err, tmp.path),
              0);
    EXPECT_EQ(err, "");
    for (const char *word : {"DEZIV1(6)", "Escape", "space", "tazu.pun", "topaz.fon", "/dev/dsp",
                             "PulseAudio", "PipeWire", "DEZIV1_PRELOAD", "XDG_DATA_HOME"})
        EXPECT_NE(out.find(word), std::string::npos) << word;

    // Without a display: the play directory is made, the launcher says why it stops.
    std::string xdg = tmp.path + "/xdg", dir = xdg + "/deziv1";
    // Just the parent is made; the "deziv1" directory inside it is left to the launcher.
    ASSERT_EQ(mkdir(xdg.c_str(), 0755), 0);
    EXPECT_EQ(run({root + "/bin/deziv1"}, tmp.path, {"DISPLAY", "XDG_DATA_HOME=" + xdg}, &out, &err,
                  tmp.path),
              1);
    EXPECT_NE(err.find("no X display is reachable"), std::string::npos) << err;
    // The links lead into the staged tree, although the install step was told the prefix without
    // the stage.
    for (const char *f : kDataFiles)
        EXPECT_EQ(linkTarget(dir + "/" + f), root + "/share/deziv1/" + f) << f;

    // The "make install" rule hands PREFIX and DESTDIR to the same step.
    EXPECT_EQ(run({"make", "-n", "-C", env("SOURCE_DIR"), "install", "BUILD=/b", "PREFIX=/p",
                   "DESTDIR=/d"},
                  "", {}, &out, &err, tmp.path),
              0)
        << err;
    EXPECT_NE(out.find("DESTDIR=\"/d\" cmake --install /b --prefix \"/p\""), std::string::npos) << out;
}

TEST(Install, TheLauncherStartsTheGameInThePlayDirectoryKeepingTheScores)
{
    ScratchDir tmp("deziv1-demo");
    std::string prefix = tmp.path + "/usr";
    std::string out, err;
    ASSERT_EQ(run({"cmake", "--install", env("BUILD_DIR"), "--prefix", prefix}, "", {"DESTDIR"},
                  &out, &err, tmp.path),
              0)
        << out << err;
    std::string xdg = tmp.path + "/xdg", dir = xdg + "/deziv1";
    ASSERT_EQ(mkdir(xdg.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    {
        // The inner block closes the stream, so the bytes are in the file before the launcher
        // starts.
        std::ofstream f(dir + "/tazu.pun", std::ios::binary);
        f << scoreFile();
    }
    // A dangling link left in the play directory: the loop over kDataFiles below requires that it
    // points at the installed font afterwards.
    ASSERT_EQ(symlink("/nowhere/topaz.fon", (dir + "/topaz.fon").c_str()), 0);

    pid_t game = spawn({prefix + "/bin/deziv1"}, {"XDG_DATA_HOME=" + xdg}, tmp.path + "/launcher.out",
                       tmp.path + "/launcher.err", tmp.path);
    // Escape, pressed until the game reads it in play, ends the game.
    EXPECT_EQ(run({env("DEMO_BIN"), "--seconds", "0"}, "", {}, &out, &err, tmp.path, 60), 0) << err;
    EXPECT_EQ(reap(game, 10), 0) << readFile(tmp.path + "/launcher.err");
    std::string said = readFile(tmp.path + "/launcher.out");
    // The launcher says nothing of sound; the game names its way in one line.
    EXPECT_EQ(said.rfind("opening /dev/dsp...", 0), 0u) << said;
    // Which of the three lines appears depends on the sound the machine offers; any one will do.
    EXPECT_TRUE(said.find("\nsound through the sound server ") != std::string::npos ||
                said.find("no sound server: playing silent (") != std::string::npos ||
                said.find("opening /dev/dsp...done.\n") != std::string::npos)
        << said;
    EXPECT_NE(said.find("depth=" + std::to_string(testDepth()) + " 640x480"), std::string::npos) << said;
    for (const char *f : kDataFiles)
        EXPECT_EQ(linkTarget(dir + "/" + f), prefix + "/share/deziv1/" + f) << f;
    EXPECT_EQ(readFile(dir + "/tazu.pun"), scoreFile());
}

TEST(RunGame, WithoutADisplayPlaysTheDemoOnAPrivateOneAndKeepsScreenshots)
{
    ScratchDir tmp("deziv1-demo");
    std::string home = tmp.path + "/home", play = home + "/.local/share/deziv1";
    ASSERT_EQ(system(("mkdir -p '" + play + "'").c_str()), 0);
    {
        std::ofstream f(play + "/tazu.pun", std::ios::binary);
        f << scoreFile();
    }
    std::string out, err;
    // Starts as true, so the check below passes only if run() has really looked.
    bool left = true;
    int status = run({"sh", env("SOURCE_DIR") + "/scripts/run-game", env("BUILD_DIR")}, tmp.path,
                     {"DISPLAY", "XDG_DATA_HOME", "HOME=" + home}, &out, &err, tmp.path, 100, &left);
    ASSERT_EQ(status, 0) << out << err;
    EXPECT_FALSE(left) << "Xvfb, the game or the demo still runs";
    EXPECT_NE(out.find("No X display is reachable"), std::string::npos) << out;

    const std::string said = "Screenshots of the demo (PNG): ";
    size_t at = out.find(said);
    ASSERT_NE(at, std::string::npos) << out;
    // The directory is the rest of the line after the label; cutting at the newline drops whatever
    // the script prints later.
    std::string shots = out.substr(at + said.size());
    shots = shots.substr(0, shots.find('\n'));
    EXPECT_EQ(shots.rfind(play + "/screenshots/", 0), 0u) << shots;
    std::vector<std::string> pngs = pngsIn(shots);
    EXPECT_GE(pngs.size(), 12u);
    ShotSummary s = look(pngs, readPicture(env("DATA_DIR") + "/tazu1.pcx"));
    EXPECT_EQ(s.pictures, (int)pngs.size());
    EXPECT_EQ(s.blank, 0);
    EXPECT_GE(s.gameScreens, 5);

    // The demo's scores are kept apart from the player's.
    EXPECT_EQ(readFile(play + "/tazu.pun"), scoreFile());
    // The demo has a play directory of its own under the player's, with links straight to the
    // source data, as nothing is installed here.
    for (const char *f : kDataFiles)
        EXPECT_EQ(linkTarget(play + "/demo/" + f), env("DATA_DIR") + "/" + f) << f;
}
