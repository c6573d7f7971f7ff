// Sound as a player gets it from the installed launcher: through a real
// PulseAudio server of the test's own (a null sink, recorded from its
// monitor), and the launcher's choice branch by branch: /dev/dsp, ALSA's
// emulation, nothing, and a named emulation that is missing.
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

namespace {

constexpr double kMatch = 0.9;   // correlation of spectrograms that counts as the cue

std::string env(const char *name)
{
    const char *v = getenv(name);
    return v ? v : "";
}

// ---- recordings against the cue files --------------------------------

// A cue file's samples, centred on silence.
std::vector<float> cueSamples(const char *name)
{
    std::string raw = readFile(env("DATA_DIR") + "/" + name);
    std::vector<float> s;
    for (unsigned char c : raw)
        s.push_back((float)c - 128);
    return s;
}

// A recording of signed 16-bit little-endian mono samples.
std::vector<float> recording(const std::string &path)
{
    std::string raw = readFile(path);
    std::vector<float> s;
    for (size_t i = 0; i + 1 < raw.size(); i += 2)
        s.push_back((float)(int16_t)((unsigned char)raw[i] | (unsigned char)raw[i + 1] << 8));
    return s;
}

// A short-time magnitude spectrum every 10 ms: 20 ms Hann frames, bins every
// 50 Hz from 150 Hz to 3.8 kHz, of the signal's first difference. It follows
// the cue's notes and glides and shrugs off what a sound server does to the
// samples' timing (a resampler's phase, a few milliseconds of gap when a
// stream runs dry) and to their level: the difference turns a jump of the
// silence level into a single click far weaker than a tone.
constexpr int kRate = 8000, kFrame = 160, kHop = 80;
constexpr int kLowHz = 150, kStepHz = 50, kBins = 74;

using Spectrogram = std::vector<std::vector<float>>;   // frames of kBins magnitudes

Spectrogram spectrogram(const std::vector<float> &s)
{
    static std::vector<float> cosT, sinT, hann;
    if (hann.empty()) {
        for (int n = 0; n < kFrame; n++)
            hann.push_back(0.5f - 0.5f * std::cos(2 * (float)M_PI * n / (kFrame - 1)));
        for (int b = 0; b < kBins; b++)
            for (int n = 0; n < kFrame; n++) {
                double w = 2 * M_PI * (kLowHz + b * kStepHz) * n / kRate;
                cosT.push_back((float)std::cos(w));
                sinT.push_back((float)std::sin(w));
            }
    }
    std::vector<float> d(s.size(), 0);
    for (size_t i = 1; i < s.size(); i++)
        d[i] = s[i] - s[i - 1];
    Spectrogram out;
    for (size_t at = 0; at + kFrame <= d.size(); at += kHop) {
        std::vector<float> frame(kBins);
        for (int b = 0; b < kBins; b++) {
            float re = 0, im = 0;
            for (int n = 0; n < kFrame; n++) {
                float v = d[at + n] * hann[n];
                re += v * cosT[b * kFrame + n];
                im += v * sinT[b * kFrame + n];
            }
            frame[b] = std::sqrt(re * re + im * im);
        }
        out.push_back(frame);
    }
    return out;
}

// Pearson correlation of the cue's spectrogram with the recording's frames
// from `at` on; 0 over silence.
double likeness(const Spectrogram &rec, size_t at, const Spectrogram &cue)
{
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    double n = (double)cue.size() * kBins;
    for (size_t f = 0; f < cue.size(); f++)
        for (int b = 0; b < kBins; b++) {
            double x = rec[at + f][b], y = cue[f][b];
            sa += x;
            sb += y;
            saa += x * x;
            sbb += y * y;
            sab += x * y;
        }
    double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    return va > 1e-9 * n && vb > 0 ? (sab - sa * sb / n) / std::sqrt(va * vb) : 0.0;
}

struct Match {
    size_t at;     // frame of the recording, 10 ms each
    double score;  // likeness there
};

// Every place where the recording holds the cue: the best frame of each
// stretch whose likeness reaches the threshold, one cue length apart at least.
std::vector<Match> findCue(const Spectrogram &rec, const Spectrogram &cue, double threshold)
{
    std::vector<Match> found;
    size_t n = cue.size();
    for (size_t at = 0; n > 0 && at + n <= rec.size(); at++) {
        double s = likeness(rec, at, cue);
        if (s < threshold)
            continue;
        Match best = {at, s};
        for (size_t k = at + 1; k < at + n && k + n <= rec.size(); k++)
            if (double t = likeness(rec, k, cue); t > best.score)
                best = {k, t};
        found.push_back(best);
        at = best.at + n - 1;
    }
    return found;
}

// The recording's matches of a cue, listed for a failure message.
std::string listed(const Spectrogram &rec, const Spectrogram &cue)
{
    std::string list;
    for (const Match &m : findCue(rec, cue, 0.5))
        list += " " + std::to_string(m.at * 10) + " ms: " + std::to_string(m.score);
    return list.empty() ? " none" : list;
}

// A stretch of sound: frames whose strongest bin reaches a twentieth of the
// loudest frame's (a tone, not the spread of a click), with fewer than five
// quiet frames (50 ms) inside; and its summed spectrum.
struct Burst {
    size_t first, last;
    std::vector<double> spectrum;
};

std::vector<Burst> bursts(const Spectrogram &rec, size_t from)
{
    std::vector<double> loud(rec.size(), 0);
    double loudest = 0;
    for (size_t f = 0; f < rec.size(); f++) {
        for (float m : rec[f])
            loud[f] = std::max(loud[f], (double)m);
        loudest = std::max(loudest, loud[f]);
    }
    std::vector<Burst> list;
    size_t quiet = 0;
    for (size_t f = from; f < rec.size(); f++) {
        if (loud[f] <= loudest / 20) {
            quiet++;
            continue;
        }
        if (list.empty() || quiet >= 5)
            list.push_back({f, f, std::vector<double>(kBins, 0)});
        quiet = 0;
        list.back().last = f;
        for (int b = 0; b < kBins; b++)
            list.back().spectrum[b] += rec[f][b];
    }
    return list;
}

// The frequency of a spectrum's strongest bin, in Hz.
int peakHz(const std::vector<double> &spectrum)
{
    return kLowHz + kStepHz * (int)(std::max_element(spectrum.begin(), spectrum.end()) - spectrum.begin());
}

// ---- the launcher in a /dev of the test's choosing ---------------------

// argv run with a /dev of its own: a memory file system with fresh nodes of
// the common devices, and /dev/dsp (the OSS device's own numbers) when dsp is
// true. The namespace's /dev is made private before anything is mounted on
// it, so nothing reaches the host's /dev.
std::vector<std::string> privateDev(bool dsp, const std::vector<std::string> &argv)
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
std::vector<std::string> withDev(bool dsp, const std::vector<std::string> &argv)
{
    return privateDevWorks() ? privateDev(dsp, argv) : argv;
}

// The installed game, started by its launcher, and the ways to end it.
struct Launched {
    std::string out, err;
    pid_t pid = 0;   // the launcher, and the game once the launcher has exec'd it
    Window window = 0;
    int status = -1;

