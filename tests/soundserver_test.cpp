// Sound as a player gets it from the installed launcher: through real sound
// servers of the test's own (a null sink, recorded from its monitor), what a
// player hears of a scripted game; servers that die or stop mid-game; and
// the ways without a server: /dev/dsp, nothing, no client library, and the
// launcher's DEZIV1_PRELOAD.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files.h"
#include "gamerun.h"
#include "keys.h"
#include "procs.h"
#include "screen.h"
#include "soundservers.h"

namespace {

constexpr double kMatch = 0.9;     // correlation with the cue's waveform that counts as the cue
constexpr double kLateMs = 60;     // the latest a cue may start after its key press
constexpr double kQuiet = 512;     // the loudest sample allowed between cues (full scale 32768)

std::string env(const char *name)
{
    const char *v = getenv(name);
    return v ? v : "";
}

// ---- the launcher in a /dev of the test's choosing ---------------------

// argv run with a /dev of its own: a memory file system with fresh nodes of
// the common devices, and /dev/dsp (the OSS device's own numbers) when dsp is
// true. The namespace's /dev is made private before anything is mounted on
// it, so nothing reaches the host's /dev.
// With noClient the PulseAudio client library reads as an empty file.
std::vector<std::string> privateDev(bool dsp, const std::vector<std::string> &argv, bool noClient = false)
{
    // The stand-in device, when preloaded, would answer the set-up's own
    // opens of /dev/dsp: only the program at the end gets it.
    std::string script = "set -e\n"
                         "keep=${LD_PRELOAD-}; unset LD_PRELOAD\n"
                         "mount --make-rprivate /dev\n"
                         "mount -t tmpfs -o mode=0755 tmpfs /dev\n"
                         "mknod -m 666 /dev/null c 1 3\n"
                         "mknod -m 666 /dev/zero c 1 5\n"
                         "mknod -m 666 /dev/full c 1 7\n"
                         "mknod -m 666 /dev/random c 1 8\n"
                         "mknod -m 666 /dev/urandom c 1 9\n"
                         "mknod -m 666 /dev/tty c 5 0\n"
                         "mkdir /dev/shm /dev/pts\n"
                         "mount -t tmpfs -o mode=1777 tmpfs /dev/shm\n";
    if (dsp)
        script += "mknod -m 666 /dev/dsp c 14 3\n";
    if (noClient)
        script += "lib=$(ldconfig -p | sed -n 's/.*libpulse\\.so\\.0 .*=> //p' | head -n 1)\n"
                  "mount --bind /dev/null \"$(readlink -f \"$lib\")\"\n";
    script += "if [ -n \"$keep\" ]; then export LD_PRELOAD=\"$keep\"; fi\n"
              "exec \"$@\"\n";
    std::vector<std::string> wrapped = {"unshare", "-m", "--propagation", "unchanged", "sh", "-c", script, "sh"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

// True when this process may give a program a /dev of its own (root, or a
// container that allows mount namespaces and device nodes).
bool privateDevWorks()
{
    static int works = -1;
    if (works < 0)
        works = runCommand(privateDev(true, {"test", "-c", "/dev/dsp"}), {}, nullptr, 10) == 0;
    return works == 1;
}

// privateDev when it works; otherwise argv as it is, on the host's /dev.
std::vector<std::string> withDev(bool dsp, const std::vector<std::string> &argv, bool noClient = false)
{
    return privateDevWorks() ? privateDev(dsp, argv, noClient) : argv;
}

// The installed game, started by its launcher, and the ways to end it.
struct Launched {
    std::string out, err;
    pid_t pid = 0;   // the launcher, and the game once the launcher has exec'd it
    Window window = 0;
    int status = -1;

    bool start(const std::string &launcher, const std::string &dir, bool dsp,
               const std::vector<std::string> &vars, bool noClient = false)
    {
        out = dir + "/launcher.out";
        err = dir + "/launcher.err";
        pid = spawn(withDev(dsp, {launcher}, noClient), vars, out, err, dir);
        Display *d = testDisplay();
        bool found = waitUntil([&] {
            window = findWindowNamed(d, DefaultRootWindow(d), "Deziv1");
            return window != 0;
        }, 15);
        if (!found)
            return false;
        waitUntil([&] {
            XWindowAttributes a;
            return XGetWindowAttributes(d, window, &a) && a.map_state == IsViewable && a.x == 16;
        }, 5);
        focusWindow(window, 300, 300);
        return true;
    }

    // Escape, pressed until the game reads it in the play loop.
    int quit(double seconds = 10)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (pid > 0 && std::chrono::steady_clock::now() < end) {
            tapKey(XK_Escape);
            int st = 0;
            if (waitUntil([&] { return waitpid(pid, &st, WNOHANG) == pid; }, 0.3, 0.01)) {
                status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                pid = 0;
            }
        }
        return status;
    }

    ~Launched()
    {
        if (pid > 0)
            reap(pid, 0);
    }

    // The lines of standard output that begin with prefix.
    std::vector<std::string> said(const char *prefix = "deziv1: ") const
    {
        std::vector<std::string> lines;
        std::string all = readFile(out), line;
        for (size_t at = 0; at < all.size();) {
            size_t end = all.find('\n', at);
            line = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
            // The sound set-up's failed step leaves its text at the start of the next line.
            if (size_t dots = line.find("..."); dots != std::string::npos && line.rfind("opening", 0) == 0)
                line = line.substr(dots + 3);
            if (line.rfind(prefix, 0) == 0)
                lines.push_back(line);
            at = end == std::string::npos ? all.size() : end + 1;
        }
        return lines;
    }

    bool running() { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
};

// What every launched game starts from: an installed tree, a home, a play
// directory, no sound server and no emulation unless the case adds one.
struct Installed {
    ScratchDir dir{"sound"};
    std::string launcher, home, runtime;
    std::vector<std::string> vars;

    bool make()
    {
        std::string said;
        launcher = installGame(dir.path + "/usr", &said);
        if (launcher.empty()) {
            ADD_FAILURE() << "install failed: " << said;
            return false;
        }
        home = dir.path + "/home";
        runtime = dir.path + "/run";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(runtime);
        chmod(runtime.c_str(), 0700);
        std::string client = dir.path + "/client.conf";
        std::ofstream(client) << "autospawn = no\n";
        vars = {"HOME=" + home, "XDG_RUNTIME_DIR=" + runtime, "XDG_DATA_HOME=" + dir.path + "/xdg",
                "PULSE_CLIENTCONFIG=" + client, "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent",
                "PULSE_SERVER", "PULSE_RUNTIME_PATH", "LD_PRELOAD", "ALSA_CONFIG_PATH", "DEZIV1_PRELOAD",
                "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_REMOTE"};
        return true;
    }
};


// ---- what a player hears through a real server -----------------------------

// Samples low-passed at 2.5 kHz (a Hann-windowed sinc of 63 taps): the
// resamplers of a server (8 kHz up to its own rate, and down again for the
// monitor) treat the band near 4 kHz each in its own way, so cues are
// compared below it.
std::vector<float> lowPassed(const std::vector<float> &s)
{
    constexpr int kTaps = 63;
    constexpr double kCut = 2500.0 / 8000;
    static std::vector<double> taps;
    if (taps.empty())
        for (int k = 0; k < kTaps; k++) {
            double m = k - (kTaps - 1) / 2.0;
            double sinc = m == 0 ? 2 * kCut : std::sin(2 * M_PI * kCut * m) / (M_PI * m);
            taps.push_back(sinc * (0.5 - 0.5 * std::cos(2 * M_PI * k / (kTaps - 1))));
        }
    std::vector<float> out(s.size(), 0);
    for (size_t i = 0; i < s.size(); i++) {
        double acc = 0;
        for (int k = 0; k < kTaps; k++) {
            long j = (long)i + k - (kTaps - 1) / 2;
            if (j >= 0 && j < (long)s.size())
                acc += taps[k] * s[j];
        }
        out[i] = (float)acc;
    }
    return out;
}

// A cue file's samples as signed 16-bit values, as the game sends them.
std::vector<float> cueWave(const char *name)
{
    std::string raw = readFile(env("DATA_DIR") + "/" + name);
    std::vector<float> s;
    for (unsigned char c : raw)
        s.push_back(((float)c - 128) * 256);
    return s;
}

// The recording at a fractional position, linearly interpolated.
float at(const std::vector<float> &r, double x)
{
    size_t i = (size_t)x;
    if (i + 1 >= r.size())
        return 0;
    double f = x - (double)i;
    return (float)(r[i] * (1 - f) + r[i + 1] * f);
}

// Normalised correlation of the whole cue with the recording from x on.
double likeness(const std::vector<float> &r, double x, const std::vector<float> &cue)
{
    double sab = 0, saa = 0, sbb = 0;
    for (size_t k = 0; k < cue.size(); k++) {
        double a = at(r, x + (double)k), b = cue[k];
        sab += a * b;
        saa += a * a;
        sbb += b * b;
    }
    return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

struct Heard {
    double at = -1;      // sample of the recording where the cue starts, -1 when not found
    double score = 0;
};

// The best place of the cue in samples [from, to) of the recording. A cue
// follows silence, so it can only start just before a sound that follows
// silence: there, in quarter samples, as a resampling server shifts the cue
// by a fraction of one.
Heard find(const std::vector<float> &r, size_t from, size_t to, const std::vector<float> &cueSamples)
{
    std::vector<float> cue = lowPassed(cueSamples);
    constexpr size_t kHush = 16;   // quiet samples before a sound that may start a cue
    size_t lead = 0;
    while (lead < cue.size() && std::fabs(cue[lead]) < kQuiet)
        lead++;
    Heard best;
    to = std::min(to, r.size() > cue.size() ? r.size() - cue.size() : 0);
    size_t quiet = 0;
    std::vector<float> filtered;
    for (size_t j = from; j < std::min(to + lead, r.size()); j++) {
        if (std::fabs(r[j]) < kQuiet) {
            quiet++;
            continue;
        }
        bool onset = quiet >= kHush;
        quiet = 0;
        if (!onset)
            continue;
        if (filtered.empty())
            filtered = lowPassed(r);
        for (int q = -12; q <= 12; q++) {
            double x = (double)j - (double)lead + q / 4.0;
            if (x < (double)from || x >= (double)to)
                continue;
            double s = likeness(filtered, x, cue);
            if (s > best.score)
                best = {x, s};
        }
    }
    return best;
}

// True while the server plays one of the game's streams: a stream of the
// game that is not corked (at rest the game holds only a corked one).
bool gamePlaying(const SoundServer &server)
{
    std::string inputs;
    if (runCommand({"pactl", "list", "sink-inputs"}, server.vars, &inputs, 5) != 0)
        return false;
    for (size_t at = inputs.find("Sink Input #"); at != std::string::npos;) {
        size_t next = inputs.find("Sink Input #", at + 1);
        std::string one = inputs.substr(at, next == std::string::npos ? std::string::npos : next - at);
        if (one.find("Corked: no") != std::string::npos &&
            one.find("application.name = \"Deziv1\"") != std::string::npos)
            return true;
        at = next;
    }
    return false;
}

struct Press {
    KeySym key;
    const char *cue;   // the file the press sounds
};

// Moves left, right, cycles, and back; then the speed-up key, whose longer
// cue ends the script (the piece then falls fast and lands).
const Press kScript[] = {
    {XK_7, "mover.raw"}, {XK_9, "mover.raw"}, {XK_8, "mover.raw"}, {XK_9, "mover.raw"},
    {XK_7, "mover.raw"}, {XK_8, "mover.raw"}, {XK_space, "bajar.raw"},
};
constexpr int kPressGapMs = 400;

class ThroughServer : public testing::TestWithParam<ServerKind> {
};

TEST_P(ThroughServer, EveryCueOfAScriptedGameIsHeardAtOnceWholeAndInOrder)
{
    if (!serverInstalled(GetParam()))
        GTEST_SKIP() << serverName(GetParam()) << " is not installed";
    Installed in;
    ASSERT_TRUE(in.make());
    SoundServer server;
    ASSERT_TRUE(server.start(GetParam(), in.dir.path)) << readFile(server.log);
    MonitorRecorder rec;
    ASSERT_TRUE(rec.start(server));

    Launched game;
    ASSERT_TRUE(game.start(in.launcher, in.dir.path, false, in.vars)) << readFile(game.err);
    std::vector<std::string> gameEnv = processEnvironment(game.pid);
    std::vector<float> title = cueWave("inicio.raw"), move = cueWave("mover.raw");
    ASSERT_FALSE(title.empty());
    ASSERT_FALSE(move.empty());

    // The title's cue, then the move cue of the first piece's spawn.
    Heard start, spawn;
    bool playing = waitUntil([&] {
        std::vector<float> r = rec.samples();
        start = find(r, 0, r.size(), title);
        if (start.score < kMatch)
            return false;
        spawn = find(r, (size_t)start.at + title.size(), r.size(), move);
        return spawn.score >= kMatch;
    }, 20, 0.5);
    ASSERT_TRUE(playing) << "title cue " << start.score << " at " << start.at << ", spawn cue " << spawn.score
                         << "\n" << readFile(game.out);
    std::this_thread::sleep_for(std::chrono::milliseconds(kPressGapMs));

    std::vector<MonitorRecorder::Clock::time_point> pressed;
    for (const Press &p : kScript) {
        pressed.push_back(MonitorRecorder::Clock::now());
        tapKey(p.key);
        std::this_thread::sleep_for(std::chrono::milliseconds(kPressGapMs));
    }
    // At rest after the last cue: no stream of the game left running, so
    // the sink can go idle.
    auto last = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitUntil([&] { return !gamePlaying(server); }, 1, 0.02))
        << "a stream of the game still plays " << secondsSince(last) << " s after the last cue's end";
    EXPECT_EQ(game.quit(), 0) << readFile(game.err);
    rec.stop();

    // Each press's cue: found whole (its whole waveform matches) and started
    // within kLateMs of the press; a cue held back until the next one, or cut
    // short, does not match there.
    std::vector<float> r = rec.samples();
    std::vector<std::pair<double, double>> cues = {{start.at, (double)title.size()},
                                                   {spawn.at, (double)move.size()}};
    for (size_t k = 0; k < pressed.size(); k++) {
        SCOPED_TRACE(std::string("press ") + std::to_string(k + 1) + " for " + kScript[k].cue);
        std::vector<float> cue = cueWave(kScript[k].cue);
        // From a little before the press: the recorder's clock is a few
        // milliseconds out either way.
        size_t from = rec.indexAt(pressed[k] - std::chrono::milliseconds(30));
        size_t to = from + (size_t)(kPressGapMs * MonitorRecorder::kRate / 1000);
        Heard h = find(r, from, to, cue);
        ASSERT_GE(h.score, kMatch) << "best match in the " << kPressGapMs << " ms after the press at "
                                   << (h.at - (double)from) * 1000 / MonitorRecorder::kRate << " ms";
        double lateMs = std::chrono::duration<double, std::milli>(rec.timeOf((size_t)h.at) - pressed[k]).count();
        EXPECT_LE(lateMs, kLateMs);
        cues.push_back({h.at, (double)cue.size()});
    }
    // Between the cues, silence at rest: no sound held back, no level jump.
    // The resamplers' filters spread a cue's edges over a few milliseconds.
    constexpr size_t kEdge = 48;
    for (size_t k = 0; k + 1 < cues.size(); k++) {
        size_t from = (size_t)(cues[k].first + cues[k].second) + kEdge,
               to = (size_t)cues[k + 1].first - kEdge;
        float loudest = 0;
        for (size_t i = from; i < to && i < r.size(); i++)
            loudest = std::max(loudest, std::fabs(r[i]));
        EXPECT_LT(loudest, kQuiet) << "between cue " << k << " and " << k + 1 << ", samples " << from << " to "
                                   << to;
    }

    bool preloaded = false;
    std::string preload = envValue(gameEnv, "LD_PRELOAD", &preloaded);
    EXPECT_TRUE(preload.empty()) << preload;
    EXPECT_EQ(game.said(), std::vector<std::string>{});
    std::vector<std::string> way = game.said("sound through the sound server ");
    ASSERT_EQ(way.size(), 1u) << readFile(game.out);
    EXPECT_NE(way[0].find(server.runtime + "/pulse/native"), std::string::npos) << way[0];
    EXPECT_EQ(game.said("sound off"), std::vector<std::string>{}) << readFile(game.out);
}

INSTANTIATE_TEST_SUITE_P(Servers, ThroughServer, testing::Values(kPulseAudio, kPipeWire),
                         [](const testing::TestParamInfo<ServerKind> &p) { return serverName(p.param); });

// ---- servers that die, stall or never link the stream ----------------------

// What the preloaded loopclock saw of the game's own clock (and of the
// launcher's helpers, which it is preloaded into too).
struct GameClock {
    double dsp = 0, display = 0;
    std::vector<std::pair<double, double>> gaps;   // main thread standing still, from and to

    explicit GameClock(const std::string &path)
    {
        std::ifstream in(path);
        std::string what;
        double a, b;
        while (in >> what >> a >> b) {
            if (what == "dsp" && dsp == 0)
                dsp = a;
            // The game's own display, after its sound set-up: the launcher's
            // helpers open one of their own before.
            if (what == "display" && display == 0 && dsp > 0)
                display = a;
            if (what == "gap")
                gaps.push_back({a, b});
        }
    }

    // The longest stretch without a reading that ends within [from, to].
    double longestGap(double from, double to) const
    {
        double longest = 0;
        for (const auto &[a, b] : gaps)
            if (b >= from && b <= to)
                longest = std::max(longest, b - a);
        return longest;
    }
};

// Seconds on the clock the game's loopclock reads (CLOCK_MONOTONIC).
double monotonicNow()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// The launched game with the loopclock preloaded, writing to dir/clock.
std::vector<std::string> withClock(const Installed &in)
{
    std::vector<std::string> vars = in.vars;
    vars.push_back("LD_PRELOAD=" + env("LOOPCLOCK_PRELOAD"));
    vars.push_back("LOOPCLOCK_FILE=" + in.dir.path + "/clock");
    return vars;
}

// Presses of the cycle key, each sounding the move cue, every 300 ms for
// seconds or until done holds.
bool cycleUntil(const std::function<bool()> &done, double seconds)
{
    return waitUntil([&] {
        tapKey(XK_8);
        return done();
    }, seconds, 0.3);
}

// Presses of the cycle key: true when presses of them had their cue played
// by the server (a stream of the game runs within 300 ms of the press). A
// press in the play loop's pass that moves the piece down does nothing, so
// a few more presses are allowed.
testing::AssertionResult cuesPlayed(const SoundServer &server, int presses)
{
    int played = 0;
    for (int k = 0; k < 2 * presses && played < presses; k++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPressGapMs));
        tapKey(XK_8);
        played += waitUntil([&] { return gamePlaying(server); }, 0.3, 0.01);
    }
    if (played < presses)
        return testing::AssertionFailure() << played << " of " << 2 * presses << " presses played their cue";
    return testing::AssertionSuccess();
}

enum Fault { kRestarted, kStalled, kNone };

struct FaultCase {
    const char *name;
    ServerKind server;
    Fault fault;
    const char *line;   // the game's line when it lets the server go
};

const FaultCase kFaults[] = {
    {"PulseAudioRestarted", kPulseAudio, kRestarted, "sound off: the sound server connection ended"},
    {"PulseAudioStalled", kPulseAudio, kStalled, "sound off: the sound server stopped answering"},
    {"PipeWireRestarted", kPipeWire, kRestarted, "sound off: the sound server connection ended"},
    {"PipeWireStalled", kPipeWire, kStalled, "sound off: the sound server stopped answering"},
    // Streams stay unlinked: the game plays silent.
    {"PipeWireWithoutSessionManager", kPipeWireNoSessionManager, kNone, ""},
};
constexpr double kFaultS = 3;         // how long the server stays dead or stopped
constexpr double kLongestGapS = 0.05; // the most the play loop may stand still meanwhile

class ServerFault : public testing::TestWithParam<FaultCase> {
};

// A server killed and started again, or stopped and continued, while the
// player goes on pressing keys: the game never stands still, says each
// change in one line, and plays again once the server is back.
TEST_P(ServerFault, TheGameGoesOnAndSoundComesBack)
{
    const FaultCase &c = GetParam();
    if (!serverInstalled(c.server))
        GTEST_SKIP() << serverName(c.server) << " is not installed";
    Installed in;
    ASSERT_TRUE(in.make());
    SoundServer server;
    ASSERT_TRUE(server.start(c.server, in.dir.path)) << readFile(server.log);
    Launched game;
    ASSERT_TRUE(game.start(in.launcher, in.dir.path, false, withClock(in))) << readFile(game.err);
    ASSERT_TRUE(waitUntil([&] { return !game.said("sound through").empty() || !game.said("no sound").empty(); },
                          5))
        << readFile(game.out);
    // Into play: the title sequence lasts about 3.5 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    double faultAt = monotonicNow();
    if (c.fault == kRestarted)
        server.signalAudio(SIGKILL);
    if (c.fault == kStalled)
        server.signalAudio(SIGSTOP);
    // Cues into the dead or stopped server for kFaultS.
    bool saidOff = false;
    cycleUntil([&] {
        saidOff = saidOff || !game.said("sound off").empty();
        return monotonicNow() >= faultAt + kFaultS;
    }, kFaultS + 1);
    if (c.fault == kRestarted) {
        ASSERT_TRUE(server.restart()) << readFile(server.log);
    }
    if (c.fault == kStalled)
        server.signalAudio(SIGCONT);
    if (c.fault != kNone) {
        bool back = cycleUntil([&] { return game.said("sound through").size() == 2; }, 5);
        EXPECT_TRUE(saidOff) << readFile(game.out);
        EXPECT_TRUE(back) << readFile(game.out);
        EXPECT_TRUE(cuesPlayed(server, 3)) << readFile(game.out);
    } else {
        cycleUntil([] { return false; }, 1);
    }
    double before = monotonicNow();
    ASSERT_TRUE(game.running()) << readFile(game.err);
    auto escape = std::chrono::steady_clock::now();
    EXPECT_EQ(game.quit(5), 0) << readFile(game.err);
    EXPECT_LT(secondsSince(escape), 0.5) << "from the first Escape to the end of the game";

    GameClock clock(in.dir.path + "/clock");
    EXPECT_LT(clock.longestGap(faultAt, before), kLongestGapS) << "the play loop stood still";
    std::vector<std::string> said = game.said("sound off");
    if (c.fault == kNone) {
        EXPECT_EQ(said, std::vector<std::string>{});
        EXPECT_EQ(game.said("sound through"), std::vector<std::string>{}) << readFile(game.out);
        return;
    }
    ASSERT_EQ(said.size(), 1u) << readFile(game.out);
    EXPECT_EQ(said[0], c.line);
    EXPECT_EQ(game.said("sound through").size(), 2u) << readFile(game.out);
    EXPECT_EQ(game.said("Cerrando sonido").size(), 1u) << readFile(game.out);
}

INSTANTIATE_TEST_SUITE_P(Faults, ServerFault, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<FaultCase> &p) { return std::string(p.param.name); });

