// Benchmarks of the real game binary on a private Xvfb of one depth: the
// latency from a key press of 9 to the moved piece on the window, beside the
// bare paced loop and the bare loop that blocks in poll (poll_loop); from a
// key 1 or 2 to the complete new tile set on the window, beside a bare loop
// that answers a key with a whole frame from shared memory; the CPU time and
// resident memory of play with no key pressed, beside the paced loop run at
// the same time; and, through a delaying proxy of our own (slow_link), start
// to game screen, tile-set switch and move over a slow X link; and the move
// and the switch with the window at 2x (DEZIV1_SCALE=2, 1280x960) beside the
// same at 1x, in games taken in turn on a larger screen of their own.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <benchmark/benchmark.h>

#include "../deziv1/datafiles.h"
#include "gamerun.h"
#include "keys.h"
#include "report.h"
#include "screen.h"
#include "slow_link.h"
#include "xserver.h"

using Clock = std::chrono::steady_clock;

constexpr const char *kWindowName = "Deziv1";
constexpr const char *kLoopName = "poll_loop";
constexpr int kLoopColumn = 338 + 16, kLoopRows = 96; // the strip poll_loop toggles
constexpr int kSettledX = 16;                         // where the game moves its window
constexpr int kFocusX = 300, kFocusY = 300;

// The piece spawns at place 3 (lane 5); 9 takes it to place 4 (lane 6).
constexpr int kColumnA = laneMiddle(5), kColumnB = laneMiddle(6);
constexpr int kWellHeight = kWellPixelHeight;
// Rows 16..89 are black in both lanes until the game screen shows the piece
// (the banner lies above, the title pictures below).
constexpr int kPlayTop = 16, kPlayRows = 74;

constexpr double kPacingMs = 1.5; // the play loop's pacing
constexpr double kStartSeconds = 10, kPlayWaitSeconds = 15;
constexpr double kSettleSeconds = 0.3; // past the first gravity step
constexpr double kPressSeconds = 5;    // per game: the first piece lands after about 7 s
constexpr double kSeenTimeoutSeconds = 0.2;
constexpr int kBackTries = 5;
// Before each press: long enough for the game to have taken the previous
// release (one event per iteration), then a random part spread evenly over
// eight cycles of the pacing, so that presses meet the loop at every phase
// of its sleep alike.
constexpr long kQuietUs = 4000, kPhaseUs = 8 * 1500;
// Tile-set switches: the middle column of the rightmost place, empty while
// the first pieces fall at place 3, shows every band of a repaint of the well.
constexpr int kEmptyLaneColumn = laneMiddle(8);
constexpr int kSwitches = 40;
// Presses timed against the bare loop's whole-frame answer.
constexpr int kFramePresses = 200;
// Over the slow link a switch back costs the key's way in and the frame's
// way out; anything beyond that round trip is the switch's own.
constexpr double kLinkSwitchExtraMs = 30;
constexpr double kSwitchTimeoutSeconds = 2;
constexpr double kSettledSeconds = 0.3;     // a column unchanged this long is taken as complete
constexpr double kFixedWaitsSeconds = 3.52; // the waits of start-up and title sequence
// Over the slow link, per delay: games started, switches and presses timed.
constexpr int kLinkStarts = 3, kLinkSwitches = 6, kLinkPresses = 40;
constexpr double kIdleWarmSeconds = 0.5;
constexpr double kIdleWindowSeconds = 5; // per game, ending before the first landing

static std::string gameBin, dataDir, loopBin;
static PrivateX server;        // static, so that exit() on an X error stops it too
static pid_t gamePid, loopPid; // running children, stopped at exit
static int pressesWanted = 1000, pressesPerGame = 250;
static double idleSeconds = 15;
static std::vector<int> linkDelaysMs;
static int linkStarts = kLinkStarts, linkSwitches = kLinkSwitches, linkPresses = kLinkPresses;
static int benchDepth = 24;
// The window's scale in the game being measured: the game is started with
// DEZIV1_SCALE at it when above 1, and its frame position (x, y) is read on
// the window at (scale x, scale y), the first of the scale x scale pixels
// that show it.
static int viewScale = 1;
static std::vector<int> scalesWanted;
static int scaledPresses = 300;
// The screen of the scaled games: a 1280x960 window at (16, 16) fits.
constexpr int kScaledScreenWidth = 1600, kScaledScreenHeight = 1200;
constexpr int kScaledSwitchGames = 3; // per scale, of kSwitches switches each

// ---- results of the sessions --------------------------------------------

static std::vector<double> latenciesMs, loopLatenciesMs, pollLatenciesMs, switchMs, paletteMs;
static std::vector<double> frameLatenciesMs; // key to a whole frame from the bare loop
static int lostPresses, gamesPlayed;

struct LinkResult {
    int delayMs = 0;
    std::vector<double> startS, switchS, keyMs;
};
static std::vector<LinkResult> links;

// Per scale: presses of 9 and switches, timed in games taken in turn.
struct ScaleResult {
    int scale = 1;
    std::vector<double> keyMs, switchMs;
};
static std::vector<ScaleResult> scaled;

struct CpuSample {
    long ticks = 0; // utime + stime from /proc/<pid>/stat
    double ns = 0;  // run time from /proc/<pid>/schedstat, 0 when missing
};
struct IdleResult {
    bool done = false;
    double seconds = 0;
    double gameStatPct = 0, loopStatPct = 0; // CPU time per second of wall time, in %
    double gameSchedPct = 0, loopSchedPct = 0;
    double gameRssMb = 0, gameHwmMb = 0, loopRssMb = 0;
    double loopIterationsPerSecond = 0;
};
static IdleResult idle;

// ---- /proc ------------------------------------------------------------------

