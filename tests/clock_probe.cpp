// Prints the clock, busy-waits the ticks given, prints the clock again.
#include <cstdio>
#include <cstdlib>

#include "koraxx.h"

int main(int argc, char **argv)
{
    int ticks = argc > 1 ? atoi(argv[1]) : 0;
    int before = Ctime();
    waitx(ticks);
    printf("%d %d\n", before, Ctime());
    return 0;
}
