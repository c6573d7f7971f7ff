// The game's entry point; the game itself is not built yet.
#include <cstdio>

int main()
{
    fputs("deziv1: the game is not built yet\n", stderr);
    return 1;
}