class StoppedAtStart : public testing::TestWithParam<ServerKind> {
};

// A server that does not answer when the game starts: the window comes at
// once, the game plays silent, and sound comes once the server answers.
TEST_P(StoppedAtStart, TheWindowComesAtOnceAndSoundLater)
{
    if (!serverInstalled(GetParam()))
        GTEST_SKIP() << serverName(GetParam()) << " is not installed";
    Installed in;
    ASSERT_TRUE(in.make());
    SoundServer server;
    ASSERT_TRUE(server.start(GetParam(), in.dir.path)) << readFile(server.log);
    server.signalAudio(SIGSTOP);
    Launched game;
    ASSERT_TRUE(game.start(in.launcher, in.dir.path, false, withClock(in))) << readFile(game.err);
    GameClock clock(in.dir.path + "/clock");
    ASSERT_GT(clock.dsp, 0);
    ASSERT_GT(clock.display, clock.dsp);
    EXPECT_LT(clock.display - clock.dsp, 0.1) << "from the start of the sound set-up to the display";
    EXPECT_EQ(game.said("no sound server yet").size(), 1u) << readFile(game.out);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    server.signalAudio(SIGCONT);
    EXPECT_TRUE(waitUntil([&] { return game.said("sound through").size() == 1; }, 5)) << readFile(game.out);
    EXPECT_EQ(game.quit(5), 0) << readFile(game.err);
    EXPECT_EQ(game.said("sound off"), std::vector<std::string>{}) << readFile(game.out);
}

