// The game's effect cues: each numbered cue plays its sound file.
#include "datafiles.h"
#include "deziv1.h"
#include "korasnd.h"

namespace deziv1 {

static_assert(kCueCount == kGameOverCue, "one file for each cue named in deziv1.h");

void fxsound(int cue)
{
    // Callers pass wider integers; only the low byte, as a signed 8-bit
    // value, names the cue.
    signed char c = (signed char)(cue & 0xFF);
    if (c >= 1 && c <= kCueCount)
        play_raw(kCueFiles[c - 1]);
}

}  // namespace deziv1