static std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

static CpuSample cpuOf(pid_t pid)
{
    CpuSample s;
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close != std::string::npos) {
        // After the name come the fields from the third on; utime and stime
        // are the 14th and 15th.
        std::istringstream fields(stat.substr(close + 1));
        std::string field;
        long utime = 0, stime = 0;
        for (int n = 3; n <= 15 && fields >> field; n++) {
            if (n == 14)
                utime = std::atol(field.c_str());
            if (n == 15)
                stime = std::atol(field.c_str());
        }
        s.ticks = utime + stime;
    }
    std::istringstream sched(slurp("/proc/" + std::to_string(pid) + "/schedstat"));
    sched >> s.ns;
    return s;
}

// A "Vm...:" line of /proc/<pid>/status in megabytes (of 2^20 bytes).
static double statusMb(pid_t pid, const std::string &key)
{
    std::istringstream status(slurp("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, key.size() + 1, key + ":") == 0)
            return std::atol(line.c_str() + key.size() + 1) / 1024.0;
    return 0;
}

static pid_t startLoop(int &out, const char *mode = nullptr);
static double stopLoop(pid_t pid, int out);

// ---- the game ---------------------------------------------------------------

struct Game {
    pid_t pid = 0;
    std::string dir;
    Window window = 0;
    double startSeconds = 0; // from the start of the process to the game screen
};

// Where and how long to wait for a game: its DISPLAY (empty: the server's
// own), and the time-outs for its window and its game screen.
struct Link {
    std::string display;
    double windowSeconds = kStartSeconds, playSeconds = kPlayWaitSeconds;
    double delaySeconds = 0; // one way
};

static void sleepSeconds(double s)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

// The middle column of a lane as the server holds it, rows top..top+rows-1.
static std::string column(Window w, int x, int top = 0, int rows = kWellHeight)
{
    x *= viewScale;
    top *= viewScale;
    rows *= viewScale;
    XImage *image = XGetImage(testDisplay(), w, x, top, 1, rows, AllPlanes, ZPixmap);
    if (!image)
        return "";
    std::string bytes(image->data, (size_t)image->bytes_per_line * rows);
    XDestroyImage(image);
    return bytes;
}

// Polls the predicate every 10 ms until it holds or the time is up.
static bool waitFor(double seconds, const std::function<bool()> &ok)
{
    return waitUntil(ok, seconds, 0.01);
}

static bool exited(Game &g)
{
    int status;
    if (g.pid > 0 && waitpid(g.pid, &status, WNOHANG) == g.pid)
        g.pid = gamePid = 0;
    return g.pid == 0;
}

static void stopGame(Game &g)
{
    Clock::time_point start = Clock::now();
    while (!exited(g) && secondsSince(start) < 5) {
        tapKey(XK_Escape);
        waitFor(0.3, [&] { return exited(g); });
    }
    if (g.pid > 0) {
        kill(g.pid, SIGKILL);
        waitpid(g.pid, nullptr, 0);
        g.pid = gamePid = 0;
    }
    if (!g.dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(g.dir, ignored);
        g.dir.clear();
    }
}

// Starts the game in a directory of its own holding links to the data files,
// and waits until its game screen shows the first piece.
static bool startGame(Game &g, const Link &link = Link())
{
    char dir[] = "/tmp/deziv1-bench-XXXXXX";
    if (!mkdtemp(dir))
        return false;
    g.dir = dir;
    for (const char *name : kDataFiles)
        if (symlink((dataDir + "/" + name).c_str(), (g.dir + "/" + name).c_str()) != 0)
            return false;
    fflush(stdout);
    fflush(stderr);
    g.pid = gamePid = fork();
    if (g.pid < 0)
        return false;
    if (g.pid == 0) {
        if (chdir(g.dir.c_str()) != 0)
            _exit(126);
        int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        if (!link.display.empty())
            setenv("DISPLAY", link.display.c_str(), 1);
        if (viewScale > 1)
            setenv("DEZIV1_SCALE", std::to_string(viewScale).c_str(), 1);
        else
            unsetenv("DEZIV1_SCALE");
        execl(gameBin.c_str(), gameBin.c_str(), (char *)nullptr);
        _exit(127);
    }
    Clock::time_point started = Clock::now();
    Display *d = testDisplay();
    bool found = waitFor(link.windowSeconds, [&] {
        g.window = findWindowNamed(d, DefaultRootWindow(d), kWindowName);
        return g.window != 0;
    });
    if (!found)
        return false;
    waitFor(link.windowSeconds, [&] {
        XWindowAttributes a;
        return XGetWindowAttributes(d, g.window, &a) && a.map_state == IsViewable && a.x == kSettledX;
    });
    focusWindow(g.window, kFocusX, kFocusY);
    bool playing = waitFor(link.playSeconds, [&] {
        std::string a = column(g.window, kColumnA, kPlayTop, kPlayRows);
        std::string b = column(g.window, kColumnB, kPlayTop, kPlayRows);
        return !a.empty() && !b.empty() && a != b;
    });
    g.startSeconds = secondsSince(started);
    sleepSeconds(kSettleSeconds + 2 * link.delaySeconds);
    return playing;
}

static void key(KeyCode code, bool press)
{
    XTestFakeKeyEvent(testDisplay(), code, press ? True : False, 0);
    XFlush(testDisplay());
}

// Presses a key and polls the lane's column until it differs from what it
// showed before; the time from the press to the reply that shows it, in ms,
// or a negative value when nothing changed in time.
static double pressUntilChanged(Window w, KeyCode code, int x, int rows = kWellHeight,
                                double timeoutSeconds = kSeenTimeoutSeconds)
{
    std::string before = column(w, x, 0, rows);
    Clock::time_point pressed = Clock::now();
    key(code, true);
    double ms = -1;
    while (secondsSince(pressed) < timeoutSeconds)
        if (column(w, x, 0, rows) != before) {
            ms = secondsSince(pressed) * 1000;
            break;
        }
    key(code, false);
    if (ms < 0 && column(w, x, 0, rows) != before)
        ms = 0; // arrived after the time-out: moved, but not counted
    return ms;
}

// Presses 9 and 7 in turn, timing each 9, while the first piece falls.
static bool pressesInOneGame(std::mt19937 &random)
{
    Game g;
    if (!startGame(g)) {
        stopGame(g);
        return false;
    }
    gamesPlayed++;
    KeyCode right = keycodeFor(XK_9), left = keycodeFor(XK_7);
    std::uniform_int_distribution<long> phase(0, kPhaseUs);
    Clock::time_point start = Clock::now();
    int taken = 0;
    bool ok = true;
    while (taken < pressesPerGame && (int)latenciesMs.size() < pressesWanted &&
           secondsSince(start) < kPressSeconds) {
        usleep((useconds_t)(kQuietUs + phase(random)));
        double ms = pressUntilChanged(g.window, right, kColumnB);
        if (ms <= 0) {
            // A press in the iteration of a gravity step is not acted on.
            lostPresses++;
            if (ms < 0)
                continue;
        } else {
            latenciesMs.push_back(ms);
            taken++;
        }
        usleep((useconds_t)(kQuietUs + phase(random)));
        bool back = false;
        for (int i = 0; i < kBackTries && !back; i++)
            back = pressUntilChanged(g.window, left, kColumnA) >= 0;
        if (!back) {
            ok = false;
            break;
        }
    }
    stopGame(g);
    return ok;
}

// The same presses against poll_loop, whose every key press toggles its
// strip (paced as the game's loop was, or blocking in poll) or its whole
// frame; timed on the column x, rows 0..rows-1, count presses.
static void keyToBareLoop(benchmark::State &state, const char *mode, std::vector<double> &loopLatenciesMs,
                          int x = kLoopColumn, int rows = kLoopRows, int count = -1)
{
    if (count < 0)
        count = pressesWanted;
    std::mt19937 random(7);
    std::uniform_int_distribution<long> phase(0, kPhaseUs);
    for (auto _ : state) {
        loopLatenciesMs.clear();
        int out = -1;
        pid_t loop = startLoop(out, mode);
        Display *d = testDisplay();
        Window w = 0;
        bool found = loop > 0 && waitFor(kStartSeconds, [&] {
                         w = findWindowNamed(d, DefaultRootWindow(d), kLoopName);
                         XWindowAttributes a;
                         return w != 0 && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
                     });
        if (found) {
            focusWindow(w, 10, 10);
            KeyCode right = keycodeFor(XK_9);
            int misses = 0;
            while ((int)loopLatenciesMs.size() < count && misses < 10) {
                usleep((useconds_t)(kQuietUs + phase(random)));
                double ms = pressUntilChanged(w, right, x, rows);
                if (ms > 0)
                    loopLatenciesMs.push_back(ms);
                else
                    misses++;
            }
        }
        if (loop > 0)
            stopLoop(loop, out);
        if (loopLatenciesMs.empty()) {
            state.SkipWithError("poll_loop did not answer the key");
            return;
        }
        state.SetIterationTime(percentile(loopLatenciesMs, 50) / 1000);
    }
    state.counters["median_ms"] = percentile(loopLatenciesMs, 50);
    state.counters["p99_ms"] = percentile(loopLatenciesMs, 99);
}

static void keyToLoop(benchmark::State &state)
{
    keyToBareLoop(state, nullptr, loopLatenciesMs);
}

static void keyToPoll(benchmark::State &state)
{
    keyToBareLoop(state, "block", pollLatenciesMs);
}

// The floor of a tile-set switch: a key answered at once with a whole new
// frame from shared memory, read back on the column the switch is timed on.
static void keyToFrame(benchmark::State &state)
{
    keyToBareLoop(state, "frame", frameLatenciesMs, kEmptyLaneColumn, kWellHeight, kFramePresses);
}

// Waits until the column stays the same for a while after it first differs
// from `from`; the column then, or empty when nothing changed in time.
static std::string settledColumn(Window w, const std::string &from, double timeoutSeconds,
                                 double settleSeconds)
{
    Clock::time_point start = Clock::now(), same = start;
    std::string now = column(w, kEmptyLaneColumn), last = now;
    while (secondsSince(start) < timeoutSeconds) {
        now = column(w, kEmptyLaneColumn);
        if (now != last) {
            last = now;
            same = Clock::now();
        }
        if (last != from && secondsSince(same) >= settleSeconds)
            return last;
        sleepSeconds(0.005);
    }
    return "";
}

// Switches between tile sets 1 and 2 `count` times, timing each from the
// press of 1 or 2 to the reply that shows the empty lane complete in the new
// set. The complete columns are taken first, each once settled.
static bool switchTimes(Game &g, int count, double timeoutSeconds, double settleSeconds,
                        std::vector<double> &seconds)
{
    KeyCode keys[2] = {keycodeFor(XK_1), keycodeFor(XK_2)};
    std::string complete[2];
    complete[0] = column(g.window, kEmptyLaneColumn);
    key(keys[1], true);
    key(keys[1], false);
    complete[1] = settledColumn(g.window, complete[0], timeoutSeconds, settleSeconds);
    if (complete[1].empty())
        return false;
    for (int n = 0; n < count; n++) {
        int sheet = n % 2 == 0 ? 0 : 1; // 1 first: the well shows set 2 now
        usleep(kQuietUs);
        Clock::time_point pressed = Clock::now();
        key(keys[sheet], true);
        bool shown = false;
        while (!shown && secondsSince(pressed) < timeoutSeconds)
            shown = column(g.window, kEmptyLaneColumn) == complete[sheet];
        double took = secondsSince(pressed);
        key(keys[sheet], false);
        if (!shown)
            return false;
        seconds.push_back(took);
    }
    return true;
}

static void tileSetSwitch(benchmark::State &state)
{
    for (auto _ : state) {
        switchMs.clear();
        std::vector<double> seconds;
        Game g;
        bool ok = startGame(g) && switchTimes(g, kSwitches, kSwitchTimeoutSeconds, kSettledSeconds, seconds);
        stopGame(g);
        for (double s : seconds)
            switchMs.push_back(s * 1000);
        if (!ok || switchMs.empty()) {
            state.SkipWithError("the game did not switch tile sets");
            return;
        }
        state.SetIterationTime(percentile(switchMs, 50) / 1000);
    }
    state.counters["median_ms"] = percentile(switchMs, 50);
    state.counters["p99_ms"] = percentile(switchMs, 99);
}

// What the server takes for one palette mapping: 256 AllocColor requests
// sent together from the benchmark's own connection, then their replies.
// The colours are freed again after each round, so that at depth 8 the
// colormap keeps its cells for the game.
static void paletteRequests(benchmark::State &state)
{
    xcb_connection_t *c = XGetXCBConnection(testDisplay());
    auto cmap = (xcb_colormap_t)DefaultColormap(testDisplay(), DefaultScreen(testDisplay()));
    for (auto _ : state) {
        paletteMs.clear();
        for (int n = 0; n < kSwitches; n++) {
            xcb_alloc_color_cookie_t cookies[256];
            std::vector<uint32_t> pixels;
            Clock::time_point start = Clock::now();
            for (int i = 0; i < 256; i++)
                cookies[i] = xcb_alloc_color(c, cmap, (uint16_t)(((i * 7) & 63) * 1024),
                                             (uint16_t)(((i * 3) & 63) * 1024), (uint16_t)((i & 63) * 1024));
            for (int i = 0; i < 256; i++) {
                xcb_generic_error_t *refused = nullptr;
                xcb_alloc_color_reply_t *r = xcb_alloc_color_reply(c, cookies[i], &refused);
                if (r)
                    pixels.push_back(r->pixel);
                free(r);
                free(refused);
            }
            paletteMs.push_back(secondsSince(start) * 1000);
            if (!pixels.empty())
                xcb_free_colors(c, cmap, 0, (uint32_t)pixels.size(), pixels.data());
        }
        XSync(testDisplay(), False);
        state.SetIterationTime(percentile(paletteMs, 50) / 1000);
    }
    state.counters["median_ms"] = percentile(paletteMs, 50);
}

// ---- over a slow link ---------------------------------------------------

// Presses 9 and 7 in turn over the link, timing each 9.
static void linkPressTimes(Game &g, double delaySeconds, int count, std::vector<double> &ms)
{
    KeyCode right = keycodeFor(XK_9), left = keycodeFor(XK_7);
    std::mt19937 random(11);
    std::uniform_int_distribution<long> phase(0, kPhaseUs);
    double timeout = kSeenTimeoutSeconds + 4 * delaySeconds;
    int tries = 0;
    while ((int)ms.size() < count && tries++ < 2 * count) {
        usleep((useconds_t)(kQuietUs + phase(random) + 2e6 * delaySeconds));
        double took = pressUntilChanged(g.window, right, kColumnB, kWellHeight, timeout);
        if (took > 0)
            ms.push_back(took);
        if (took < 0)
            continue;
        usleep((useconds_t)(kQuietUs + 2e6 * delaySeconds));
        bool back = false;
        for (int i = 0; i < kBackTries && !back; i++)
            back = pressUntilChanged(g.window, left, kColumnA, kWellHeight, timeout) >= 0;
        if (!back)
            return;
    }
}

static void slowLink(benchmark::State &state, int delayMs)
{
    LinkResult r;
    r.delayMs = delayMs;
    for (auto _ : state) {
        SlowLink proxy;
        if (!proxy.start(server.display, delayMs * 1000L)) {
            state.SkipWithError("no loopback port for the slow link");
            return;
        }
        Link link;
        link.display = proxy.display;
        link.delaySeconds = delayMs / 1000.0;
        link.windowSeconds = 30;
        link.playSeconds = 120;
        for (int n = 0; n < linkStarts; n++) {
            Game g;
            bool playing = startGame(g, link);
            if (playing)
                r.startS.push_back(g.startSeconds);
            // The first game also times the moves and then the switches,
            // which may take long enough for the game to end its first
            // pieces.
            if (playing && n == 0) {
                double timeout = 60, settle = kSettledSeconds + 4 * link.delaySeconds;
                linkPressTimes(g, link.delaySeconds, linkPresses, r.keyMs);
                switchTimes(g, linkSwitches, timeout, settle, r.switchS);
            }
            stopGame(g);
            if (!playing)
                break;
        }
        proxy.stop();
        if (r.startS.empty()) {
            state.SkipWithError("the game did not reach its game screen over the slow link");
            return;
        }
        state.SetIterationTime(percentile(r.startS, 50));
    }
    state.counters["start_s"] = percentile(r.startS, 50);
    if (!r.switchS.empty())
        state.counters["switch_s"] = percentile(r.switchS, 50);
    if (!r.keyMs.empty())
        state.counters["key_ms"] = percentile(r.keyMs, 50);
    links.push_back(r);
}

static void keyToScreen(benchmark::State &state)
{
    std::mt19937 random(9);
    for (auto _ : state) {
        latenciesMs.clear();
        lostPresses = gamesPlayed = 0;
        int failures = 0;
        while ((int)latenciesMs.size() < pressesWanted && failures < 3)
            if (!pressesInOneGame(random))
                failures++;
        if (latenciesMs.empty()) {
            state.SkipWithError("the game did not move the piece");
            return;
        }
        state.SetIterationTime(percentile(latenciesMs, 50) / 1000);
    }
    state.counters["presses"] = (double)latenciesMs.size();
    state.counters["median_ms"] = percentile(latenciesMs, 50);
    state.counters["p99_ms"] = percentile(latenciesMs, 99);
    state.counters["lost"] = lostPresses;
    state.counters["games"] = gamesPlayed;
}

// ---- at 2x ---------------------------------------------------------------

// The move and the switch at every scale asked for, on a screen of their own
// large enough for a 2x window, games of each scale taken in turn so that
// the machine's load falls on every scale alike. The figures of the other
// benchmarks are left as they were.
static void atScales(benchmark::State &state)
{
    for (auto _ : state) {
        std::vector<double> keepKeys = latenciesMs, keepSwitches = switchMs;
        int keepLost = lostPresses, keepGames = gamesPlayed, keepWanted = pressesWanted;
        scaled.clear();
        for (int s : scalesWanted) {
            ScaleResult r;
            r.scale = s;
            scaled.push_back(r);
        }
        PrivateX big;
        bool started = big.start(benchDepth, kScaledScreenWidth, kScaledScreenHeight);
        std::mt19937 random(13);
        bool ok = started;
        int failures = 0;
        // The moves: one game per scale in turn until each has its presses.
        for (bool more = ok; more && failures < 3;) {
            more = false;
            for (ScaleResult &r : scaled) {
                if ((int)r.keyMs.size() >= scaledPresses)
                    continue;
                viewScale = r.scale;
                latenciesMs.clear();
                pressesWanted = scaledPresses - (int)r.keyMs.size();
                if (!pressesInOneGame(random))
                    failures++;
                r.keyMs.insert(r.keyMs.end(), latenciesMs.begin(), latenciesMs.end());
                more = more || (int)r.keyMs.size() < scaledPresses;
            }
        }
        // The switches: kScaledSwitchGames games per scale, in turn.
        for (int n = 0; ok && n < kScaledSwitchGames; n++)
            for (ScaleResult &r : scaled) {
                viewScale = r.scale;
                std::vector<double> seconds;
                Game g;
                if (startGame(g))
                    switchTimes(g, kSwitches, kSwitchTimeoutSeconds, kSettledSeconds, seconds);
                stopGame(g);
                for (double t : seconds)
                    r.switchMs.push_back(t * 1000);
            }
        viewScale = 1;
        big.stop();
        latenciesMs = keepKeys;
        switchMs = keepSwitches;
        lostPresses = keepLost;
        gamesPlayed = keepGames;
        pressesWanted = keepWanted;
        for (const ScaleResult &r : scaled)
            if (r.keyMs.empty() || r.switchMs.empty()) {
                state.SkipWithError("a scaled game did not move the piece or switch tile sets");
                return;
            }
        state.SetIterationTime(percentile(scaled.back().keyMs, 50) / 1000);
    }
    for (const ScaleResult &r : scaled) {
        state.counters["key_ms_" + std::to_string(r.scale) + "x"] = percentile(r.keyMs, 50);
        state.counters["switch_ms_" + std::to_string(r.scale) + "x"] = percentile(r.switchMs, 50);
    }
}

// ---- idle cost --------------------------------------------------------------

static pid_t startLoop(int &out, const char *mode)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = loopPid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        execl(loopBin.c_str(), loopBin.c_str(), mode, (char *)nullptr);
        _exit(127);
    }
    close(fds[1]);
    out = fds[0];
    return pid;
}

