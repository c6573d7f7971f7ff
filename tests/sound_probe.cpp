// Runs the sound output in a process of its own: "sound_probe RATE ITEM...",
// where an ITEM is a cue number for fxsound or "@path" for play_raw; the
// device is opened first and closed at the end.
#include <cstdlib>

#include "deziv1.h"
#include "korasnd.h"

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    snd_open(atoi(argv[1]));
    for (int i = 2; i < argc; i++) {
        if (argv[i][0] == '@')
            play_raw(argv[i] + 1);
        else
            deziv1::fxsound(atoi(argv[i]));
    }
    snd_close();
    return 0;
}
