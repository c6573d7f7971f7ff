// Running the game binary for end-to-end tests.
#include "gamerun.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>

#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files.h"
#include "keys.h"
#include "procs.h"
#include "screen.h"
#include "testsheet.h"
#include "timing.h"
#include "xerrors.h"

// How long the game's window may take to appear, and then to be shown at
// its place, on a machine busy with other tests.
constexpr int kWindowSeconds = 20;

// The position gives the cue number, from 1, and the bytes differ so that cues() can tell from the
// recorded sound which cue starts where. Changing a length changes both the files written and the
// way the recording is split.
const TestCue kTestCues[5] = {
    {"inicio.raw", 0x11, 300},
    {"mover.raw", 0x22, 40},
    {"bajar.raw", 0x33, 30},
    {"romper.raw", 0x44, 200},
    {"gameover.raw", 0x55, 100},
};

// The result of fclose() counts too, since buffered bytes may fail to reach the disk only then.
static bool writeBytes(const std::string &path, unsigned char byte, int length)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    for (int i = 0; i < length; i++)
        fputc(byte, f);
    return fclose(f) == 0;
}

// The windows of the runs alive in this process: two games share one
// server and one window name, and each run takes a window no other holds.
static std::set<Window> taken;

// Walks the whole tree below w, not just the top level, because a window manager may have put the
// game's window inside a frame of its own. Matches are added parent first.
static void windowsNamed(Display *d, Window w, const char *name, std::vector<Window> &found)
{
    char *n = nullptr;
    if (XFetchName(d, w, &n) && n) {
        if (strcmp(n, name) == 0)
            found.push_back(w);
        XFree(n);
    }
    Window root, parent, *kids = nullptr;
    unsigned count = 0;
    // A window destroyed during the walk ends up here and is simply passed over.
    if (!XQueryTree(d, w, &root, &parent, &kids, &count))
        return;
    for (unsigned i = 0; i < count; i++)
        windowsNamed(d, kids[i], name, found);
    if (kids)
        XFree(kids);
}

// The predicate runs before the clock is looked at, so it is tried at least once even with 0
// seconds, and once more after the last sleep. A slow predicate can make the wait run longer than
// asked.
bool waitUntil(const std::function<bool()> &ok, double seconds, double every)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (ok())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::duration<double>(every));
    }
}

double secondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string laneOf(const std::string &well, int l)
{
    // A row of the text is six cells and a newline, hence the step of 7: lane 5 is at 2, 9, 16 and
    // so on. The text must be a complete one of 98 characters; well() returns an empty one when
    // the window cannot be grabbed.
    std::string s;
    for (int row = 0; row < 14; row++)
        s += well[row * 7 + (l - 3)];
    return s;
}

bool waitForPlay(const GameRun &g, double seconds)
{
    // The first piece is 3, 1, 2 from the top, so with its top in row 2 its middle and bottom are
    // in rows 3 and 4 of lane 5.
    return waitUntil([&] { return g.cell(5, 3) == 1 && g.cell(5, 4) == 2; }, seconds);
}

bool dropUntilGameOver(const GameRun &g)
{
    // Every poll presses the drop key and then looks at one pixel of the game-over picture, so the
    // 0.05 s interval is also the pace of the key presses.
    return waitUntil([&] {
        tapKey(XK_space);
        return g.indexAt(240, 185) == kGameOverIndex;
    }, 60, 0.05);
}

// Key events go to whichever window has the focus, so with several games on one server this must
// come before the keys meant for this one.
void bringUp(const GameRun &g)
{
    XRaiseWindow(testDisplay(), g.window);
    focusWindow(g.window, 300, 300);
}

bool endGame(GameRun &g, const char *name, bool end)
{
    bringUp(g);
    if (!dropUntilGameOver(g))
        return false;
    typeText(name);
    if (end)
        tapKey(XK_Return);
    return true;
}

