// Key press to first sound at the sound server's output: the real game on a
// private Xvfb, playing through each sound server installed (started here,
// privately, with a null sink whose monitor is recorded in blocks of 40 ms),
// beside a minimal client of our own writing the same 8-bit cue with a 10 ms
// target length and the smallest request on the same server in the same
// run; the cues that start cut, and the server's wake-ups and its sink's
// state while the game is silent against no game, with no recorder running
// (a recorder on the monitor keeps the sink running at its own period).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <alsa/asoundlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../deziv1/datafiles.h"
#include "files.h"
#include "gamerun.h"
#include "keys.h"
#include "procs.h"
#include "report.h"
#include "screen.h"
#include "soundservers.h"
#include "xserver.h"

using Clock = MonitorRecorder::Clock;

constexpr double kLoud = 1024;          // a sample this far from silence is sound (full scale 32768)
constexpr double kWindowMs = 200;       // a cue later than this after its press is not its cue
constexpr int kPressesPerGame = 12;     // within the first piece's fall
constexpr int kGapMs = 250;             // between presses, plus up to kJitterMs at random
constexpr int kJitterMs = 50;
constexpr double kGoalRatio = 1.5;     // PipeWire: median at most 1.5x the floor's
constexpr double kGoalOverMs = 5;      // PipeWire: no cue later than the floor's latest + 5 ms
constexpr double kGoalPulseMs = 2;     // PulseAudio: median within the floor's + 2 ms
constexpr double kCutStep = 1.5;       // an onset step this many times the file's largest is a cut start
constexpr double kCutMs = 1;           // a cue this much shorter than the file has lost its start or end
constexpr int kRestMs = 1000;          // after the last press, before the silence is measured
constexpr int kSilentMs = 10000;       // the silence over which the server's wake-ups are counted
constexpr int kQuietPresses = 3;       // the cues of the game whose silence is measured
constexpr int kDrops = 12;             // presses of the drop key: five pieces end that game, the rest are blanks of its name
constexpr int kDropGapMs = 300;
constexpr int kGameOverMs = 1200;      // the game-over picture, before the name entry
constexpr int kSuspendMs = 6000;       // a desktop suspends a sink idle for 5 s
const char *const kCue = kCueFiles[1]; // the move cue

static std::string dataDir, gameBin, preload;
static size_t blockFrames = 320;   // the recorder's: 40 ms, which leaves the server its own period
static std::mt19937 rng(20);

// The onset of the first sound after each press time, in ms; presses whose
// cue did not come within kWindowMs are left out and counted in *missed.
static std::vector<double> onsets(MonitorRecorder &rec, const std::vector<Clock::time_point> &pressed,
                                  int *missed, int *cut)
{
    std::vector<float> r = rec.samples();
    // The cue's own largest step between two samples, at the recording's scale.
    std::string raw = readFile(dataDir + "/" + kCue);
    double fileStep = 0;
    for (size_t k = 1; k < raw.size(); k++)
        fileStep = std::max(fileStep, std::fabs((double)(unsigned char)raw[k] - (unsigned char)raw[k - 1]) * 256);
    // Its span from the first loud sample to the last (the file is at the
    // recording's rate).
    double fileSpan = 0;
    {
        long first = -1, last = -1;
        for (size_t k = 0; k < raw.size(); k++)
            if (std::fabs(((double)(unsigned char)raw[k] - 128) * 256) >= kLoud) {
                first = first < 0 ? (long)k : first;
                last = (long)k;
            }
        fileSpan = first < 0 ? 0 : (double)(last - first + 1);
    }
    std::vector<double> ms;
    for (Clock::time_point t : pressed) {
        // The first sound that follows 10 ms of quiet: the start of a cue,
        // not the end of one still playing.
        size_t i = rec.indexAt(t - std::chrono::milliseconds(2));
        size_t end = rec.indexAt(t + std::chrono::milliseconds((int)kWindowMs));
        size_t quiet = 0;
        for (size_t k = i >= 80 ? i - 80 : 0; k < i; k++)
            quiet = std::fabs(r[k]) < kLoud ? quiet + 1 : 0;
        while (i < end && i < r.size() && (std::fabs(r[i]) < kLoud || quiet < 80)) {
            quiet = std::fabs(r[i]) < kLoud ? quiet + 1 : 0;
            i++;
        }
        if (i >= end || i >= r.size()) {
            (*missed)++;
            continue;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(rec.timeOf(i) - t).count());
        // A cue whose first samples are lost starts with a step no whole
        // cue has, even through the server's resamplers.
        double step = 0;
        for (size_t k = i >= 4 ? i - 4 : 1; k < i + 4 && k < r.size(); k++)
            step = std::max(step, (double)std::fabs(r[k] - r[k - 1]));
        // Or one shorter than the file by a millisecond or more, from its
        // first loud sample to its last.
        size_t last = i, quietAfter = 0;
        for (size_t k = i; k < r.size() && quietAfter < 80; k++) {
            if (std::fabs(r[k]) >= kLoud) {
                last = k;
                quietAfter = 0;
            } else {
                quietAfter++;
            }
        }
        if (step > kCutStep * fileStep || (double)(last - i + 1) + kCutMs * MonitorRecorder::kRate / 1000 <= fileSpan)
            (*cut)++;
    }
    return ms;
}

