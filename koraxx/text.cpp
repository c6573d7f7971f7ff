// Bitmap font, text and messages (to be completed).
#include "koraxx.h"

int FONTX = 1, FONTY = 2;