// Goes from files to process to window: fills the directory, lets prepare change it, builds the
// environment, spawns the game, then waits until its window exists, is settled and has the focus.
// A false return may leave the process running; the destructor ends it while pid is set.
bool GameRun::start(const std::vector<std::string> &env)
{
    // Must be noted before the new directory's name is stored, as dir is no longer empty after
    // that. A shared run puts the new directory in logs instead.
    bool shared = !dir.empty();
    char name[] = "/tmp/deziv1-e2e-XXXXXX";
    if (!mkdtemp(name))
        return false;
    (shared ? logs : dir) = name;
    if (logs.empty())
        logs = dir;
    // A game already running in a shared directory may be reading them.
    auto missing = [&](const std::string &file) { return !shared || access(file.c_str(), F_OK) != 0; };
    for (int s = 1; s <= 6; s++) {
        std::string sheet = dir + "/tazu" + std::to_string(s) + ".pcx";
        if (missing(sheet))
            writeTestSheet(sheet, s);
    }
    for (const TestCue &c : kTestCues)
        if (missing(dir + "/" + c.file))
            writeBytes(dir + "/" + c.file, c.byte, c.length);
    if (const char *data = getenv("DATA_DIR")) {
        std::string font = readFile(std::string(data) + "/topaz.fon");
        FILE *f = missing(dir + "/topaz.fon") ? fopen((dir + "/topaz.fon").c_str(), "wb") : nullptr;
        if (f) {
            fwrite(font.data(), 1, font.size(), f);
            fclose(f);
        }
    }
    // Runs after the test files are in place, so whatever it writes replaces them.
    if (prepare)
        prepare(dir);
    const char *bin = getenv("DEZIV1_BIN");
    const char *dsp = getenv("FAKEDSP_PRELOAD");
    if (!bin)
        return false;
    std::string preload = dsp ? dsp : "";
    std::string script;
    // Without the preload the game would draw its own pieces and the test would go wrong later for
    // no visible reason, so the run stops here.
    if (!randomValues.empty()) {
        const char *fake = getenv("FAKERAND_PRELOAD");
        if (!fake || !*fake) {
            fprintf(stderr, "scripted pieces need FAKERAND_PRELOAD\n");
            return false;
        }
        // LD_PRELOAD takes a colon-separated list; the colon is added only when the sound device
        // is already in it.
        preload += (preload.empty() ? "" : ":") + std::string(fake);
        // The reader in the game skips everything but digits, so a negative value would lose its
        // sign.
        for (long v : randomValues)
            script += std::to_string(v) + " ";
    }
    Launch l;
    l.argv = {bin};
    l.cwd = dir;
    l.out = logs + "/out.txt";
    l.err = logs + "/err.txt";
    if (!preload.empty())
        l.vars.push_back("LD_PRELOAD=" + preload);
    if (!script.empty())
        l.vars.push_back("FAKERAND_VALUES=" + script);
    l.vars.push_back("FAKEDSP_LOG=" + logs + "/dsp.log");
    l.vars.push_back("FAKEDSP_DATA=" + logs + "/dsp.data");
    l.vars.insert(l.vars.end(), env.begin(), env.end());
    l.inChild = asChild;
    pid = spawn(l);
    if (pid < 0) {
        failTest("could not start the game");
        // Zero means no process to waitExit(), runDelay() and the destructor, which would
        // otherwise act on a negative pid.
        pid = 0;
        return false;
    }
    Display *d = testDisplay();
    bool found = waitUntil([&] {
        std::vector<Window> all;
        // Another client's window may be destroyed while the walk is at it.
        XErrorsExpected gone(d);
        windowsNamed(d, DefaultRootWindow(d), "Deziv1", all);
        // A second run finds the first one's window too, and takes the first that is not claimed.
        for (Window w : all)
            if (!taken.count(w)) {
                window = w;
                return true;
            }
        return false;
    }, kWindowSeconds);
    if (!found) {
        failTest("the game's window did not appear within " + std::to_string(kWindowSeconds) + " s; the game said: " + err());
        return false;
    }
    // Claimed at once, before the wait below, and given back by waitExit() or the destructor.
    taken.insert(window);
    // The window is mapped, then moved; wait for it to settle. Under a
    // window manager that frames it, the move is the manager's to make.
    bool settled = waitUntil([&] {
        XWindowAttributes a;
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        XErrorsExpected gone(d);   // the window may go with a game that ends at once
        // A parent other than the root means a window manager's frame. The window's x is then
        // relative to that frame, so the test for 16 applies just to an unframed window.
        bool framed = XQueryTree(d, window, &root, &parent, &kids, &n) && parent != root;
        if (kids)
            XFree(kids);
        return XGetWindowAttributes(d, window, &a) && a.map_state == IsViewable && (a.x == 16 || framed);
    }, kWindowSeconds);
    if (!settled) {
        failTest("the game's window was not viewable at its place within " + std::to_string(kWindowSeconds) + " s");
        return false;
    }
    return focusWindow(window, 300, 300);
}

// Returns the exit status, or -1 if the game is still running when the time is up. After the end
// it can be called again and gives the same status.
int GameRun::waitExit(double seconds)
{
    if (pid <= 0)
        return status;
    waitUntil([&] {
        int st;
        // With WNOHANG, waitid() also succeeds when the child has not ended, leaving si_pid at
        // zero, so the structure is cleared and the pid compared.
        siginfo_t info = {};
        // Ended but not yet waited for, its run delay can still be read.
        if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid)
            return false;
        // Must come before waitpid(), which removes the ended process and with it what can be read
        // about it.
        endedDelay = runDelayOf(pid);
        if (waitpid(pid, &st, WNOHANG) == pid) {
            // A death by signal is reported as a shell does: SIGKILL, number 9, gives 137.
            status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            pid = 0;
            // Its window went with it; the server may give a later one its id.
            taken.erase(window);
            return true;
        }
        return false;
    }, seconds, 0.01);
    return status;
}

double GameRun::runDelay() const
{
    return pid > 0 ? runDelayOf(pid) : endedDelay;
}