// Stops the loop and reads its "iterations seconds" line.
static double stopLoop(pid_t pid, int out)
{
    kill(pid, SIGTERM);
    std::string line;
    char buf[128];
    ssize_t n;
    while ((n = read(out, buf, sizeof buf)) > 0)
        line.append(buf, n);
    close(out);
    waitpid(pid, nullptr, 0);
    loopPid = 0;
    double iterations = 0, seconds = 0;
    if (sscanf(line.c_str(), "%lf %lf", &iterations, &seconds) == 2 && seconds > 0)
        return iterations / seconds;
    return 0;
}

static double percentOf(double cpuSeconds, double wallSeconds)
{
    return wallSeconds > 0 ? 100 * cpuSeconds / wallSeconds : 0;
}

// One window of idle play beside poll_loop, added to the totals; false when
// either did not run through it.
struct IdleTotals {
    long gameTicks = 0, loopTicks = 0;
    double gameNs = 0, loopNs = 0, wall = 0, loopRate = 0;
    int windows = 0;
};

static bool idleWindow(IdleTotals &t)
{
    Game g;
    if (!startGame(g)) {
        stopGame(g);
        return false;
    }
    int loopOut = -1;
    pid_t loop = startLoop(loopOut);
    if (loop <= 0) {
        stopGame(g);
        return false;
    }
    sleepSeconds(kIdleWarmSeconds);
    CpuSample game0 = cpuOf(g.pid), loop0 = cpuOf(loop);
    Clock::time_point t0 = Clock::now();
    sleepSeconds(kIdleWindowSeconds);
    CpuSample game1 = cpuOf(g.pid), loop1 = cpuOf(loop);
    double wall = secondsSince(t0);
    idle.gameRssMb = std::max(idle.gameRssMb, statusMb(g.pid, "VmRSS"));
    idle.gameHwmMb = std::max(idle.gameHwmMb, statusMb(g.pid, "VmHWM"));
    idle.loopRssMb = std::max(idle.loopRssMb, statusMb(loop, "VmRSS"));
    bool alive = !exited(g);
    double rate = stopLoop(loop, loopOut);
    stopGame(g);
    if (!alive)
        return false;
    t.gameTicks += game1.ticks - game0.ticks;
    t.loopTicks += loop1.ticks - loop0.ticks;
    t.gameNs += game1.ns - game0.ns;
    t.loopNs += loop1.ns - loop0.ns;
    t.wall += wall;
    t.loopRate += rate;
    t.windows++;
    return true;
}