// Context switches so far of every thread of the server's processes that
// move the samples: each one a wake-up.
static long wakeups(const SoundServer &server)
{
    long n = 0;
    for (pid_t p : server.audio) {
        std::string tasks = "/proc/" + std::to_string(p) + "/task";
        std::error_code e;
        for (const auto &t : std::filesystem::directory_iterator(tasks, e)) {
            std::ifstream in(t.path() / "status");
            std::string line;
            while (std::getline(in, line))
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                    n += std::stol(line.substr(line.find(':') + 1));
        }
    }
    return n;
}

// The server's wake-ups a second over kSilentMs from now.
static double wakeupRate(const SoundServer &server)
{
    long before = wakeups(server);
    std::this_thread::sleep_for(std::chrono::milliseconds(kSilentMs));
    return (double)(wakeups(server) - before) * 1000 / kSilentMs;
}

static std::string absolute(const std::string &path)
{
    char *full = realpath(path.c_str(), nullptr);
    std::string s = full ? full : path;
    free(full);
    return s;
}

static void pause(Clock::time_point &next)
{
    next += std::chrono::milliseconds(kGapMs + (int)(rng() % kJitterMs));
    std::this_thread::sleep_until(next);
}

// The state of the null sink, as the server names it (RUNNING, IDLE,
// SUSPENDED), or "?".
static std::string sinkState(const SoundServer &server)
{
    std::string out;
    runCommand({"pactl", "list", "short", "sinks"}, server.vars, &out, 5);
    size_t at = out.find("testsink");
    if (at == std::string::npos)
        return "?";
    size_t end = out.find('\n', at);
    std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    size_t tab = line.find_last_of(" \t");
    return tab == std::string::npos ? "?" : line.substr(tab + 1);
}

struct Result {
    std::string server;
    std::vector<double> game, floor, alsa, afterRest;
    int gameMissed = 0, floorMissed = 0, alsaMissed = 0;
    int gameCut = 0, floorCut = 0, alsaCut = 0;
    // The server's wake-ups a second, no recorder running, and the sink's
    // state then; Asleep: once the idle suspension has had its time.
    double gameSilent = 0, noGame = 0, gameAsleep = 0, noGameAsleep = 0;
    std::string gameState, noGameState, gameAsleepState, noGameAsleepState;
};

