// The X connection, the program's window, the off-screen frame buffer and
// the core font of direct-mode text.
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "koraxx.h"

constexpr long kEventMask = 0x1FBFF7F;   // every core event but PointerMotionHint and ResizeRedirect
constexpr unsigned long kAttrMask = CWBackPixel | CWBorderPixel | CWEventMask;
static_assert(kAttrMask == 0x80A, "window attribute mask");
constexpr int kWindowX = 100, kWindowY = 100, kWindowBorder = 10;
constexpr int kMovedX = 16, kMovedY = 16;
constexpr int kMapSettleTicks = 10;

struct CoreFont {
    const char *name;
    int width, height;
};
constexpr CoreFont kCoreFonts[] = {
    // name    FONTXX FONTYY
    {"8x16", 8, 16},
    {"9x15", 9, 15},
    {"6x10", 6, 10},
    {"7x14", 7, 14},
};
constexpr const char *kFallbackFont = "6x*";
constexpr const char *kLastResortFont = "fixed";

char VARI[80];
FILE *pf;

Display *Midisplay;
int Mipantalla;
Window Miventana;
GC Migc;
Visual *Mivisual;
int Midepth;
Colormap Mimapa;
XSetWindowAttributes Miattr;
unsigned long Mimask;

int Wancho, Walto, nbscreen, tamaBuffer;
unsigned char *pixmapBuffer;
unsigned char *pvx;
XImage *offscreenBuffer;
unsigned char *pv, *pv1;
uint16_t *pvs, *pvs1;
uint32_t *pvi, *pvi1;
int SETBUFFER;

Font Mifont;
int FONTXX, FONTYY;

const char *WMINSTANCE;
const char *WMCLASS;
const unsigned long *WMICON;
long WMICONLEN;

static unsigned char cc = 100;   // colour of the last direct clear
static bool screenOpen;

// A missing core font is reported by the server as an asynchronous error,
// which the default handler makes fatal, so ask for it with a query first.
static Font loadCoreFont(const char *name)
{
    XFontStruct *info = XLoadQueryFont(Midisplay, name);
    if (!info)
        return 0;
    Font id = info->fid;
    XFreeFontInfo(nullptr, info, 1);
    return id;
}

// The window's class, machine, process and icon, for the window manager and
// the desktop's task list. Properties only: nothing of the window changes.
static void identify()
{
    if (WMINSTANCE || WMCLASS) {
        XClassHint hint;
        hint.res_name = const_cast<char *>(WMINSTANCE ? WMINSTANCE : "");
        hint.res_class = const_cast<char *>(WMCLASS ? WMCLASS : "");
        XSetClassHint(Midisplay, Miventana, &hint);
    }
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) {
        char *names[] = {host};
        XTextProperty text;
        if (XStringListToTextProperty(names, 1, &text)) {
            XSetWMClientMachine(Midisplay, Miventana, &text);
            XFree(text.value);
        }
    }
    long pid = getpid();
    XChangeProperty(Midisplay, Miventana, XInternAtom(Midisplay, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char *>(&pid), 1);
    if (WMICON && WMICONLEN > 0)
        XChangeProperty(Midisplay, Miventana, XInternAtom(Midisplay, "_NET_WM_ICON", False), XA_CARDINAL,
                        32, PropModeReplace, reinterpret_cast<const unsigned char *>(WMICON),
                        (int)WMICONLEN);
}

static void closeScreen()
{
    if (!screenOpen)
        return;
    XCloseDisplay(Midisplay);
    free(pixmapBuffer);
    screenOpen = false;
}

