// Inside the library only: facts about the frame buffer that every writer needs.
#pragma once

#include "koraxx.h"

// Pixels the frame buffer can hold: the smaller of the frame and the
// allocation, so no writer reaches past the end of the buffer.
inline long framePixels()
{
    long frame = (long)Wancho * Walto;
    long held = nbscreen > 0 ? tamaBuffer / nbscreen : 0;
    return frame < held ? frame : held;
}