// One game through the server: count presses of 8 (the move cue) while its
// first piece falls; the press times. Then, with vars, then (in the game's
// lasting silence, see silentRound) before the game is ended.
static bool gameRound(const SoundServer &server, std::vector<Clock::time_point> &pressed, int count,
                      const std::vector<std::string> &extra = {}, const std::function<void()> &then = {})
{
    char dir[] = "/tmp/deziv1-soundbench-XXXXXX";
    if (!mkdtemp(dir))
        return false;
    for (const char *name : kDataFiles)
        if (symlink((dataDir + "/" + name).c_str(), (std::string(dir) + "/" + name).c_str()) != 0)
            return false;
    std::vector<std::string> vars = server.vars;
    std::string preloads = preload;
    for (const std::string &v : extra)
        if (v.rfind("LD_PRELOAD=", 0) == 0)
            preloads += (preloads.empty() ? "" : ":") + v.substr(11);
        else
            vars.push_back(v);
    if (!preloads.empty())
        vars.push_back("LD_PRELOAD=" + preloads);
    for (std::string &v : vars)
        if (v == "DISPLAY")
            v = std::string("DISPLAY=") + getenv("DISPLAY");
    pid_t game = spawn({gameBin}, vars, std::string(dir) + "/out.txt", std::string(dir) + "/err.txt", dir);
    Display *d = testDisplay();
    Window w = 0;
    bool found = waitUntil([&] { return (w = findWindowNamed(d, DefaultRootWindow(d), "Deziv1")) != 0; }, 15);
    if (found) {
        waitUntil([&] {
            XWindowAttributes a;
            return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
        }, 5);
        focusWindow(w, 300, 300);
        // The title sequence and the first spawn.
        std::this_thread::sleep_for(std::chrono::milliseconds(5000));
        Clock::time_point next = Clock::now();
        for (int k = 0; k < count; k++) {
            pressed.push_back(Clock::now());
            tapKey(XK_8);
            pause(next);
        }
        if (then)
            then();
    }
    for (int k = 0; k < 50 && waitpid(game, nullptr, WNOHANG) == 0; k++) {
        tapKey(XK_Escape);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    reap(game, 2);
    runCommand({"rm", "-rf", dir}, {}, nullptr, 10);
    return found;
}

// The server's wake-ups a second while the game is silent, and the sink's
// state then: kRestMs after its last cue, and again once a desktop's idle
// suspension has had kSuspendMs (WirePlumber's own; for PulseAudio the
// module-suspend-on-idle a desktop loads, loaded here just before). Without
// the game, the same two. The game's silence is one that lasts: pieces that
// never line up, dropped until the fifth cannot leave its place, and the
// name entry that follows, which plays nothing.
static void silentRound(const SoundServer &server, Result &res)
{
    bool pulse = server.kind == kPulseAudio;
    auto suspendOnIdle = [&](bool load) {
        if (pulse)
            runCommand({"pactl", load ? "load-module" : "unload-module", "module-suspend-on-idle"}, server.vars,
                       nullptr, 5);
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(kRestMs));
    res.noGame = wakeupRate(server);
    res.noGameState = sinkState(server);
    std::string script = "FAKERAND_VALUES=";
    for (long v : dealing({"645", "312"}))
        script += std::to_string(v) + " ";
    std::vector<Clock::time_point> pressed;
    gameRound(server, pressed, kQuietPresses, {"LD_PRELOAD=" FAKERAND_FILE, script}, [&] {
        for (int k = 0; k < kDrops; k++) {
            tapKey(XK_space);
            std::this_thread::sleep_for(std::chrono::milliseconds(kDropGapMs));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kGameOverMs + kRestMs));
        res.gameSilent = wakeupRate(server);
        res.gameState = sinkState(server);
        suspendOnIdle(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(kSuspendMs));
        res.gameAsleep = wakeupRate(server);
        res.gameAsleepState = sinkState(server);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(kSuspendMs));
    res.noGameAsleep = wakeupRate(server);
    res.noGameAsleepState = sinkState(server);
    suspendOnIdle(false);
}

// The floor: the move cue's 8-bit samples as signed 16-bit, as the game
// sends them, written by a plain blocking client with a 10 ms target length
// and the smallest request (one frame), once per press time. (As unsigned
// 8-bit, PipeWire 0.3's pulse server rests the stream at full-scale
// negative between cues, and no onset can be seen.)
static bool floorRound(const SoundServer &server, int count, std::vector<Clock::time_point> &written)
{
    std::string raw = readFile(dataDir + "/" + kCue);
    std::vector<int16_t> cue;
    for (unsigned char c : raw)
        cue.push_back((int16_t)((c - 128) * 256));
    pa_sample_spec format = {PA_SAMPLE_S16LE, MonitorRecorder::kRate, 1};
    uint32_t bytes10ms = MonitorRecorder::kRate / 100 * 2;
    pa_buffer_attr attr = {(uint32_t)-1, bytes10ms, (uint32_t)-1, 2, (uint32_t)-1};
    std::string address = "unix:" + server.runtime + "/pulse/native";
    int error = 0;
    pa_simple *s = pa_simple_new(address.c_str(), "floor client", PA_STREAM_PLAYBACK, nullptr, "cue", &format,
                                 nullptr, &attr, &error);
    if (!s) {
        printf("floor client: %s\n", pa_strerror(error));
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Clock::time_point next = Clock::now();
    for (int k = 0; k < count; k++) {
        written.push_back(Clock::now());
        pa_simple_write(s, cue.data(), cue.size() * 2, &error);
        pause(next);
    }
    pa_simple_drain(s, &error);
    pa_simple_free(s);
    return true;
}

// A candidate measured beside: ALSA's default device through its PulseAudio
// plugin (as a desktop's libasound reaches the server), an 8 ms period in a
// 2048-sample buffer, starting on the first sample.
static bool alsaRound(const SoundServer &server, const std::string &dir, int count,
                      std::vector<Clock::time_point> &written)
{
    std::string conf = dir + "/asound.conf";
    std::ofstream(conf) << "pcm.!default { type pulse server \"unix:" << server.runtime
                        << "/pulse/native\" }\nctl.!default { type pulse server \"unix:" << server.runtime
                        << "/pulse/native\" }\n";
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    std::string raw = readFile(dataDir + "/" + kCue);
    std::vector<int16_t> cue;
    for (unsigned char c : raw)
        cue.push_back((int16_t)((c - 128) * 256));
    snd_pcm_t *pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0)
        return false;
    snd_pcm_hw_params_t *hw;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_hw_params_any(pcm, hw);
    snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE);
    snd_pcm_hw_params_set_channels(pcm, hw, 1);
    unsigned rate = MonitorRecorder::kRate;
    snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr);
    snd_pcm_uframes_t period = 64, buffer = 2048;
    snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr);
    snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
    if (snd_pcm_hw_params(pcm, hw) < 0) {
        snd_pcm_close(pcm);
        return false;
    }
    snd_pcm_sw_params_t *sw;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_sw_params_current(pcm, sw);
    snd_pcm_sw_params_set_start_threshold(pcm, sw, 1);
    snd_pcm_sw_params(pcm, sw);
    printf("ALSA default: period %lu, buffer %lu frames\n", (unsigned long)period, (unsigned long)buffer);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Clock::time_point next = Clock::now();
    for (int k = 0; k < count; k++) {
        written.push_back(Clock::now());
        if (snd_pcm_writei(pcm, cue.data(), cue.size()) < 0)
            snd_pcm_prepare(pcm);
        pause(next);
    }
    snd_pcm_drain(pcm);
    snd_pcm_close(pcm);
    unsetenv("ALSA_CONFIG_PATH");
    return true;
}