static void openScreen(int m)
{
    Midisplay = XOpenDisplay(nullptr);
    if (!Midisplay) {
        fputs("Imposible abrir display \n", stderr);
        exit(1);
    }
    Mipantalla = DefaultScreen(Midisplay);
    Miattr.event_mask = kEventMask;
    Miattr.background_pixel = WhitePixel(Midisplay, Mipantalla);
    Miattr.border_pixel = BlackPixel(Midisplay, Mipantalla);
    Mimask |= kAttrMask;

    int width = m == 10 ? 640 : 320;
    int height = m == 10 ? 480 : 200;
    Miventana = XCreateWindow(Midisplay, RootWindow(Midisplay, Mipantalla), kWindowX, kWindowY,
                              width, height, kWindowBorder, CopyFromParent, InputOutput,
                              CopyFromParent, Mimask, &Miattr);
    Wancho = width;
    Walto = height;

    if (XSizeHints *hints = XAllocSizeHints()) {
        hints->min_width = hints->max_width = hints->base_width = Wancho;
        hints->min_height = hints->max_height = hints->base_height = Walto;
        hints->flags = PMinSize | PMaxSize | PBaseSize;
        XSetWMNormalHints(Midisplay, Miventana, hints);
        XFree(hints);
    }
    char name[sizeof VARI + 1];
    memcpy(name, VARI, sizeof VARI);
    name[sizeof VARI] = 0;
    XSetStandardProperties(Midisplay, Miventana, name, name, None, nullptr, 0, nullptr);
    identify();
    XMapWindow(Midisplay, Miventana);
    espera(kMapSettleTicks);
    XFlush(Midisplay);

    Migc = DefaultGC(Midisplay, Mipantalla);
    Mivisual = DefaultVisual(Midisplay, Mipantalla);
    Midepth = DefaultDepth(Midisplay, Mipantalla);
    Mimapa = DefaultColormap(Midisplay, Mipantalla);
    printf("Libreria KORA \ndepth=%d %dx%d\n", Midepth, Wancho, Walto);
    XMoveWindow(Midisplay, Miventana, kMovedX, kMovedY);

    nbscreen = Midepth == 8 ? 1 : (Midepth == 15 || Midepth == 16) ? 2 : 4;
    tamaBuffer = nbscreen * Wancho * Walto;
    pixmapBuffer = static_cast<unsigned char *>(calloc(tamaBuffer, 1));
    if (!pixmapBuffer) {
        fputs("Memoria insuficiente\n", stderr);
        exit(1);
    }
    offscreenBuffer = XCreateImage(Midisplay, Mivisual, Midepth, ZPixmap, 0,
                                   reinterpret_cast<char *>(pixmapBuffer), Wancho, Walto,
                                   Midepth == 8 ? 8 : 32, 0);
    pvx = pixmapBuffer;
    screenOpen = true;
    setfont("-");
}

void mode(int m)
{
    if (m == 2 || m == 3)
        closeScreen();
    else
        openScreen(m);
}

void redraw()
{
    XPutImage(Midisplay, Miventana, Migc, offscreenBuffer, 0, 0, 0, 0, Wancho, Walto);
}

void redrawz(int dx, int dy, int sx, int sy, int w, int h)
{
    // Cut the part left of or above the frame and move the destination by
    // the same amount; Xlib cuts the source but leaves the destination.
    if (sx < 0) {
        w += sx;
        dx -= sx;
        sx = 0;
    }
    if (sy < 0) {
        h += sy;
        dy -= sy;
        sy = 0;
    }
    if (w <= 0 || h <= 0)
        return;
    XPutImage(Midisplay, Miventana, Migc, offscreenBuffer, sx, sy, dx, dy, w, h);
}

void clear(int colour)
{
    unsigned char c = colour & 0xFF;
    if (SETBUFFER != 1) {
        if (c != cc)
            XSetWindowBackground(Midisplay, Miventana, ICOLOR[c]);
        XClearWindow(Midisplay, Miventana);
        cc = c;
        return;
    }
    // Word-sized stores: two pixels per store at 1 and 2 bytes a pixel.
    // Colours go through the pixel table at every depth: at depth 8 the
    // colormap cell numbered c need not hold palette entry c.
    if (nbscreen == 1) {
        uint16_t word = (I2COLOR[c] & 0xFF) * 257;
        uint16_t *p = reinterpret_cast<uint16_t *>(pvx);
        for (int n = tamaBuffer / 2; n > 0; n--)
            *p++ = word;
    } else {
        uint32_t word = nbscreen == 2 ? (uint32_t)(I2COLOR[c] & 0xFFFF) * 0x10001u
                                      : (uint32_t)I2COLOR[c];
        uint32_t *p = reinterpret_cast<uint32_t *>(pvx);
        for (int n = tamaBuffer / 4; n > 0; n--)
            *p++ = word;
    }
}

void setfont(const char *name)
{
    for (const CoreFont &f : kCoreFonts) {
        if (strcmp(name, f.name) != 0)
            continue;
        Mifont = loadCoreFont(name);
        if (Mifont != 0) {
            XSetFont(Midisplay, Migc, Mifont);
            FONTXX = f.width;
            FONTYY = f.height;
            FONTX = 1;
            FONTY = 2;
            return;
        }
        break;
    }
    Mifont = loadCoreFont(kFallbackFont);
    if (Mifont == 0)
        Mifont = loadCoreFont(kLastResortFont);
    if (Mifont != 0)
        XSetFont(Midisplay, Migc, Mifont);
    FONTXX = 6;
    FONTYY = 8;
    FONTX = 1;
    FONTY = 1;
}
