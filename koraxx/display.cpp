// The X connection, the program's window, the off-screen frame buffer and
// the core font of direct-mode text.
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <xcb/xcb.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>

#include "events.h"
#include "frame.h"
#include "koraxx.h"
#include "scale.h"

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
// Set only by tests, to run the XPutImage path on a server that offers MIT-SHM.
constexpr const char *kRefuseSharedEnv = "KORA_NOSHM";
// A rectangle of at most this many bytes goes out as one XPutImage request.
constexpr long kOneRequestBytes = 65536;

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
Atom Miprotocols;
Atom Midelete;
bool windowOpen;

static unsigned char cc = 100;   // colour of the last direct clear
static bool frameShared;             // the frame lies in a segment the server reads in place
static XShmSegmentInfo frameSegment;
static bool attachRefused;
// The round trip sent behind a whole frame from the shared segment, whose
// reply says the server has read it, while frameInFlight.
bool frameInFlight;
static xcb_get_input_focus_cookie_t frameRead;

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

static int noteAttachError(Display *, XErrorEvent *)
{
    attachRefused = true;
    return 0;
}

// MIT-SHM needs the server on this machine; only a Unix-domain connection
// is taken for one.
static bool localConnection()
{
    sockaddr_storage address;
    socklen_t length = sizeof address;
    return getsockname(ConnectionNumber(Midisplay), reinterpret_cast<sockaddr *>(&address), &length) == 0 &&
           address.ss_family == AF_UNIX;
}

// The image's record only: the pixels it wraps are released by their owner.
static void dropImage(XImage *image)
{
    image->data = nullptr;
    image->obdata = nullptr;
    XDestroyImage(image);
}

// The frame in a shared segment that the server reads in place, so that a
// whole frame reaches the window in one request. False, with nothing left
// behind and nothing printed, when the extension is missing, the connection
// is not local or the segment cannot be made or attached.
static bool shareFrame()
{
    if (getenv(kRefuseSharedEnv) || !localConnection() || !XShmQueryExtension(Midisplay))
        return false;
    XImage *image = XShmCreateImage(Midisplay, Mivisual, Midepth, ZPixmap, nullptr, &frameSegment, Wancho, Walto);
    if (!image)
        return false;
    if (image->bytes_per_line != Wancho * nbscreen || image->height != Walto) {
        dropImage(image);
        return false;
    }
    frameSegment.shmid = shmget(IPC_PRIVATE, tamaBuffer, IPC_CREAT | 0600);
    if (frameSegment.shmid < 0) {
        dropImage(image);
        return false;
    }
    void *at = shmat(frameSegment.shmid, nullptr, 0);
    if (at == (void *)-1) {
        shmctl(frameSegment.shmid, IPC_RMID, nullptr);
        dropImage(image);
        return false;
    }
    frameSegment.shmaddr = image->data = static_cast<char *>(at);
    frameSegment.readOnly = True;
    // A refused attach comes back as an X error, which the default handler
    // makes fatal: catch it for this one request.
    XSync(Midisplay, False);
    attachRefused = false;
    XErrorHandler previous = XSetErrorHandler(noteAttachError);
    bool sent = XShmAttach(Midisplay, &frameSegment);
    XSync(Midisplay, False);
    XSetErrorHandler(previous);
    // Marked for removal now, it goes away with the last detach, however
    // the program ends.
    shmctl(frameSegment.shmid, IPC_RMID, nullptr);
    if (!sent || attachRefused) {
        shmdt(at);
        dropImage(image);
        return false;
    }
    pixmapBuffer = static_cast<unsigned char *>(at);
    offscreenBuffer = image;
    return true;
}

static void createFrame()
{
    frameShared = shareFrame();
    if (frameShared)
        return;
    pixmapBuffer = static_cast<unsigned char *>(calloc(tamaBuffer, 1));
    if (!pixmapBuffer) {
        fputs("Memoria insuficiente\n", stderr);
        exit(1);
    }
    offscreenBuffer = XCreateImage(Midisplay, Mivisual, Midepth, ZPixmap, 0,
                                   reinterpret_cast<char *>(pixmapBuffer), Wancho, Walto,
                                   Midepth == 8 ? 8 : 32, 0);
}

// After the connection is closed: the server has let go of a shared frame.
static void releaseFrame()
{
    if (frameShared)
        shmdt(pixmapBuffer);
    else
        free(pixmapBuffer);
    if (offscreenBuffer)
        dropImage(offscreenBuffer);
    offscreenBuffer = nullptr;
    pixmapBuffer = pvx = nullptr;
    frameShared = false;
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
    // Keyboard input, and a window shown rather than iconic when mapped: a
    // manager that finds no hints need not give the window the focus.
    if (XWMHints *hints = XAllocWMHints()) {
        hints->flags = InputHint | StateHint;
        hints->input = True;
        hints->initial_state = NormalState;
        XSetWMHints(Midisplay, Miventana, hints);
        XFree(hints);
    }
    // Every atom in one round trip: over a slow link each costs a wait.
    char *atomNames[] = {const_cast<char *>("_NET_WM_PID"), const_cast<char *>("_NET_WM_ICON"),
                         const_cast<char *>("WM_PROTOCOLS"), const_cast<char *>("WM_DELETE_WINDOW")};
    Atom atoms[4];
    if (!XInternAtoms(Midisplay, atomNames, 4, False, atoms))
        return;
    // The close button then asks the program to end instead of killing its
    // connection.
    Miprotocols = atoms[2];
    Midelete = atoms[3];
    XChangeProperty(Midisplay, Miventana, Miprotocols, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&Midelete), 1);
    long pid = getpid();
    XChangeProperty(Midisplay, Miventana, atoms[0], XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&pid), 1);
    if (WMICON && WMICONLEN > 0)
        XChangeProperty(Midisplay, Miventana, atoms[1], XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(WMICON), (int)WMICONLEN);
}

