// Private sound servers and a recorder of their null sink's monitor.
#include "soundservers.h"

#include <csignal>
#include <filesystem>
#include <fstream>

#include <pulse/error.h>
#include <pulse/simple.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gamerun.h"
#include "procs.h"

namespace {


bool onPath(const char *program)
{
    // The name goes into the shell line unquoted, so it must be a plain word; command -v exits
    // with 0 only when the shell can find it.
    return runCommand({"sh", "-c", std::string("command -v ") + program}, {}, nullptr, 10) == 0;
}

bool answers(const std::vector<std::string> &vars)
{
    return waitUntil([&] { return runCommand({"pactl", "info"}, vars, nullptr, 5) == 0; }, 15, 0.1);
}

// WirePlumber's Bluetooth monitor watches the seats of systemd-logind, and
// where there is none (a bare root, a container) the manager gives up and
// leaves every stream unlinked. 0.4 reads Lua files, 0.5 SPA-JSON .conf
// files; each ignores the other's, so both are written.
void writeSessionManagerConfig(const std::string &config)
{
    std::string lua = config + "/wireplumber/bluetooth.lua.d";
    std::filesystem::create_directories(lua);
    std::ofstream(lua + "/60-no-seats.lua") << "bluez_monitor.properties[\"with-logind\"] = false\n";
    std::string conf = config + "/wireplumber/wireplumber.conf.d";
    std::filesystem::create_directories(conf);
    std::ofstream(conf + "/60-no-bluetooth.conf") << "wireplumber.profiles = {\n"
                                                     "  main = {\n"
                                                     "    monitor.bluez = disabled\n"
                                                     "    monitor.bluez-midi = disabled\n"
                                                     "    monitor.bluez.seat-monitoring = disabled\n"
                                                     "  }\n"
                                                     "}\n";
}

} // namespace

const char *serverName(ServerKind kind)
{
    switch (kind) {
    case kPulseAudio:
        return "PulseAudio";
    case kPipeWire:
        return "PipeWire";
    case kPipeWireNoSessionManager:
        return "PipeWireWithoutSessionManager";
    }
    return "?";
}

bool serverInstalled(ServerKind kind)
{
    if (!onPath("pactl"))
        return false;
    if (kind == kPulseAudio)
        return onPath("pulseaudio");
    return onPath("pipewire") && onPath("pipewire-pulse") && onPath("dbus-daemon") &&
           (kind == kPipeWireNoSessionManager || onPath("wireplumber"));
}

bool SoundServer::start(ServerKind k, const std::string &d)
{
    kind = k;
    dir = d;
    runtime = dir + "/run";
    std::string home = dir + "/home";
    std::filesystem::create_directories(runtime);
    std::filesystem::create_directories(home + "/.config");
    chmod(runtime.c_str(), 0700);
    std::string client = dir + "/client.conf";
    // With autospawn on, a client that finds no server may start one itself, and answers() could
    // then succeed against the wrong server.
    std::ofstream(client) << "autospawn = no\n";
    log = dir + "/server.log";
    // Entries without a value take that variable out of the child's environment, so that a setting
    // of the surrounding desktop cannot lead a client to another server. The bus address names no
    // socket until the PipeWire branch puts its own in.
    vars = {"HOME=" + home, "XDG_RUNTIME_DIR=" + runtime, "XDG_CONFIG_HOME=" + home + "/.config",
            "PULSE_CLIENTCONFIG=" + client, "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent", "PULSE_SERVER",
            "PULSE_RUNTIME_PATH", "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_REMOTE", "DISPLAY"};
    if (kind == kPulseAudio) {
        // -n skips the default script, so only these two modules load, the sink first. Without
        // forking, the pid from spawn stays the server's own, as signalAudio() and stopProcess()
        // need.
        pid_t p = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                         "--log-target=stderr", "--load=module-null-sink sink_name=testsink",
                         "--load=module-native-protocol-unix auth-anonymous=1"},
                        vars, log, log);
        pids.push_back(p);
        audio.push_back(p);
        return answers(vars);
    }
    writeSessionManagerConfig(home + "/.config");
    // pipewire-pulse makes run/pulse only where it finds none, and fails when
    // another of the servers' processes made it between its look and its mkdir.
    std::filesystem::create_directories(runtime + "/pulse");
    chmod((runtime + "/pulse").c_str(), 0700);
    std::string bus = runtime + "/bus";
    pids.push_back(spawn({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus}, vars,
                         log + ".dbus", log + ".dbus"));
    // vars is changed only once the socket is there; the processes started below and later clients
    // then get the private bus.
    if (!waitUntil([&] { return access(bus.c_str(), F_OK) == 0; }, 10))
        return false;
    for (std::string &v : vars)
        if (v.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0)
            v = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus;
    pid_t core = spawn({"pipewire"}, vars, log + ".pipewire", log + ".pipewire");
    pids.push_back(core);
    audio.push_back(core);
    // wireplumber and pipewire-pulse are both clients of this socket and would find nothing to
    // connect to if started earlier.
    if (!waitUntil([&] { return access((runtime + "/pipewire-0").c_str(), F_OK) == 0; }, 10))
        return false;
    // wireplumber links streams but carries no samples, so it goes into pids only and
    // signalAudio() leaves it running.
    if (kind == kPipeWire)
        pids.push_back(spawn({"wireplumber"}, vars, log + ".wireplumber", log + ".wireplumber"));
    pid_t pulse = spawn({"pipewire-pulse"}, vars, log, log);
    pids.push_back(pulse);
    audio.push_back(pulse);
    if (!answers(vars))
        return false;
    std::string sinks;
    return runCommand({"pactl", "load-module", "module-null-sink", "sink_name=testsink"}, vars, nullptr, 10) ==
               0 &&
           waitUntil([&] {
               runCommand({"pactl", "list", "short", "sinks"}, vars, &sinks, 5);
               return sinks.find("testsink") != std::string::npos;
           }, 10, 0.1);
}

