// The 256-entry palette, its mapping to X pixel values, the default colours
// and the graphics context's colours.
#include <cstdlib>
#include <cstring>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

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

static unsigned short intensity(unsigned char component)
{
    return (unsigned short)(component * kComponentScale);
}

// Allocates n colours (3 bytes each) in order and puts the pixel of each in
// pixels[]. Every request is sent before the first reply is read, so the
// whole set costs one wait on the server instead of n. Micolor goes through
// the same states as with one XAllocColor per colour: the request's
// components, then the server's answer; a refused colour leaves the pixel
// of the request before it.
static void allocateAll(const unsigned char *rgb, int n, unsigned long *pixels)
{
    xcb_connection_t *c = XGetXCBConnection(Midisplay);
    xcb_alloc_color_cookie_t cookies[256];
    for (int i = 0; i < n; i++)
        cookies[i] = xcb_alloc_color(c, (xcb_colormap_t)Mimapa, intensity(rgb[3 * i]),
                                     intensity(rgb[3 * i + 1]), intensity(rgb[3 * i + 2]));
    for (int i = 0; i < n; i++) {
        Micolor.red = intensity(rgb[3 * i]);
        Micolor.green = intensity(rgb[3 * i + 1]);
        Micolor.blue = intensity(rgb[3 * i + 2]);
        Micolor.flags = DoRed | DoGreen | DoBlue;
        xcb_generic_error_t *refused = nullptr;
        if (xcb_alloc_color_reply_t *r = xcb_alloc_color_reply(c, cookies[i], &refused)) {
            Micolor.pixel = r->pixel;
            Micolor.red = r->red;
            Micolor.green = r->green;
            Micolor.blue = r->blue;
            free(r);
        }
        free(refused);
        pixels[i] = Micolor.pixel;
    }
}

void igetcolors()
{
    allocateAll(pal, 256, ICOLOR);
    for (int i = 0; i < 256; i++)
        I2COLOR[i] = ICOLOR[i];   // each frame-buffer writer narrows it to its pixel width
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
    unsigned long pixels[16];
    allocateAll(tleta, 16, pixels);
    for (int k = 0; k < 16; k++) {
        COLOR[k] = 1;
        for (int j = 0; j < 256; j++) {
            if (ICOLOR[j] == pixels[k]) {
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
