// The program: start-up once, then games one after another until Escape.
#include "deziv1.h"

int main()
{
    using namespace deziv1;
    startUp();
    for (;;) {
        titleSequence();
        gameScreen();
        if (playLoop())
            break;
        gameOver();
    }
    quit();
    return 0;
}