    bool start(const std::string &launcher, const std::string &dir, bool dsp,
               const std::vector<std::string> &vars)
    {
        out = dir + "/launcher.out";
        err = dir + "/launcher.err";
        pid = spawn(withDev(dsp, {launcher}), vars, out, err, dir);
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
    int quit(double seconds = 20)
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

    // The launcher's own lines ("deziv1: ..."), apart from the game's output.
    std::vector<std::string> said() const
    {
        std::vector<std::string> lines;
        std::string all = readFile(out), line;
        for (size_t at = 0; at < all.size();) {
            size_t end = all.find('\n', at);
            line = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (line.rfind("deziv1: ", 0) == 0)
                lines.push_back(line);
            at = end == std::string::npos ? all.size() : end + 1;
        }
        return lines;
    }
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
                "PULSE_SERVER", "PULSE_RUNTIME_PATH", "LD_PRELOAD", "ALSA_CONFIG_PATH", "DEZIV1_PRELOAD"};
        return true;
    }
};

// A sound server of the test's own, reached as PulseAudio: Debian's
// pulseaudio daemon with no configuration file, or PipeWire with its session
// manager and its PulseAudio server on a private session bus. Either has a
// private runtime directory and home, one null sink, and the native protocol
// on its usual socket in that runtime directory. Stopped by their pids.
enum Server { kPulseAudio, kPipeWire };

struct SoundServer {
    std::vector<pid_t> pids;   // in the order started
    std::string log;