void SoundServer::signalAudio(int sig)
{
    for (pid_t p : audio)
        kill(p, sig);
}

bool SoundServer::restart()
{
    // A process halted by SIGSTOP does not act on SIGTERM until it is continued, so it is woken
    // first. Then the last started stops first, clients before the core and the bus they use.
    signalAudio(SIGCONT);
    for (auto p = pids.rbegin(); p != pids.rend(); ++p)
        stopProcess(*p);
    // start() appends to both lists; old pids left in them would be signalled later, when they may
    // belong to other processes.
    pids.clear();
    audio.clear();
    return start(kind, dir);
}

SoundServer::~SoundServer()
{
    signalAudio(SIGCONT);
    for (auto p = pids.rbegin(); p != pids.rend(); ++p)
        stopProcess(*p);
}

bool MonitorRecorder::start(const SoundServer &server, size_t blockFrames)
{
    pa_sample_spec format = {PA_SAMPLE_S16LE, kRate, 1};
    // Only the fragment size is set, the rest is left to the server. It counts bytes: 320 frames
    // of 2 bytes make 640, or 40 ms at 8000 Hz.
    pa_buffer_attr attr = {(uint32_t)-1, (uint32_t)-1, (uint32_t)-1, (uint32_t)-1, (uint32_t)(blockFrames * 2)};
    std::string address = "unix:" + server.runtime + "/pulse/native";
    int error = 0;
    pa_simple *s = pa_simple_new(address.c_str(), "monitor recorder", PA_STREAM_RECORD, "testsink.monitor",
                                 "monitor", &format, nullptr, &attr, &error);
    if (!s)
        return false;
    simple = s;
    running = true;
    reader = std::thread([this, s, blockFrames] {
        std::vector<int16_t> block(blockFrames);
        while (running) {
            int error = 0;
            if (pa_simple_read(s, block.data(), block.size() * 2, &error) < 0)
                break;
            // Taken before the lock, so that a caller busy in samples() or timeOf() does not make
            // the block look late.
            Clock::time_point at = Clock::now();
            std::lock_guard<std::mutex> hold(lock);
            for (int16_t v : block)
                recorded.push_back(v);
            // The count is the index just past the block: with 320 frames the first two entries
            // hold 320 and 640.
            arrivals.push_back({recorded.size(), at});
        }
    });
    return true;
}

void MonitorRecorder::stop()
{
    if (!simple)
        return;
    running = false;
    // The reader sees the flag only between reads, so this waits for the read in progress; freeing
    // the connection before the join would pull it from under that read.
    reader.join();
    pa_simple_free((pa_simple *)simple);
    simple = nullptr;
}

std::vector<float> MonitorRecorder::samples()
{
    std::lock_guard<std::mutex> hold(lock);
    return recorded;
}

MonitorRecorder::Clock::time_point MonitorRecorder::timeOf(size_t i)
{
    std::lock_guard<std::mutex> hold(lock);
    // The blocks of the half second around the sample: far enough to find
    // one that came at once, near enough that the two clocks do not drift
    // apart nor a server's lost samples shift the count much.
    constexpr size_t kNear = kRate / 2;
    // With no block near i, as before the first arrival, the result stays time_point::max().
    Clock::time_point best = Clock::time_point::max();
    for (const auto &[end, at] : arrivals) {
        // Written as sums because the indices are unsigned: end - kNear would wrap for the blocks
        // of the first half second.
        if (end + kNear < i || end > i + kNear)
            continue;
        // A block ending at 8320 puts sample 8000 at 320 / 8000 s, or 40 ms, before its arrival; a
        // block that ended before i gives a negative step and so a later time.
        auto back = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(((double)end - (double)i) / kRate));
        best = std::min(best, at - back);
    }
    return best;
}

size_t MonitorRecorder::indexAt(Clock::time_point t)
{
    size_t n = samples().size();
    // n is fixed at the start, so samples recorded meanwhile do not move the bound. The lock is
    // not held here, since timeOf() takes it for itself and std::mutex is not recursive.
    size_t lo = 0, hi = n;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (timeOf(mid) < t)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}
