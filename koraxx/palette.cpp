// The 256-entry palette, its mapping to X pixel values, the default colours
// and the graphics context's colours.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>   // XESetCloseDisplay, the hook of XCloseDisplay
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

// What the server answered for a colour asked in the default colormap: the
// pixel, and the components that pixel really shows.
struct Answer {
    unsigned long pixel;
    unsigned short red, green, blue;
};
// The answers of one connection's default colormap, by the intensities
// asked. The library never frees a colour it was given, so each cell stays
// allocated and the server would answer the same again for as long as the
// connection lasts; closing it forgets them. Refusals are not kept: cells
// may have come free since.
static std::unordered_map<uint64_t, Answer> answers;
static Display *answersDisplay;   // the connection they came on, or null
static Colormap answersMap;       // its default colormap

static unsigned short intensity(unsigned char component)
{
    return (unsigned short)(component * kComponentScale);
}

static uint64_t colourKey(unsigned short r, unsigned short g, unsigned short b)
{
    return (uint64_t)r << 32 | (uint64_t)g << 16 | b;
}

// XCloseDisplay's hook: whatever server the next connection reaches, its
// answers are its own.
static int forgetAnswers(Display *d, XExtCodes *)
{
    if (d == answersDisplay) {
        answers.clear();
        answersDisplay = nullptr;
    }
    return 0;
}

// True when the answers may be remembered: the colours go to the default
// colormap of an open connection. A colormap of the program's own could be
// freed or changed behind the remembered answers, so it is asked every time.
static bool remembering()
{
    if (!Midisplay || Mimapa != DefaultColormap(Midisplay, DefaultScreen(Midisplay)))
        return false;
    if (answersDisplay != Midisplay || answersMap != Mimapa) {
        answers.clear();
        if (answersDisplay != Midisplay)
            if (XExtCodes *codes = XAddExtension(Midisplay))
                XESetCloseDisplay(Midisplay, codes->extension, forgetAnswers);
        answersDisplay = Midisplay;
        answersMap = Mimapa;
    }
    return true;
}

// Allocates n colours (3 bytes each) in order and puts the pixel of each in
// pixels[]. A colour whose answer is remembered is not asked again, and a
// colour asked twice in one call goes out once; every other request is
// sent before the first reply is read, so the whole set costs at most one
// wait on the server instead of n. Micolor goes through the same states as
// with one XAllocColor per colour: the request's components, then the
// server's answer; a refused colour leaves the pixel of the request before
// it.
static void allocateAll(const unsigned char *rgb, int n, unsigned long *pixels)
{
    xcb_connection_t *c = XGetXCBConnection(Midisplay);
    bool remember = remembering();
    xcb_alloc_color_cookie_t cookies[256];
    int sentBy[256];   // the entry whose request carries this one's colour, or -1 when answered before
    std::unordered_map<uint64_t, int> sent;
    for (int i = 0; i < n; i++) {
        unsigned short r = intensity(rgb[3 * i]), g = intensity(rgb[3 * i + 1]), b = intensity(rgb[3 * i + 2]);
        uint64_t key = colourKey(r, g, b);
        if (remember && answers.count(key)) {
            sentBy[i] = -1;
            continue;
        }
        if (remember) {
            auto earlier = sent.find(key);
            if (earlier != sent.end()) {
                sentBy[i] = earlier->second;
                continue;
            }
            sent[key] = i;
        }
        sentBy[i] = i;
        cookies[i] = xcb_alloc_color(c, (xcb_colormap_t)Mimapa, r, g, b);
    }
    for (int i = 0; i < n; i++) {
        Micolor.red = intensity(rgb[3 * i]);
        Micolor.green = intensity(rgb[3 * i + 1]);
        Micolor.blue = intensity(rgb[3 * i + 2]);
        Micolor.flags = DoRed | DoGreen | DoBlue;
        uint64_t key = colourKey(Micolor.red, Micolor.green, Micolor.blue);
        if (sentBy[i] == i) {
            xcb_generic_error_t *refused = nullptr;
            if (xcb_alloc_color_reply_t *r = xcb_alloc_color_reply(c, cookies[i], &refused)) {
                if (remember)
                    answers[key] = {r->pixel, r->red, r->green, r->blue};
                Micolor.pixel = r->pixel;
                Micolor.red = r->red;
                Micolor.green = r->green;
                Micolor.blue = r->blue;
                free(r);
            }
            free(refused);
        } else {
            // Answered before, or earlier in this call; a colour refused
            // earlier in this call is refused here too.
            auto known = answers.find(key);
            if (known != answers.end()) {
                Micolor.pixel = known->second.pixel;
                Micolor.red = known->second.red;
                Micolor.green = known->second.green;
                Micolor.blue = known->second.blue;
            }
        }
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