// Taps Escape, gives the game up to 0.3 s to end, and taps again until the time is up. If it still
// runs, the result is -1 and the process is left to the destructor.
int GameRun::quit(double seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (pid > 0 && std::chrono::steady_clock::now() < end) {
        tapKey(XK_Escape);
        waitExit(0.3);
    }
    return status;
}

GameRun::~GameRun()
{
    taken.erase(window);
    if (pid > 0)
        reap(pid, 0);
    // removeTree() counts a path already gone as removed, so it does no harm that dir and logs are
    // often the same, or that another run has removed a shared directory.
    if (!dir.empty() && !getenv("KEEP_E2E_DIR")) {
        if (!removeTree(dir) || !removeTree(logs))
            fprintf(stderr, "could not remove %s\n", dir.c_str());
    }
}

std::string GameRun::out() const { return readFile(logs + "/out.txt"); }
std::string GameRun::err() const { return readFile(logs + "/err.txt"); }
std::string GameRun::dspLog() const { return readFile(logs + "/dsp.log"); }

std::vector<int> GameRun::cues() const
{
    std::string data = readFile(logs + "/dsp.data");
    std::vector<int> list;
    size_t i = 0;
    // Looks at the first byte of each run and jumps over its known length: 0x22 is cue 2 and moves
    // on by 40 bytes. A run cut short at the end still counts as a cue.
    while (i < data.size()) {
        int cue = 0;
        for (int k = 0; k < 5; k++)
            if ((unsigned char)data[i] == kTestCues[k].byte)
                cue = k + 1;
        // An unknown byte gives no length to jump by, so the list ends with the cues found so far.
        if (cue == 0)
            return list;
        list.push_back(cue);
        i += kTestCues[cue - 1].length;
    }
    return list;
}

int GameRun::indexOf(unsigned long pixel) const
{
    // Filled once for each sheet and shared by all runs, since asking the server for every colour
    // at every pixel would be slow.
    static std::map<int, std::map<unsigned long, int>> tables;
    std::map<unsigned long, int> &table = tables[sheet];
    Display *d = testDisplay();
    if (table.empty()) {
        std::array<unsigned char, 768> p = testPalette(sheet);
        Colormap cmap = DefaultColormap(d, DefaultScreen(d));
        // Earlier entries win: tiles first, then the regions, the border
        // and labels, black last.
        std::vector<int> order;
        for (int i = 1; i <= 8; i++)
            order.push_back(i);
        for (int i : {kTitleIndex, kSmallIndex, kLargeIndex, kGameOverIndex})
            order.push_back(i);
        for (int i = 245; i <= 255; i++)
            order.push_back(i);
        order.push_back(0);
        for (int i : order) {
            XColor c;
            // XColor components are 16 bits wide, so a palette value must stay below 64: 63 * 1024
            // is 64512, but 64 * 1024 would wrap to 0.
            c.red = p[3 * i] * 1024;
            c.green = p[3 * i + 1] * 1024;
            c.blue = p[3 * i + 2] * 1024;
            c.flags = DoRed | DoGreen | DoBlue;
            // Two indices can get the same pixel, for equal colours or on a display with few of
            // them; the one tried first keeps it, which is why the order above matters.
            if (XAllocColor(d, cmap, &c) && !table.count(c.pixel))
                table[c.pixel] = i;
        }
    }
    auto it = table.find(pixel);
    return it == table.end() ? -1 : it->second;
}

unsigned long GameRun::pixelOf(int index) const
{
    std::array<unsigned char, 768> p = testPalette(sheet);
    return serverPixel(&p[3 * index]);
}

int GameRun::indexAt(int px, int py) const
{
    // The grab covers a single pixel but is still addressed in window coordinates.
    Grab g(window, px, py, 1, 1);
    return g.image ? indexOf(g.at(px, py)) : -1;
}

int GameRun::cell(int lane, int row) const
{
    // Samples the centre of the cell: lane 5, row 3 is read at (322, 48).
    return indexAt(laneMiddle(lane), cellTop(row) + kCellSize / 2);
}

std::string GameRun::well() const
{
    std::string text;
    // One grab for the whole well, so all cells come from the same moment and a falling piece is
    // not seen in two places.
    Grab g(window, cellLeft(3), 0, 6 * kCellSize, kWellPixelHeight);
    if (!g.image)
        return text;
    for (int row = 2; row <= 15; row++) {
        for (int lane = 3; lane <= 8; lane++) {
            int c = indexOf(g.at(laneMiddle(lane), cellTop(row) + kCellSize / 2));
            // Index 8 is the empty well and 1 to 7 are tiles; anything else, such as a picture
            // drawn over the well, becomes '?'.
            text += c == 8 ? '.' : c >= 1 && c <= 7 ? (char)('0' + c) : '?';
        }
        text += '\n';
    }
    return text;
}

std::vector<long> dealing(const std::vector<std::string> &pieces)
{
    std::vector<long> values;
    for (const std::string &p : pieces)
        for (char tile : {p[1], p[2], p[0]})
            values.push_back(256L * (long)(values.size() + 1) + 43 * (tile - '1'));
    return values;
}
