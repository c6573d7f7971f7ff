// Inside korasnd only: the sound-server path that snd_open, play_raw,
// snd_output and snd_close take when /dev/dsp does not open.
#pragma once

#include <atomic>
#include <cstddef>

// sound_srv: 1 while the sound server takes cues, else 0 (also while the
// connection is being made again in the background). Set by the client
// library's thread, read by the game's.
extern std::atomic<int> sound_srv;

// srv_open: loads the PulseAudio client library and connects to the sound
// server in the background, waiting for it at most 50 ms. Prints one line
// naming the server, or saying why the game is silent for now. Returns 1
// when the stream is open, else 0.
int srv_open(int rate);
// srv_write: queues n unsigned 8-bit samples whole, returning once at most
// the OSS device's 2048 samples of queue are left to play. A server that
// takes nothing for a frame (16 ms) loses the rest of the cue.
void srv_write(const unsigned char *samples, size_t n);
// srv_close: lets the tail play for at most a few hundred milliseconds,
// closes the stream and says so; with none open it does nothing.
void srv_close();
