// The game's effect cues: which sound file each numbered cue plays.
#include "deziv1.h"
#include "korasnd.h"

namespace deziv1 {

// clang-format off
constexpr const char *kCueFiles[] = {
    // cue  file
    /* 1 */ "inicio.raw",    // title picture
    /* 2 */ "mover.raw",     // spawn, move, cycle
    /* 3 */ "bajar.raw",     // speed-up
    /* 4 */ "romper.raw",    // runs start to flash
    /* 5 */ "gameover.raw",  // game over
};
// clang-format on
constexpr int kCues = sizeof kCueFiles / sizeof kCueFiles[0];
static_assert(kCues == kGameOverCue, "one file for each cue named in deziv1.h");

void fxsound(int cue)
{
    // Callers pass wider integers; only the low byte, as a signed 8-bit
    // value, names the cue.
    signed char c = (signed char)(cue & 0xFF);
    if (c >= 1 && c <= kCues)
        play_raw(kCueFiles[c - 1]);
}

}  // namespace deziv1
