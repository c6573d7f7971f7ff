// Sound servers a test or benchmark starts of its own, and a recorder of
// what they play: PulseAudio, or PipeWire with WirePlumber and its pulse
// server, each with a private runtime directory, one null sink "testsink",
// stopped by their pids; the recorder reads the sink's monitor and knows
// when each sample came out of the sink.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

enum ServerKind { kPulseAudio, kPipeWire, kPipeWireNoSessionManager };

const char *serverName(ServerKind kind);
// True when the programs of that server are installed.
bool serverInstalled(ServerKind kind);

struct SoundServer {
    std::string runtime;             // its XDG_RUNTIME_DIR
    std::vector<std::string> vars;   // the environment its clients need
    std::vector<pid_t> pids;         // in the order started
    std::vector<pid_t> audio;        // the processes that move the samples
    std::string log;
    ServerKind kind = kPulseAudio;
    std::string dir;

    // Starts the server under dir (which holds runtime, home and logs) with
    // a null sink, and waits until it answers; false with the reason in log.
    bool start(ServerKind kind, const std::string &dir);
    // SIGKILL, SIGSTOP or SIGCONT to the processes that move the samples.
    void signalAudio(int sig);
    // Stops every process of the server and starts it again as start did,
    // at the same address.
    bool restart();
    ~SoundServer();
};

// Records testsink.monitor as signed 16-bit mono at 8000 Hz in a thread, in
// blocks of 40 ms (so that the recorder does not pull the server's period
// down), noting when each block arrived.
struct MonitorRecorder {
    static constexpr int kRate = 8000;
    using Clock = std::chrono::steady_clock;

    // Frames a block: 320 (40 ms) unless the caller asks for others.
    bool start(const SoundServer &server, size_t blockFrames = 320);
    void stop();
    ~MonitorRecorder() { stop(); }

    // The samples so far.
    std::vector<float> samples();
    // When sample i came out of the sink: its place in the count, corrected
    // by the lowest (arrival time minus place) of the blocks around it, since
    // a block cannot arrive before it was played; the capture's clock slides
    // against ours, so the blocks of the half second around it only.
    Clock::time_point timeOf(size_t i);
    // The first sample at or after time t, or the number of samples so far.
    size_t indexAt(Clock::time_point t);

private:
    std::thread reader;
    std::atomic<bool> running{false};
    std::mutex lock;
    std::vector<float> recorded;
    std::vector<std::pair<size_t, Clock::time_point>> arrivals;   // samples so far, arrival time
    void *simple = nullptr;
};
