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
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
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

// ---- servers that die, stop or never link the stream ----------------------

enum Fault { kKilled, kStopped, kNone };

struct FaultCase {
    const char *name;
    ServerKind server;
    Fault fault;
    const char *line;   // the game's line about it, up to its end or a "(" that follows
};

const FaultCase kFaults[] = {
    {"PulseAudioKilled", kPulseAudio, kKilled, "sound off: the sound server connection ended"},
    {"PulseAudioStopped", kPulseAudio, kStopped, "sound off: the sound server took no sound for 1 s"},
    {"PipeWireKilled", kPipeWire, kKilled, "sound off: the sound server connection ended"},
    {"PipeWireStopped", kPipeWire, kStopped, "sound off: the sound server took no sound for 1 s"},
    // Streams stay unlinked: the game plays silent, or gives up at its first cue.
    {"PipeWireWithoutSessionManager", kPipeWireNoSessionManager, kNone, ""},
};

class ServerFault : public testing::TestWithParam<FaultCase> {
};

TEST_P(ServerFault, TheGameGoesOnAndEscapeEndsIt)
{
    const FaultCase &c = GetParam();
    if (!serverInstalled(c.server))
        GTEST_SKIP() << serverName(c.server) << " is not installed";
    Installed in;
    ASSERT_TRUE(in.make());
    SoundServer server;
    ASSERT_TRUE(server.start(c.server, in.dir.path)) << readFile(server.log);
    Launched game;
    ASSERT_TRUE(game.start(in.launcher, in.dir.path, false, in.vars)) << readFile(game.err);
    ASSERT_TRUE(waitUntil([&] { return !game.said("sound through").empty() || !game.said("no sound").empty(); },
                          5))
        << readFile(game.out);
    // Into play: the title sequence lasts about 3.5 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    if (c.fault == kKilled)
        server.signalAudio(SIGKILL);
    if (c.fault == kStopped)
        server.signalAudio(SIGSTOP);
    // Moves, each with its cue, until the game gives up on the server.
    bool silent = !game.said("no sound").empty();
    bool off = waitUntil([&] {
        tapKey(XK_8);
        return silent || !game.said("sound off").empty();
    }, 5, 0.3);
    EXPECT_TRUE(off) << readFile(game.out);
    ASSERT_TRUE(game.running()) << readFile(game.err);
    for (KeySym k : {XK_7, XK_9, XK_8})
        tapKey(k);
    auto escape = std::chrono::steady_clock::now();
    EXPECT_EQ(game.quit(5), 0) << readFile(game.err);
    EXPECT_LT(secondsSince(escape), 0.5) << "from the first Escape to the end of the game";

    std::vector<std::string> said = game.said("sound off");
    if (silent) {
        EXPECT_EQ(c.fault, kNone) << readFile(game.out);
        EXPECT_EQ(said, std::vector<std::string>{});
    } else {
        ASSERT_EQ(said.size(), 1u) << readFile(game.out);
        EXPECT_EQ(said[0].rfind(c.line, 0), 0u) << said[0];
    }
    EXPECT_EQ(game.said("Cerrando sonido"), std::vector<std::string>{}) << "sound was off, nothing to close";
}

INSTANTIATE_TEST_SUITE_P(Faults, ServerFault, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<FaultCase> &p) { return std::string(p.param.name); });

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