// Idle play is measured before the first piece lands: a landing can start a
// flash, whose waits are busy loops, and that is not the pacing's cost. The
// windows of several games add up to the time asked for.
static void idlePlay(benchmark::State &state)
{
    for (auto _ : state) {
        IdleTotals t;
        int failures = 0;
        while (t.wall < idleSeconds - 0.1 && failures < 3)
            if (!idleWindow(t))
                failures++;
        if (t.windows == 0) {
            state.SkipWithError("the game or the poll loop did not run");
            return;
        }
        double tick = (double)sysconf(_SC_CLK_TCK);
        idle.seconds = t.wall;
        idle.gameStatPct = percentOf(t.gameTicks / tick, t.wall);
        idle.loopStatPct = percentOf(t.loopTicks / tick, t.wall);
        idle.gameSchedPct = percentOf(t.gameNs / 1e9, t.wall);
        idle.loopSchedPct = percentOf(t.loopNs / 1e9, t.wall);
        idle.loopIterationsPerSecond = t.loopRate / t.windows;
        idle.done = true;
        state.SetIterationTime(t.wall);
    }
    state.counters["game_cpu_pct"] = idle.gameStatPct;
    state.counters["loop_cpu_pct"] = idle.loopStatPct;
    state.counters["game_rss_MB"] = idle.gameRssMb;
    state.counters["loop_iter_per_s"] = idle.loopIterationsPerSecond;
}