static std::string fmt(double v)
{
    char b[32];
    snprintf(b, sizeof b, "%.1f", v);
    return b;
}

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    // Absolute: the game runs in a directory of its own.
    dataDir = absolute(option(argc, argv, "data", "build/data"));
    gameBin = absolute(option(argc, argv, "game", "build/deziv1/deziv1"));
    preload = option(argc, argv, "preload", "");
    blockFrames = std::stoul(option(argc, argv, "block", "320"));
    int presses = std::stoi(option(argc, argv, "presses", "24"));
    std::string md = option(argc, argv, "md", "");
    PrivateX x;
    if (!x.start(24))
        return 1;
    // A window that goes away under a request is no reason to stop.
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });

    std::vector<Result> results;
    std::string only = option(argc, argv, "server", "");
    for (ServerKind kind : {kPulseAudio, kPipeWire}) {
        if (!only.empty() && only != serverName(kind))
            continue;
        if (!serverInstalled(kind)) {
            printf("%s: not installed, skipped\n", serverName(kind));
            continue;
        }
        ScratchDir dir{"soundbench"};
        SoundServer server;
        if (!server.start(kind, dir.path)) {
            printf("%s: did not start: %s\n", serverName(kind), readFile(server.log).c_str());
            continue;
        }
        Result res;
        res.server = serverName(kind);
        silentRound(server, res);
        {
            MonitorRecorder rec;
            if (!rec.start(server, blockFrames))
                continue;
            std::vector<Clock::time_point> pressed;
            while ((int)pressed.size() < presses)
                if (!gameRound(server, pressed, kPressesPerGame))
                    break;
            res.game = onsets(rec, pressed, &res.gameMissed, &res.gameCut);
            // The first press of each game follows seconds of silence.
            std::vector<Clock::time_point> first;
            for (size_t k = 0; k < pressed.size(); k += kPressesPerGame)
                first.push_back(pressed[k]);
            int missed = 0, cut = 0;
            res.afterRest = onsets(rec, first, &missed, &cut);
        }
        {
            MonitorRecorder rec;
            if (!rec.start(server, blockFrames))
                continue;
            std::vector<Clock::time_point> written;
            if (floorRound(server, presses, written))
                res.floor = onsets(rec, written, &res.floorMissed, &res.floorCut);
        }
        if (option(argc, argv, "alsa", "yes") == "yes") {
            MonitorRecorder rec;
            std::vector<Clock::time_point> written;
            if (rec.start(server, blockFrames) && alsaRound(server, dir.path, presses, written))
                res.alsa = onsets(rec, written, &res.alsaMissed, &res.alsaCut);
        }
        printf("%s: game %zu cues (%d without a cue in %g ms), floor %zu cues\n", res.server.c_str(),
               res.game.size(), res.gameMissed, kWindowMs, res.floor.size());
        results.push_back(res);
    }

    std::string table = "| Server | Game: median | Game: max | Floor: median | Floor: max | Median ratio | "
                        "Cut cues: game, floor | Wake-ups/s, sink: game silent, no game | The same once idle 6 s | Goal |\n"
                        "|---|---|---|---|---|---|---|---|---|---|\n";
    for (const Result &r : results) {
        if (r.game.empty() || r.floor.empty()) {
            table += "| " + r.server + " | no cues heard | | | | | | | missed |\n";
            continue;
        }
        double gm = percentile(r.game, 50), gx = *std::max_element(r.game.begin(), r.game.end());
        double fm = percentile(r.floor, 50), fx = *std::max_element(r.floor.begin(), r.floor.end());
        double ratio = gm / std::max(fm, 0.1);
        // PipeWire: within 1.5x of the floor's median, never beyond its
        // latest + 5 ms; PulseAudio, whose floor is near 0: within + 2 ms.
        bool pulse = r.server == serverName(kPulseAudio);
        bool met = r.gameCut == 0 && (pulse ? gm <= fm + kGoalPulseMs : ratio <= kGoalRatio && gx <= fx + kGoalOverMs);
        table += "| " + r.server + " | " + fmt(gm) + " ms | " + fmt(gx) + " ms | " + fmt(fm) + " ms | " + fmt(fx) +
                 " ms | **" + fmt(ratio) + "x** | " + std::to_string(r.gameCut) + " of " +
                 std::to_string(r.game.size()) + ", " + std::to_string(r.floorCut) + " of " +
                 std::to_string(r.floor.size()) + " | " + fmt(r.gameSilent) + " " + r.gameState + ", " + fmt(r.noGame) + " " +
                 r.noGameState + " | " + fmt(r.gameAsleep) + " " + r.gameAsleepState + ", " + fmt(r.noGameAsleep) + " " +
                 r.noGameAsleepState + " | " + (met ? "met" : "missed") + (pulse ? " (median <= floor + 2 ms, no cut)" : " (<= 1.5x, max <= floor max + 5 ms, no cut)") +
                 (r.gameMissed ? ", " + std::to_string(r.gameMissed) + " presses without a cue" : "") + " |\n";
    }
    table += "\nThe game's first cue after seconds of silence (the first press of each game):";
    for (const Result &r : results)
        if (!r.afterRest.empty())
            table += " " + r.server + " " + fmt(percentile(r.afterRest, 50)) + " ms median, " +
                     fmt(*std::max_element(r.afterRest.begin(), r.afterRest.end())) + " ms max (" +
                     std::to_string(r.afterRest.size()) + " cues);";
    table += "\n\nCandidates measured in the same run: ALSA's default device through its PulseAudio plugin, "
             "64-frame period, 2048-frame buffer, start threshold 1, the same cue:";
    for (const Result &r : results)
        if (!r.alsa.empty())
            table += " " + r.server + " " + fmt(percentile(r.alsa, 50)) + " ms median, " +
                     fmt(*std::max_element(r.alsa.begin(), r.alsa.end())) + " ms max (" +
                     std::to_string(r.alsa.size()) + " cues, " + std::to_string(r.alsaMissed) + " not heard, " +
                     std::to_string(r.alsaCut) + " cut);";
    table += "\n";
    printf("\n%s", table.c_str());
    if (!md.empty())
        std::ofstream(md) << table;
    return 0;
}