    bool start(const Installed &in, Server kind)
    {
        log = in.dir.path + "/server.log";
        std::vector<std::string> vars = in.vars;
        vars.push_back("DISPLAY");
        if (kind == kPulseAudio) {
            pids.push_back(spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                  "--use-pid-file=no", "--log-target=stderr",
                                  "--load=module-null-sink sink_name=testsink",
                                  "--load=module-native-protocol-unix auth-anonymous=1"},
                                 vars, log, log));
            return answers(in);
        }
        // The session manager links streams to sinks, and wants a session bus.
        // Its Bluetooth monitor would watch the seats of systemd-logind, and
        // where there is none (a bare root, a container) the manager gives up
        // and leaves every stream unlinked: no seats here.
        std::string seats = in.home + "/.config/wireplumber/bluetooth.lua.d";
        std::filesystem::create_directories(seats);
        std::ofstream(seats + "/60-no-seats.lua") << "bluez_monitor.properties[\"with-logind\"] = false\n";
        std::string bus = in.runtime + "/bus";
        pids.push_back(spawn({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus}, vars,
                             log + ".dbus", log + ".dbus"));
        if (!waitUntil([&] { return access(bus.c_str(), F_OK) == 0; }, 10))
            return false;
        vars.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus);
        pids.push_back(spawn({"pipewire"}, vars, log + ".pipewire", log + ".pipewire"));
        if (!waitUntil([&] { return access((in.runtime + "/pipewire-0").c_str(), F_OK) == 0; }, 10))
            return false;
        pids.push_back(spawn({"wireplumber"}, vars, log + ".wireplumber", log + ".wireplumber"));
        pids.push_back(spawn({"pipewire-pulse"}, vars, log, log));
        if (!answers(in))
            return false;
        std::string sinks;
        return runCommand({"pactl", "load-module", "module-null-sink", "sink_name=testsink"}, in.vars, nullptr,
                          10) == 0 &&
               waitUntil([&] {
                   runCommand({"pactl", "list", "short", "sinks"}, in.vars, &sinks, 5);
                   return sinks.find("testsink") != std::string::npos;
               }, 10, 0.1);
    }

    bool answers(const Installed &in)
    {
        return waitUntil([&] { return runCommand({"pactl", "info"}, in.vars, nullptr, 5) == 0; }, 15, 0.1);
    }

    ~SoundServer()
    {
        for (auto p = pids.rbegin(); p != pids.rend(); ++p)
            stopProcess(*p);
    }
};

// ---- through a real PulseAudio server ------------------------------------

class ThroughServer : public testing::TestWithParam<Server>
{
};