// ---- the table --------------------------------------------------------------

static Figure figure(const char *id, const char *what, double value, const char *unit,
                     const char *against = "", double floor = 0)
{
    Figure f;
    f.id = id;
    f.what = what;
    f.value = value;
    f.unit = unit;
    f.against = against;
    f.ratio = floor > 0 ? value / floor : 0;
    return f;
}

static Figure withGoal(Figure f, const char *goal, bool met)
{
    f.goal = goal;
    f.met = met;
    return f;
}

static std::vector<Figure> figures()
{
    std::vector<Figure> out;
    double loopMedian = percentile(loopLatenciesMs, 50), loopP99 = percentile(loopLatenciesMs, 99);
    if (!loopLatenciesMs.empty()) {
        out.push_back(figure("loop_key_median", "floor: bare poll loop, key to its strip, median", loopMedian,
                             "ms", "the loop's pacing, 1.5 ms", kPacingMs));
        out.push_back(figure("loop_key_p99", "floor: bare poll loop, key to its strip, 99th percentile",
                             loopP99, "ms", "the loop's pacing, 1.5 ms", kPacingMs));
    }
    double pollMedian = percentile(pollLatenciesMs, 50), pollP99 = percentile(pollLatenciesMs, 99);
    if (!pollLatenciesMs.empty()) {
        out.push_back(figure("poll_key_median", "floor: bare loop blocking in poll, key to its strip, median",
                             pollMedian, "ms", "the loop's pacing, 1.5 ms", kPacingMs));
        out.push_back(figure("poll_key_p99",
                             "floor: bare loop blocking in poll, key to its strip, 99th percentile", pollP99,
                             "ms", "the loop's pacing, 1.5 ms", kPacingMs));
    }
    if (!latenciesMs.empty()) {
        double median = percentile(latenciesMs, 50), p99 = percentile(latenciesMs, 99);
        char what[96];
        snprintf(what, sizeof what, "key 9 to moved piece on the window, median of %zu", latenciesMs.size());
        out.push_back(
            withGoal(figure("key_median", what, median, "ms", "the loop's pacing, 1.5 ms", kPacingMs),
                     "under 1 ms", median < 1));
        out.push_back(withGoal(figure("key_p99", "key 9 to moved piece, 99th percentile", p99, "ms",
                                      "the loop's pacing, 1.5 ms", kPacingMs),
                               "under 2 ms", p99 < 2));
        out.push_back(figure("key_median_loop", "key 9 to moved piece, median", median, "ms",
                             "the bare poll loop's median", loopMedian));
        out.push_back(figure("key_p99_loop", "key 9 to moved piece, 99th percentile", p99, "ms",
                             "the bare poll loop's 99th percentile", loopP99));
        if (!pollLatenciesMs.empty()) {
            out.push_back(figure("key_median_poll", "key 9 to moved piece, median", median, "ms",
                                 "the bare poll-blocking loop's median", pollMedian));
            out.push_back(figure("key_p99_poll", "key 9 to moved piece, 99th percentile", p99, "ms",
                                 "the bare poll-blocking loop's 99th percentile", pollP99));
        }
        out.push_back(figure("key_max", "key 9 to moved piece, slowest", percentile(latenciesMs, 100), "ms",
                             "the loop's pacing, 1.5 ms", kPacingMs));
        out.push_back(figure("key_lost", "presses of 9 not acted on (gravity step)", lostPresses, "presses"));
    }
    if (!switchMs.empty()) {
        double median = percentile(switchMs, 50);
        char what[96];
        snprintf(what, sizeof what, "key 1 or 2 to complete new tile set on the window, median of %zu",
                 switchMs.size());
        double palette = percentile(paletteMs, 50);
        if (!paletteMs.empty())
            out.push_back(figure("palette_floor",
                                 "floor: 256 AllocColor requests sent together, bare client, median", palette,
                                 "ms"));
        out.push_back(
            withGoal(figure("switch_median", what, median, "ms",
                            paletteMs.empty() ? "" : "256 AllocColor requests sent together", palette),
                     "under 2 ms", median < 2));
        out.push_back(figure("switch_p99", "key 1 or 2 to complete new tile set, 99th percentile",
                             percentile(switchMs, 99), "ms"));
    }
    // Every timed switch goes back to a set shown before: the first switch
    // to set 2 only takes the complete column.
    double frameMedian = percentile(frameLatenciesMs, 50);
    if (!frameLatenciesMs.empty())
        out.push_back(figure("frame_key_median",
                             "floor: bare loop blocking in poll, key to a whole frame from shared memory, median",
                             frameMedian, "ms"));
    if (!switchMs.empty() && !frameLatenciesMs.empty()) {
        double median = percentile(switchMs, 50);
        char what[96];
        snprintf(what, sizeof what, "key 1 or 2 to a tile set shown before, median of %zu", switchMs.size());
        out.push_back(withGoal(figure("switch_seen_median", what, median, "ms",
                                      "key to a whole frame from shared memory", frameMedian),
                               "at most 1.5x", median <= 1.5 * frameMedian));
    }
    for (const LinkResult &r : links) {
        char id[48], what[128];
        double roundTrip = 2 * r.delayMs;
        if (!r.startS.empty()) {
            double start = percentile(r.startS, 50);
            snprintf(id, sizeof id, "link%d_start", r.delayMs);
            snprintf(what, sizeof what, "%d ms each way: start to game screen, median of %zu", r.delayMs,
                     r.startS.size());
            Figure f = figure(id, what, start, "s", "the fixed waits, 3.52 s", kFixedWaitsSeconds);
            out.push_back(r.delayMs == 20
                              ? withGoal(f, "within 1 s of the fixed waits", start < kFixedWaitsSeconds + 1)
                              : f);
        }
        if (!r.switchS.empty()) {
            double sw = percentile(r.switchS, 50);
            snprintf(id, sizeof id, "link%d_switch", r.delayMs);
            snprintf(what, sizeof what, "%d ms each way: key 1 or 2 to complete new tile set, median of %zu",
                     r.delayMs, r.switchS.size());
            Figure f =
                figure(id, what, sw * 1000, "ms", roundTrip > 0 ? "the link's round trip" : "", roundTrip);
            out.push_back(r.delayMs == 20 ? withGoal(f, "under 0.3 s", sw < 0.3) : f);
            if (roundTrip > 0) {
                double extra = sw * 1000 - roundTrip;
                snprintf(id, sizeof id, "link%d_switch_extra", r.delayMs);
                snprintf(what, sizeof what, "%d ms each way: key 1 or 2 to a set shown before, beyond the round trip",
                         r.delayMs);
                Figure e = figure(id, what, extra, "ms");
                out.push_back(r.delayMs == 20 ? withGoal(e, "under 30 ms", extra < kLinkSwitchExtraMs) : e);
            }
        }
        if (!r.keyMs.empty()) {
            snprintf(id, sizeof id, "link%d_key", r.delayMs);
            snprintf(what, sizeof what, "%d ms each way: key 9 to moved piece, median of %zu", r.delayMs,
                     r.keyMs.size());
            out.push_back(figure(id, what, percentile(r.keyMs, 50), "ms",
                                 roundTrip > 0 ? "the link's round trip" : "", roundTrip));
        }
    }
    // At each scale beside the same at 1x, medians and 99th percentiles.
    const ScaleResult *one = nullptr;
    for (const ScaleResult &r : scaled)
        if (r.scale == 1 && !r.keyMs.empty() && !r.switchMs.empty())
            one = &r;
    for (const ScaleResult &r : scaled) {
        if (r.keyMs.empty() || r.switchMs.empty())
            continue;
        struct Kind {
            const char *id, *what;
            const std::vector<double> &ms, *base;
            int at;
        };
        const Kind kinds[] = {
            {"key", "key 9 to moved piece", r.keyMs, one ? &one->keyMs : nullptr, 50},
            {"key_p99", "key 9 to moved piece, 99th percentile,", r.keyMs, one ? &one->keyMs : nullptr, 99},
            {"switch", "key 1 or 2 to complete new tile set", r.switchMs, one ? &one->switchMs : nullptr, 50},
            {"switch_p99", "key 1 or 2 to complete new tile set, 99th percentile,", r.switchMs,
             one ? &one->switchMs : nullptr, 99},
        };
        for (const Kind &k : kinds) {
            char id[48], what[160];
            snprintf(id, sizeof id, "scale%d_%s", r.scale, k.id);
            if (k.at == 50)
                snprintf(what, sizeof what, "%s, window at %dx (%dx%d), median of %zu", k.what, r.scale,
                         640 * r.scale, 480 * r.scale, k.ms.size());
            else
                snprintf(what, sizeof what, "%s window at %dx", k.what, r.scale);
            double value = percentile(k.ms, k.at);
            if (r.scale == 1 || !k.base) {
                out.push_back(figure(id, what, value, "ms"));
                continue;
            }
            double base = percentile(*k.base, k.at);
            Figure f = figure(id, what, value, "ms", k.at == 50 ? "the same at 1x, median" : "the same at 1x, 99th percentile", base);
            out.push_back(k.at == 50 ? withGoal(f, "at most 1.5x", base > 0 && value <= 1.5 * base) : f);
        }
    }
    if (idle.done) {
        double perIteration = idle.loopIterationsPerSecond > 0 ? 1000 / idle.loopIterationsPerSecond : 0;
        out.push_back(figure("loop_iteration", "floor: bare poll loop, time per iteration", perIteration,
                             "ms", "the pacing, 1.5 ms", kPacingMs));
        out.push_back(
            figure("loop_cpu", "floor: bare poll loop, CPU per second (stat)", idle.loopStatPct, "%"));
        out.push_back(withGoal(figure("idle_cpu", "idle play, CPU per second (stat)", idle.gameStatPct, "%",
                                      "bare poll loop", idle.loopStatPct),
                               "at most 1.5x",
                               idle.loopStatPct > 0 && idle.gameStatPct <= 1.5 * idle.loopStatPct));
        out.push_back(figure("loop_cpu_ns", "floor: bare poll loop, CPU per second (schedstat)",
                             idle.loopSchedPct, "%"));
        out.push_back(figure("idle_cpu_ns", "idle play, CPU per second (schedstat)", idle.gameSchedPct, "%",
                             "bare poll loop", idle.loopSchedPct));
        out.push_back(
            figure("loop_rss", "floor: bare poll loop, resident memory (VmRSS)", idle.loopRssMb, "MB"));
        out.push_back(withGoal(figure("game_rss", "game, resident memory while playing (VmRSS)",
                                      idle.gameRssMb, "MB", "bare poll loop", idle.loopRssMb),
                               "under 10 MB", idle.gameRssMb > 0 && idle.gameRssMb < 10));
        out.push_back(figure("game_hwm", "game, peak resident memory (VmHWM)", idle.gameHwmMb, "MB"));
    }
    return out;
}

