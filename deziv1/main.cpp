// The program: start-up once, then games one after another until Escape.
#include <cstdio>

#include "deziv1.h"

int main()
{
    using namespace deziv1;
    // Each console line leaves as it is printed, so a log behind a pipe or
    // a file has the start-up lines even when the game is killed.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    startUp();
    for (;;) {
        titleSequence();
        gameScreen();
        if (playLoop())
            break;
        gameOver();
    }
    quit();
    // Entries that no save could write get a last try, or a side file.
    terminar_puntos();
    return 0;
}