TEST_P(ThroughServer, TheStartCueAndEachMoveReachTheSinkFromTheLauncher)
{
    Installed in;
    ASSERT_TRUE(in.make());
    SoundServer server;
    ASSERT_TRUE(server.start(in, GetParam())) << readFile(server.log);

    std::string rec = in.dir.path + "/monitor.raw";
    pid_t parec = spawn({"parec", "--device=testsink.monitor", "--raw", "--format=s16le", "--rate=8000",
                         "--channels=1", "--latency-msec=20"},
                        in.vars, rec, in.dir.path + "/parec.err");
    Launched game;
    ASSERT_TRUE(game.start(in.launcher, in.dir.path, false, in.vars)) << readFile(game.err);

    // A cue that starts after a silence can lose its first few milliseconds
    // on the way (the emulation's stream has run dry and the server has moved
    // on): the start cue is matched from 50 ms in, the short move cue by the
    // strongest frequency of each sound that follows the start cue, which
    // lies on the cue's glide from 1320 Hz down to 990 Hz.
    std::vector<float> startWave = cueSamples("inicio.raw"), moveWave = cueSamples("mover.raw");
    ASSERT_GT(startWave.size(), 400u);
    ASSERT_FALSE(moveWave.empty());
    Spectrogram start = spectrogram(std::vector<float>(startWave.begin() + 400, startWave.end()));
    Burst moveSound = bursts(spectrogram(moveWave), 0).at(0);
    int movePeak = peakHz(moveSound.spectrum);
    ASSERT_GE(movePeak, 990 - kStepHz);
    ASSERT_LE(movePeak, 1320 + kStepHz);
    // A server may hold a lone short cue back until the next one is written,
    // and then play both back to back: a sound of the move cue's frequency
    // counts as many cues as its length holds (a recorded cue spans about
    // two frames more than the cue, its frames overlapping).
    double perCue = (double)(moveSound.last - moveSound.first + 1) + 2;
    std::string moves;   // every sound after the start cue, for failure messages
    size_t others = 0;   // sounds that are not the move cue
    auto movesAfterStart = [&](const Spectrogram &r) {
        std::vector<Match> s = findCue(r, start, kMatch);
        size_t n = 0;
        moves.clear();
        others = 0;
        if (s.size() == 1)
            for (const Burst &b : bursts(r, s[0].at + start.size())) {
                int hz = peakHz(b.spectrum);
                bool isMove = hz >= 990 - kStepHz && hz <= 1320 + kStepHz;
                size_t cues = std::max(1l, std::lround((double)(b.last - b.first + 1) / perCue));
                moves += " " + std::to_string(b.first * 10) + " ms: " + std::to_string(hz) + " Hz, " +
                         std::to_string((b.last - b.first + 1) * 10) + " ms;";
                n += isMove ? cues : 0;
                others += !isMove;
            }
        return n;
    };
    size_t before = 0;
    bool titled = waitUntil([&] {
        before = movesAfterStart(spectrogram(recording(rec)));
        return before >= 1;
    }, 20, 0.25);
    EXPECT_TRUE(titled) << "start cue:" << listed(spectrogram(recording(rec)), start) << "; sounds after it:"
                        << moves;
    EXPECT_EQ(before, 1u) << moves;
    // Three moves: left, right, cycle; each sounds the move cue once.
    for (KeySym k : {XK_7, XK_9, XK_8}) {
        tapKey(k);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    size_t after = 0;
    waitUntil([&] {
        after = movesAfterStart(spectrogram(recording(rec)));
        return after >= before + 3;
    }, 5, 0.25);
    EXPECT_EQ(after, before + 3) << "sounds after the start cue:" << moves;
    EXPECT_EQ(others, 0u) << "sounds after the start cue:" << moves;
    EXPECT_EQ(game.quit(), 0) << readFile(game.err);
    stopProcess(parec);

    std::vector<Match> starts = findCue(spectrogram(recording(rec)), start, kMatch);
    ASSERT_EQ(starts.size(), 1u) << "start cue:" << listed(spectrogram(recording(rec)), start);
    RecordProperty("start_cue_likeness", std::to_string(starts[0].score));
    std::vector<std::string> said = game.said();
    ASSERT_EQ(said.size(), 1u) << readFile(game.out);
    EXPECT_EQ(said[0].rfind("deziv1: sound through PulseAudio (", 0), 0u) << said[0];
    EXPECT_NE(said[0].find("/libpulsedsp.so)"), std::string::npos) << said[0];
    EXPECT_NE(readFile(game.out).find("opening /dev/dsp...done.\n"), std::string::npos) << readFile(game.out);
}

INSTANTIATE_TEST_SUITE_P(Servers, ThroughServer, testing::Values(kPulseAudio, kPipeWire),
                         [](const testing::TestParamInfo<Server> &p) {
                             return std::string(p.param == kPulseAudio ? "PulseAudio" : "PipeWire");
                         });

// ---- the launcher's other choices ----------------------------------------

enum Sound { kSilent, kStandIn, kAlsaFile };

struct Branch {
    const char *name;
    bool dsp;             // /dev/dsp present
    bool alsa;            // an ALSA configuration of the user's, with libaoss
    const char *named;    // DEZIV1_PRELOAD, or null
    const char *line;     // the launcher's one line, up to its end or a "(" that follows
    Sound sound;
};

const Branch kBranches[] = {
    // name               dsp    alsa   named                              line
    {"DevDsp", true, false, nullptr, "deziv1: sound through /dev/dsp", kStandIn},
    {"Alsa", false, true, nullptr, "deziv1: sound through ALSA (", kAlsaFile},
    {"Nothing", false, false, nullptr,
     "deziv1: no /dev/dsp, no PulseAudio server, no ALSA with alsa-oss: playing silent", kSilent},
    {"NamedButMissing", false, false, "/nonexistent/libossemulation.so",
     "deziv1: the sound library /nonexistent/libossemulation.so named in DEZIV1_PRELOAD is missing: "
     "starting without it",
     kSilent},
};

class LauncherSound : public testing::TestWithParam<Branch>
{
};

TEST_P(LauncherSound, ChoosesItsWayAndTheGameStartsAndEnds)
{
    const Branch &b = GetParam();
    if (b.dsp && !privateDevWorks())
        GTEST_SKIP() << "no private mount namespace here to give the game a /dev/dsp of its own";
    if (!b.dsp && !privateDevWorks() && access("/dev/dsp", F_OK) == 0)
        GTEST_SKIP() << "this machine has a /dev/dsp and no private mount namespace to hide it";
    if (!b.alsa && access("/proc/asound", F_OK) == 0)
        GTEST_SKIP() << "this machine has ALSA sound cards (/proc/asound)";
    if (b.alsa && system("for f in /usr/lib/*/libaoss.so; do [ -f \"$f\" ] && exit 0; done; exit 1") != 0) {
        // Debian 13 dropped alsa-oss; Debian 12 and unstable have it.
        bool offered = system("apt-cache policy alsa-oss 2>/dev/null | grep -q 'Candidate: [^(]'") == 0;
        GTEST_SKIP() << "no libaoss.so for the launcher to preload: alsa-oss is not installed "
                     << (offered ? "(scripts/deps installs it)" : "(this release's archive has no alsa-oss)");
    }
    Installed in;
    ASSERT_TRUE(in.make());
    std::vector<std::string> vars = in.vars;
    std::string standIn = env("FAKEDSP_PRELOAD"), data = in.dir.path + "/dsp.data";
    std::string capture = in.dir.path + "/alsa.raw";
    if (b.sound == kStandIn) {
        ASSERT_FALSE(standIn.empty());
        vars.push_back("LD_PRELOAD=" + standIn);
        vars.push_back("FAKEDSP_DATA=" + data);
    }
    if (b.alsa) {
        std::string conf = in.dir.path + "/asound.conf";
        std::ofstream(conf) << "pcm.dsp0 {\n    type file\n    slave.pcm { type null }\n    file \"" << capture
                            << "\"\n    format \"raw\"\n}\n";
        vars.push_back("ALSA_CONFIG_PATH=" + conf);
    }
    if (b.named)
        vars.push_back(std::string("DEZIV1_PRELOAD=") + b.named);

    Launched game;
    ASSERT_TRUE(game.start(in.launcher, in.dir.path, b.dsp, vars)) << readFile(game.err);
    std::vector<std::string> gameEnv = processEnvironment(game.pid);
    // Let the title sequence play its start cue, and the first spawn its move.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_EQ(game.quit(), 0) << readFile(game.err);

    std::vector<std::string> said = game.said();
    ASSERT_EQ(said.size(), 1u) << readFile(game.out);
    EXPECT_EQ(said[0].substr(0, strlen(b.line)), b.line);
    if (b.line[strlen(b.line) - 1] != '(') {
        EXPECT_EQ(said[0], b.line);
    }
    bool preloaded = false;
    std::string preload = envValue(gameEnv, "LD_PRELOAD", &preloaded);
    std::string out = readFile(game.out), err = readFile(game.err);
    std::string cues = readFile(env("DATA_DIR") + "/inicio.raw") + readFile(env("DATA_DIR") + "/mover.raw");
    switch (b.sound) {
    case kStandIn:
        EXPECT_EQ(preload, standIn) << "the launcher added an emulation";
        EXPECT_EQ(readFile(data).substr(0, cues.size()), cues);
        break;
    case kAlsaFile:
        EXPECT_NE(preload.find("/libaoss.so"), std::string::npos) << preload;
        EXPECT_NE(out.find("opening /dev/dsp...done.\n"), std::string::npos) << out;
        EXPECT_EQ(readFile(capture).substr(0, cues.size()), cues);
        break;
    case kSilent:
        EXPECT_FALSE(preloaded && !preload.empty()) << preload;
        EXPECT_NE(out.find("opening /dev/dsp..."), std::string::npos) << out;
        EXPECT_EQ(out.find("opening /dev/dsp...done."), std::string::npos) << out;
        EXPECT_NE(err.find("failed: No such file or directory"), std::string::npos) << err;
        EXPECT_EQ(err.find("cannot be preloaded"), std::string::npos) << err;
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Branches, LauncherSound, testing::ValuesIn(kBranches),
                         [](const testing::TestParamInfo<Branch> &p) { return std::string(p.param.name); });

} // namespace