INSTANTIATE_TEST_SUITE_P(Servers, StoppedAtStart, testing::Values(kPulseAudio, kPipeWire),
                         [](const testing::TestParamInfo<ServerKind> &p) { return serverName(p.param); });

// ---- without a sound server ---------------------------------------------------

enum Sound { kSilent, kStandIn, kStandInNamed };

struct Branch {
    const char *name;
    bool dsp;             // /dev/dsp present
    bool noClient;        // the PulseAudio client library unreadable
    const char *named;    // DEZIV1_PRELOAD, or null
    const char *said;     // the launcher's line, or ""
    const char *game;     // the game's line after "opening /dev/dsp...", up to a "(" that ends it, or ""
    Sound sound;
};

const Branch kBranches[] = {
    {"DevDsp", true, false, nullptr, "", "", kStandIn},
    {"NoServer", false, false, nullptr, "", "no sound server: playing silent (", kSilent},
    {"NoClientLibrary", false, true, nullptr, "", "no sound server: playing silent (", kSilent},
    {"Named", false, false, "@STANDIN@", "deziv1: sound through @STANDIN@ (named in DEZIV1_PRELOAD)", "",
     kStandInNamed},
    {"NamedButMissing", false, false, "/nonexistent/libossemulation.so",
     "deziv1: the sound library /nonexistent/libossemulation.so named in DEZIV1_PRELOAD is missing: "
     "starting without it",
     "no sound server: playing silent (", kSilent},
};