// The latencies one a line, by program, in the order measured, for a closer look.
static bool writeSamples(const std::string &path)
{
    FILE *out = fopen(path.c_str(), "w");
    if (!out)
        return false;
    for (double ms : loopLatenciesMs)
        fprintf(out, "poll_loop %.4f\n", ms);
    for (double ms : latenciesMs)
        fprintf(out, "deziv1 %.4f\n", ms);
    return fclose(out) == 0;
}

static void stopChildren()
{
    for (pid_t pid : {gamePid, loopPid})
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    gamePid = loopPid = 0;
}

// A failed request (a window gone, a read-back outside it) is reported and
// shows as an empty column; Xlib's default handler would end the program.
static int reportXError(Display *d, XErrorEvent *e)
{
    char text[128];
    XGetErrorText(d, e->error_code, text, sizeof text);
    fprintf(stderr, "X error: %s (request %d)\n", text, e->request_code);
    return 0;
}

static std::string absolute(const std::string &path)
{
    std::error_code ignored;
    std::filesystem::path p = std::filesystem::absolute(path, ignored);
    return p.string();
}

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    const char *envDepth = getenv("KORA_DEPTH");
    int depth = std::stoi(option(argc, argv, "depth", envDepth ? envDepth : "24"));
    benchDepth = depth;
    gameBin = absolute(option(argc, argv, "game", "build/deziv1/deziv1"));
    dataDir = absolute(option(argc, argv, "data", "build/data"));
    loopBin = absolute(option(argc, argv, "loop", "build/bench/poll_loop"));
    pressesWanted = std::stoi(option(argc, argv, "presses", "1000"));
    idleSeconds = std::stod(option(argc, argv, "idle", "15"));
    // Delays of the slow link in ms, one way, comma-separated; none by default.
    std::istringstream delays(option(argc, argv, "link-delays", ""));
    for (std::string ms; std::getline(delays, ms, ',');)
        if (!ms.empty())
            linkDelaysMs.push_back(std::stoi(ms));
    linkStarts = std::stoi(option(argc, argv, "link-starts", std::to_string(kLinkStarts)));
    linkSwitches = std::stoi(option(argc, argv, "link-switches", std::to_string(kLinkSwitches)));
    linkPresses = std::stoi(option(argc, argv, "link-presses", std::to_string(kLinkPresses)));
    // Scales of the window to compare, comma-separated; 1 is added when
    // another is asked, as what the others are set beside. None by default.
    std::istringstream scales(option(argc, argv, "scales", ""));
    for (std::string n; std::getline(scales, n, ',');)
        if (!n.empty() && std::stoi(n) > 1)
            scalesWanted.push_back(std::stoi(n));
    if (!scalesWanted.empty())
        scalesWanted.insert(scalesWanted.begin(), 1);
    scaledPresses = std::stoi(option(argc, argv, "scaled-presses", std::to_string(scaledPresses)));
    std::string tsv = option(argc, argv, "tsv", "");
    std::string samples = option(argc, argv, "samples", "");

    if (!server.start(depth))
        return 1;
    atexit(stopChildren);
    XSetErrorHandler(reportXError);
    benchmark::RegisterBenchmark("idle_play", idlePlay)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("key_to_loop", keyToLoop)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("key_to_poll", keyToPoll)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("key_to_frame", keyToFrame)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("key_to_screen", keyToScreen)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("palette_requests", paletteRequests)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("tile_set_switch", tileSetSwitch)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    if (!scalesWanted.empty())
        benchmark::RegisterBenchmark("at_scales", atScales)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    for (int ms : linkDelaysMs)
        benchmark::RegisterBenchmark(("slow_link_" + std::to_string(ms) + "ms").c_str(),
                                     [ms](benchmark::State &state) { slowLink(state, ms); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    benchmark::RunSpecifiedBenchmarks();

    std::vector<Figure> table = figures();
    char title[96];
    snprintf(title, sizeof title, "The game binary, depth %d", depth);
    printFigures(title, table);
    bool written = tsv.empty() || writeFigures(tsv, table);
    if (!samples.empty())
        written = writeSamples(samples) && written;
    server.stop(); // closes the benchmark's own connection first
    return written && !table.empty() ? 0 : 1;
}
