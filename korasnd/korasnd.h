// korasnd: sound output through the OSS device /dev/dsp: opening and
// configuring it, playing raw sample files, and a two-half output ring.
// Without /dev/dsp the same samples go to the desktop's sound server.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- device ----------------------------------------------------------------

// sound_fd: descriptor of the open device, 0 when there is none (then the
// sound server's stream plays, or nothing).
extern int sound_fd;

// snd_open: opens /dev/dsp write-only and sets unsigned 8-bit mono at rate Hz
// with a queue of 8 fragments of 256 bytes, printing each step. Returns 1, or
// 0 after the first failing step with the device closed and sound_fd 0.
// When /dev/dsp does not open, it plays through the sound server instead.
// Called once at start-up.
int snd_open(int rate);
// snd_close: closes an open device or server stream and says so; with none
// it does nothing.
void snd_close();

// ---- raw playback ------------------------------------------------------------

// play_raw: writes the whole headerless file at path to the device (or the
// server's stream) in blocking writes of at most 8000 bytes; returns with at
// most the device queue left to play. A missing file shows error 2. Without
// a device or a stream the file is not opened.
void play_raw(const char *path);

// ---- output ring -------------------------------------------------------------

extern unsigned char final_wave[2048]; // the ring: halves 0..1023 and 1024..2047
extern int waveptr;                    // next write position in final_wave, 0 to 2047
extern int wavflag;                    // half waiting to be written: 0 none, 1 first, 2 second

// snd_output: copies len sample bytes (at most 1024 per call) into the ring
// and writes a half to the device (or the stream) once it fills; the rest
// waits in the ring. Without a device or a stream it does nothing.
void snd_output(uint32_t len, const unsigned char *data);
