// The 256-entry palette, its mapping to X pixel values, the default colours
// and the graphics context's colours.
#include <cstring>

#include <X11/Xlib.h>

#include "koraxx.h"

constexpr int kComponentScale = 1024;   // 0..63 to X's 16-bit intensities

unsigned char pal[800];
const unsigned char tleta[48] = {
    //  R   G   B
     0,  0,  0,   // 0 black
    63, 63, 63,   // 1 white
     0, 63, 63,   // 2 cyan
    63,  0, 63,   // 3 magenta
     0,  0, 63,   // 4 blue
    63, 63,  0,   // 5 yellow
     0, 63,  0,   // 6 green
    63,  0,  0,   // 7 red
    32, 32, 32,   // 8 dark grey
    47, 47, 47,   // 9 light grey
     0, 47, 47,   // 10
    47,  0, 47,   // 11
     0,  0, 47,   // 12
    47, 47,  0,   // 13
     0, 47,  0,   // 14
    47,  0,  0,   // 15
};
unsigned long ICOLOR[256];
unsigned long I2COLOR[256];
unsigned char COLOR[16];
XColor Micolor;
XGCValues Migcv;
int INK, PAPER;

static unsigned char gcInk, gcPaper;   // INK and PAPER last given to Migc

static void allocate(const unsigned char *rgb)
{
    Micolor.red = (unsigned short)(rgb[0] * kComponentScale);
    Micolor.green = (unsigned short)(rgb[1] * kComponentScale);
    Micolor.blue = (unsigned short)(rgb[2] * kComponentScale);
    Micolor.flags = DoRed | DoGreen | DoBlue;
    // A refused colour leaves the pixel of the request before it.
    XAllocColor(Midisplay, Mimapa, &Micolor);
}

void igetcolors()
{
    for (int i = 0; i < 256; i++) {
        allocate(&pal[3 * i]);
        ICOLOR[i] = Micolor.pixel;
        I2COLOR[i] = Midepth == 16 ? Micolor.pixel & 0xFFFF : Micolor.pixel;
    }
}

void paletapal()
{
    igetcolors();
}

void paleta()
{
    memcpy(pal, tleta, sizeof tleta);
    igetcolors();
}

void getcolors()
{
    for (int k = 0; k < 16; k++) {
        allocate(&tleta[3 * k]);
        COLOR[k] = 1;
        for (int j = 0; j < 256; j++) {
            if (ICOLOR[j] == Micolor.pixel) {
                COLOR[k] = j;
                break;
            }
        }
    }
}

int getcolorblock(int n)
{
    signed char k = (signed char)n;
    if (k < 0 || k > 15)
        return 255;
    const unsigned char *want = &tleta[3 * k];
    for (int i = 0; i < 256; i++)
        if (memcmp(&pal[3 * i], want, 3) == 0)
            return i;
    return 255;
}

void setcolor()
{
    if (INK == gcInk && PAPER == gcPaper)
        return;
    Migcv.foreground = ICOLOR[INK & 0xFF];
    Migcv.background = ICOLOR[PAPER & 0xFF];
    XChangeGC(Midisplay, Migc, GCForeground | GCBackground, &Migcv);
    gcPaper = PAPER & 0xFF;
    gcInk = INK & 0xFF;
}

void fade() {}