static void closeScreen()
{
    if (!windowOpen)
        return;
    frameInFlight = false;   // its reply goes with the connection
    closeInputMethod();
    closeView();
    XCloseDisplay(Midisplay);
    releaseFrame();
    windowOpen = false;
}

bool frameIsShared()
{
    return frameShared;
}

void awaitFrameRead()
{
    frameInFlight = false;
    free(xcb_get_input_focus_reply(XGetXCBConnection(Midisplay), frameRead, nullptr));
}

// Sends a rectangle of the frame, already cut to it, to a drawable. From a
// shared frame the server reads the pixels when it carries the request out,
// so a round trip goes behind it, and the next frame-buffer write waits for
// its reply (settleFrame): the program draws on meanwhile, and a write
// cannot reach the window early. A rectangle that fits one request is
// copied into it instead, which needs no wait.
void putFrame(Drawable to, int dx, int dy, int sx, int sy, int w, int h)
{
    if (frameShared && (long)w * h * nbscreen > kOneRequestBytes) {
        xcb_connection_t *c = XGetXCBConnection(Midisplay);
        // A reply to this round trip answers for any frame sent before it.
        if (frameInFlight)
            xcb_discard_reply(c, frameRead.sequence);
        XShmPutImage(Midisplay, to, Migc, offscreenBuffer, sx, sy, dx, dy, w, h, False);
        XFlush(Midisplay);
        frameRead = xcb_get_input_focus(c);
        frameInFlight = true;
        xcb_flush(c);
        return;
    }
    XPutImage(Midisplay, to, Migc, offscreenBuffer, sx, sy, dx, dy, w, h);
}

// A window of the frame's size takes the rectangle as it is; any other,
// scaled and placed.
static void present(int dx, int dy, int sx, int sy, int w, int h)
{
    if (viewPlain)
        putFrame(Miventana, dx, dy, sx, sy, w, h);
    else
        presentView(dx, dy, sx, sy, w, h);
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

    // The frame keeps its size; a desktop that asks for a scale gets a
    // window that many times as large, and the frame shown at that scale.
    int width = m == 10 ? 640 : 320;
    int height = m == 10 ? 480 : 200;
    int scale = desktopScale();
    Miventana = XCreateWindow(Midisplay, RootWindow(Midisplay, Mipantalla), kWindowX, kWindowY,
                              width * scale, height * scale, kWindowBorder, CopyFromParent, InputOutput,
                              CopyFromParent, Mimask, &Miattr);
    Wancho = width;
    Walto = height;

    if (XSizeHints *hints = XAllocSizeHints()) {
        hints->min_width = hints->max_width = hints->base_width = width * scale;
        hints->min_height = hints->max_height = hints->base_height = height * scale;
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
    createFrame();
    pvx = pixmapBuffer;
    openView(width * scale, height * scale);
    windowOpen = true;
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
    forgetDirectText();
    present(0, 0, 0, 0, Wancho, Walto);
}

void repaint()
{
    if (viewPlain) {
        present(0, 0, 0, 0, Wancho, Walto);
        replayDirectText();
        return;
    }
    holdView();
    present(0, 0, 0, 0, Wancho, Walto);
    replayDirectText();
    releaseView();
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
    // The shared path must cut the right and bottom too: the server refuses
    // a source outside the image.
    if (w > Wancho - sx)
        w = Wancho - sx;
    if (h > Walto - sy)
        h = Walto - sy;
    if (w <= 0 || h <= 0)
        return;
    present(dx, dy, sx, sy, w, h);
}

void showz(int dx, int dy, int sx, int sy, int w, int h)
{
    if (!windowOpen)
        return;
    redrawz(dx, dy, sx, sy, w, h);
    XFlush(Midisplay);
}

int windowshown()
{
    return windowOpen ? 1 : 0;
}

void clear(int colour)
{
    unsigned char c = colour & 0xFF;
    if (SETBUFFER != 1) {
        if (c != cc)
            XSetWindowBackground(Midisplay, Miventana, ICOLOR[c]);
        // Around a scaled frame the window stays black.
        if (viewPlain)
            XClearWindow(Midisplay, Miventana);
        else
            directFill(ICOLOR[c]);
        forgetDirectText();
        cc = c;
        return;
    }
    // Colours go through the pixel table at every depth: at depth 8 the
    // colormap cell numbered c need not hold palette entry c.
    writeFrame([&](auto f) { f.fill(0, f.pixels, f.colour(c)); });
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
