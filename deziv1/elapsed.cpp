// Elapsed time on a monotonic clock. The game's rules keep the time of day:
// the hundredths clock (Ctime) and the play loop's pacing read it.
#include <time.h>

#include "deziv1.h"

namespace deziv1 {

double monotonicSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

}  // namespace deziv1