std::string filled(const char *text, const std::string &standIn)
{
    std::string s = text;
    if (size_t at = s.find("@STANDIN@"); at != std::string::npos)
        s.replace(at, 9, standIn);
    return s;
}

class LauncherSound : public testing::TestWithParam<Branch> {
};

TEST_P(LauncherSound, TheGameFindsItsWayStartsAndEnds)
{
    const Branch &b = GetParam();
    if ((b.dsp || b.noClient) && !privateDevWorks())
        GTEST_SKIP() << "no private mount namespace here to give the game a /dev of its own";
    if (!b.dsp && !privateDevWorks() && access("/dev/dsp", F_OK) == 0)
        GTEST_SKIP() << "this machine has a /dev/dsp and no private mount namespace to hide it";
    Installed in;
    ASSERT_TRUE(in.make());
    std::vector<std::string> vars = in.vars;
    std::string standIn = env("FAKEDSP_PRELOAD"), data = in.dir.path + "/dsp.data";
    if (b.sound != kSilent) {
        ASSERT_FALSE(standIn.empty());
        vars.push_back("FAKEDSP_DATA=" + data);
    }
    if (b.sound == kStandIn)
        vars.push_back("LD_PRELOAD=" + standIn);
    if (b.named)
        vars.push_back("DEZIV1_PRELOAD=" + filled(b.named, standIn));

    Launched game;
    ASSERT_TRUE(game.start(in.launcher, in.dir.path, b.dsp, vars, b.noClient)) << readFile(game.err);
    std::vector<std::string> gameEnv = processEnvironment(game.pid);
    // Let the title sequence play its start cue, and the first spawn its move.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_EQ(game.quit(), 0) << readFile(game.err);

    std::vector<std::string> said = game.said();
    if (*b.said) {
        ASSERT_EQ(said.size(), 1u) << readFile(game.out);
        EXPECT_EQ(said[0], filled(b.said, standIn));
    } else {
        EXPECT_EQ(said, std::vector<std::string>{}) << readFile(game.out);
    }
    bool preloaded = false;
    std::string preload = envValue(gameEnv, "LD_PRELOAD", &preloaded);
    std::string out = readFile(game.out), err = readFile(game.err);
    std::string cues = readFile(env("DATA_DIR") + "/inicio.raw") + readFile(env("DATA_DIR") + "/mover.raw");
    if (*b.game) {
        std::string line = std::string("opening /dev/dsp...") + b.game;
        EXPECT_NE(out.find(line), std::string::npos) << out;
        if (b.noClient) {
            EXPECT_NE(out.find("libpulse.so.0"), std::string::npos) << out;
        }
    }
    switch (b.sound) {
    case kStandIn:
    case kStandInNamed:
        EXPECT_EQ(preload, standIn) << "the launcher added a library of its own";
        EXPECT_EQ(readFile(data).substr(0, cues.size()), cues);
        EXPECT_NE(out.find("opening /dev/dsp...done.\n"), std::string::npos) << out;
        break;
    case kSilent:
        EXPECT_FALSE(preloaded && !preload.empty()) << preload;
        EXPECT_NE(err.find("failed: No such file or directory"), std::string::npos) << err;
        EXPECT_EQ(out.find("Cerrando sonido"), std::string::npos) << out;
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Branches, LauncherSound, testing::ValuesIn(kBranches),
                         [](const testing::TestParamInfo<Branch> &p) { return std::string(p.param.name); });

} // namespace
