// Running the game binary for end-to-end tests.
#include "gamerun.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files.h"
#include "keys.h"
#include "screen.h"
#include "testsheet.h"

const TestCue kTestCues[5] = {
    {"inicio.raw", 0x11, 300},
    {"mover.raw", 0x22, 40},
    {"bajar.raw", 0x33, 30},
    {"romper.raw", 0x44, 200},
    {"gameover.raw", 0x55, 100},
};

static bool writeBytes(const std::string &path, unsigned char byte, int length)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    for (int i = 0; i < length; i++)
        fputc(byte, f);
    return fclose(f) == 0;
}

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

bool GameRun::start(const std::vector<std::string> &env)
{
    char name[] = "/tmp/deziv1-e2e-XXXXXX";
    if (!mkdtemp(name))
        return false;
    dir = name;
    for (int s = 1; s <= 6; s++)
        writeTestSheet(dir + "/tazu" + std::to_string(s) + ".pcx", s);
    for (const TestCue &c : kTestCues)
        writeBytes(dir + "/" + c.file, c.byte, c.length);
    if (const char *data = getenv("DATA_DIR")) {
        std::string font = readFile(std::string(data) + "/topaz.fon");
        if (FILE *f = fopen((dir + "/topaz.fon").c_str(), "wb")) {
            fwrite(font.data(), 1, font.size(), f);
            fclose(f);
        }
    }
    const char *bin = getenv("DEZIV1_BIN");
    const char *dsp = getenv("FAKEDSP_PRELOAD");
    if (!bin)
        return false;
    fflush(stdout);
    fflush(stderr);
    pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        if (dsp)
            setenv("LD_PRELOAD", dsp, 1);
        setenv("FAKEDSP_LOG", (dir + "/dsp.log").c_str(), 1);
        setenv("FAKEDSP_DATA", (dir + "/dsp.data").c_str(), 1);
        for (const std::string &e : env)
            putenv(strdup(e.c_str()));
        execl(bin, bin, (char *)nullptr);
        _exit(127);
    }
    Display *d = testDisplay();
    bool found = waitUntil([&] {
        window = findWindowNamed(d, DefaultRootWindow(d), "Deziv1");
        return window != 0;
    }, 10);
    if (found) {
        // The window is mapped, then moved; wait for it to settle. Under a
        // window manager that frames it, the move is the manager's to make.
        waitUntil([&] {
            XWindowAttributes a;
            Window root, parent, *kids = nullptr;
            unsigned n = 0;
            bool framed = XQueryTree(d, window, &root, &parent, &kids, &n) && parent != root;
            if (kids)
                XFree(kids);
            return XGetWindowAttributes(d, window, &a) && a.map_state == IsViewable && (a.x == 16 || framed);
        }, 5);
        focusWindow(window, 300, 300);
    }
    return found;
}

int GameRun::waitExit(double seconds)
{
    if (pid <= 0)
        return status;
    waitUntil([&] {
        int st;
        if (waitpid(pid, &st, WNOHANG) == pid) {
            status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            pid = 0;
            return true;
        }
        return false;
    }, seconds, 0.01);
    return status;
}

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
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (!dir.empty() && !getenv("KEEP_E2E_DIR")) {
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", dir.c_str());
    }
}

std::string GameRun::out() const { return readFile(dir + "/out.txt"); }
std::string GameRun::err() const { return readFile(dir + "/err.txt"); }
std::string GameRun::dspLog() const { return readFile(dir + "/dsp.log"); }

std::vector<int> GameRun::cues() const
{
    std::string data = readFile(dir + "/dsp.data");
    std::vector<int> list;
    size_t i = 0;
    while (i < data.size()) {
        int cue = 0;
        for (int k = 0; k < 5; k++)
            if ((unsigned char)data[i] == kTestCues[k].byte)
                cue = k + 1;
        if (cue == 0)
            return list;
        list.push_back(cue);
        i += kTestCues[cue - 1].length;
    }
    return list;
}

int GameRun::indexOf(unsigned long pixel) const
{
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
            c.red = p[3 * i] * 1024;
            c.green = p[3 * i + 1] * 1024;
            c.blue = p[3 * i + 2] * 1024;
            c.flags = DoRed | DoGreen | DoBlue;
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
    Display *d = testDisplay();
    XColor c;
    c.red = p[3 * index] * 1024;
    c.green = p[3 * index + 1] * 1024;
    c.blue = p[3 * index + 2] * 1024;
    c.flags = DoRed | DoGreen | DoBlue;
    XAllocColor(d, DefaultColormap(d, DefaultScreen(d)), &c);
    return c.pixel;
}

unsigned long GameRun::colourPixel(int c) const
{
    return pixelOf(c);
}

int GameRun::indexAt(int px, int py) const
{
    Grab g(window, px, py, 1, 1);
    return g.image ? indexOf(g.at(px, py)) : -1;
}

int GameRun::cell(int lane, int row) const
{
    return indexAt(146 + 32 * lane + 16, 32 * (row - 2) + 16);
}

std::string GameRun::well() const
{
    std::string text;
    Grab g(window, 242, 0, 192, 448);
    if (!g.image)
        return text;
    for (int row = 2; row <= 15; row++) {
        for (int lane = 3; lane <= 8; lane++) {
            int c = indexOf(g.at(146 + 32 * lane + 16, 32 * (row - 2) + 16));
            text += c == 8 ? '.' : c >= 1 && c <= 7 ? (char)('0' + c) : '?';
        }
        text += '\n';
    }
    return text;
}
