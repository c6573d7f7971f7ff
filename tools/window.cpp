// The demo player's side of X: finding the game's window, reading it back, screenshots, XTEST keys.
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "demo.h"

// Xlib calls on one shared connection, dpy, do all the work here, so openDisplay has to succeed
// before anything else runs. X errors reach a handler that just raises xFailed; the window queries
// clear that flag first and check it after their requests. Looking at the game turns one image
// into pixel hashes, while a screenshot becomes a PPM file handed to a child process. Those
// children wait in a shared list until a later screenshot or finishShots collects them. Keys go
// through XTEST to whichever window has the focus, so focusGame comes before typing.
extern char **environ;

constexpr const char *kWindowName = "Deziv1";
constexpr int kCell = 32;
// Lane 5 starts at 242 + 5 * 32 = 402 and ends just before 434, where the right border band
// begins.
constexpr int kWellX = 242;     // left edge of lane 3; row 2 is at the top edge
// The three preview cells end at 192 + 3 * 32 = 288, well inside the 448 rows that look reads.
constexpr int kPreviewX = 530, kPreviewY = 192;
// One read covers the border's left edge to the preview's right edge.
constexpr int kLookX = 233, kLookW = kPreviewX + kCell - kLookX, kLookH = kWellRows * kCell;

// A rectangle in window coordinates. It must lie inside the area look reads, because XGetPixel
// does not check its bounds.
struct Band {
    int x, y, w, h;
};
// Beside the well, where nothing but the game-over strip draws during a game.
constexpr Band kFrameBands[] = {
    // x    y   w   h
    {233, 180, 9, 34},    // the left border
    {434, 180, 24, 34},   // the right border and the black beside it
};
// The root counts as depth 0; a window at depth 4 still has its name compared, but its children
// are not visited.
constexpr int kSearchDepth = 4;   // the game's window under a window manager's frames

Display *dpy;

static bool xFailed;

// A convert process not yet waited for, with the PPM to delete once it succeeds.
struct Conversion {
    pid_t pid;
    std::string ppm;
};
static std::vector<Conversion> conversions;
static int written;

// Xlib's default handler would end the program when a window vanishes between two requests. The
// flag stays up until a caller lowers it, so it must be cleared before the requests it is to
// judge.
static int onXError(Display *, XErrorEvent *)
{
    xFailed = true;
    return 0;
}

bool openDisplay()
{
    dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        fprintf(stderr, "deziv1-demo: cannot open the display '%s'\n", XDisplayName(nullptr));
        return false;
    }
    XSetErrorHandler(onXError);
    int event, error, major, minor;
    if (!XTestQueryExtension(dpy, &event, &error, &major, &minor)) {
        fprintf(stderr, "deziv1-demo: the display has no XTEST extension\n");
        return false;
    }
    return true;
}

// Depth first, testing a window's own name before its children. A window that has gone simply
// yields no name and no match.
static Window search(Window w, int depth)
{
    char *name = nullptr;
    if (XFetchName(dpy, w, &name) && name) {
        bool hit = strcmp(name, kWindowName) == 0;
        XFree(name);
        if (hit)
            return w;
    }
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (depth >= kSearchDepth || !XQueryTree(dpy, w, &root, &parent, &kids, &n))
        return 0;
    Window found = 0;
    // Children come bottom first in stacking order.
    for (unsigned i = n; i > 0 && !found; i--)
        found = search(kids[i - 1], depth + 1);
    if (kids)
        XFree(kids);
    return found;
}

Window findGameWindow()
{
    xFailed = false;
    Window w = search(DefaultRootWindow(dpy), 0);
    XSync(dpy, False);
    // One error anywhere in the walk discards the result, even when a match was found.
    return xFailed ? 0 : w;
}

bool windowViewable(Window w)
{
    XWindowAttributes a;
    xFailed = false;
    // IsViewable also requires the ancestors to be mapped, so a window inside a hidden frame does
    // not count.
    bool ok = XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable;
    XSync(dpy, False);
    return ok && !xFailed;
}

bool windowGone(Window w)
{
    XWindowAttributes a;
    xFailed = false;
    Status ok = XGetWindowAttributes(dpy, w, &a);
    XSync(dpy, False);
    return !ok || xFailed;
}

// Each step mixes in a whole pixel and then multiplies, so the order of pixels matters.
// Coordinates are the window's: lane 0 at x 242 is image column 242 - 233 = 9, while y needs no
// shift because the image starts at the top.
static uint64_t fingerprint(XImage *img, int x, int y, int w, int h)
{
    uint64_t f = 1469598103934665603ULL;
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) {
            f ^= XGetPixel(img, x - kLookX + i, y + j);
            f *= 1099511628211ULL;
        }
    return f;
}

bool look(Window w, View &v)
{
    xFailed = false;
    // A single request makes the well, preview and frame belong to the same moment. On failure v
    // is left untouched.
    XImage *img = XGetImage(dpy, w, kLookX, 0, kLookW, kLookH, AllPlanes, ZPixmap);
    if (!img)
        return false;
    for (int lane = 0; lane < kWellLanes; lane++)
        for (int row = 0; row < kWellRows; row++)
            v.cell[lane][row] = fingerprint(img, kWellX + kCell * lane, kCell * row, kCell, kCell);
    for (int k = 0; k < kPieceTiles; k++)
        v.next[k] = fingerprint(img, kPreviewX, kPreviewY + kCell * k, kCell, kCell);
    v.frame = 0;
    for (const Band &b : kFrameBands)
        v.frame = v.frame * 31 + fingerprint(img, b.x, b.y, b.w, b.h);
    XDestroyImage(img);
    return true;
}

// ---- screenshots --------------------------------------------------------------

static int lowBit(unsigned long mask)
{
    // A mask of 0xFF00 gives 8; a zero mask gives 0 instead of looping forever.
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        shift++;
    }
    return shift;
}

// Scales a channel of any width to 0..255. With mask 0xF800 the shift is 11 and top is 31, so a
// value of 16 becomes 16 * 255 / 31 = 131.
static unsigned char channel(unsigned long pixel, unsigned long mask)
{
    int shift = lowBit(mask);
    unsigned long top = mask >> shift;
    return top ? (unsigned char)(((pixel & mask) >> shift) * 255 / top) : 0;
}

// The window's pixels as 8-bit RGB: straight from the masks of a true-colour
// visual, else through the colormap (depth 8).
static std::vector<unsigned char> toRgb(XImage *img, const XWindowAttributes &a)
{
    int w = img->width, h = img->height;
    std::vector<unsigned char> rgb((size_t)w * h * 3);
    Visual *vis = a.visual;
    bool direct = vis->c_class == TrueColor || vis->c_class == DirectColor;
    // Maps a pixel value to its index in cells, so each distinct colour is asked for once, in one
    // request.
    std::unordered_map<unsigned long, size_t> seen;
    std::vector<XColor> cells;
    std::vector<unsigned long> pixels((size_t)w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            pixels[(size_t)y * w + x] = XGetPixel(img, x, y);
    if (!direct) {
        for (unsigned long p : pixels)
            if (seen.emplace(p, cells.size()).second) {
                XColor c{};
                c.pixel = p;
                cells.push_back(c);
            }
        Colormap map = a.colormap ? a.colormap : DefaultColormap(dpy, DefaultScreen(dpy));
        XQueryColors(dpy, map, cells.data(), (int)cells.size());
    }
    for (size_t i = 0; i < pixels.size(); i++) {
        unsigned char *out = &rgb[i * 3];
        if (direct) {
            out[0] = channel(pixels[i], vis->red_mask);
            out[1] = channel(pixels[i], vis->green_mask);
            out[2] = channel(pixels[i], vis->blue_mask);
        } else {
            const XColor &c = cells[seen[pixels[i]]];
            // XColor channels have 16 bits; the high byte is kept.
            out[0] = c.red >> 8;
            out[1] = c.green >> 8;
            out[2] = c.blue >> 8;
        }
    }
    return rgb;
}

static bool uniform(XImage *img)
{
    unsigned long first = XGetPixel(img, 0, 0);
    for (int y = 0; y < img->height; y++)
        for (int x = 0; x < img->width; x++)
            if (XGetPixel(img, x, y) != first)
                return false;
    return true;
}

static void reap(bool block)
{
    for (size_t i = 0; i < conversions.size();) {
        int status;
        // With WNOHANG, 0 means the child is still running, so its entry stays for a later call.
        pid_t r = waitpid(conversions[i].pid, &status, block ? 0 : WNOHANG);
        if (r == 0) {
            i++;
            continue;
        }
        if (r == conversions[i].pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            unlink(conversions[i].ppm.c_str());
            written++;
        } else {
            fprintf(stderr, "deziv1-demo: convert failed, %s kept\n", conversions[i].ppm.c_str());
        }
        // Erasing moves the next entry to index i, so i must not advance.
        conversions.erase(conversions.begin() + (long)i);
    }
}

bool saveShot(Window w, const std::string &png)
{
    reap(false);
    XWindowAttributes a;
    xFailed = false;
    if (!XGetWindowAttributes(dpy, w, &a) || xFailed)
        return false;
    XImage *img = XGetImage(dpy, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img)
        return false;
    if (uniform(img)) {
        XDestroyImage(img);   // the game has not drawn its first frame yet
        return false;
    }
    std::vector<unsigned char> rgb = toRgb(img, a);
    int width = img->width, height = img->height;
    XDestroyImage(img);

    std::string ppm = png + ".ppm";
    FILE *f = fopen(ppm.c_str(), "wb");
    if (!f) {
        perror(ppm.c_str());
        return false;
    }
    fprintf(f, "P6\n%d %d\n255\n", width, height);
    bool ok = fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
    // fclose comes first in the expression so that the file is closed even after a short write;
    // buffered data may also fail only here.
    ok = fclose(f) == 0 && ok;
    if (!ok) {
        perror(ppm.c_str());
        return false;
    }
    // convert takes a while; the game goes on meanwhile, so does the player.
    const char *argv[] = {"convert", ppm.c_str(), png.c_str(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "convert", nullptr, nullptr, (char *const *)argv, environ) != 0) {
        fprintf(stderr, "deziv1-demo: no convert, %s kept as PPM\n", ppm.c_str());
        // Still a success, since the PPM holds the picture, but finishShots will not count it.
        return true;
    }
    conversions.push_back({pid, ppm});
    return true;
}

int finishShots()
{
    reap(true);
    return written;
}

// ---- keys ---------------------------------------------------------------------

// A keycode that gives the keysym; a keyboard without it gets it on an unused keycode.
static KeyCode codeFor(KeySym sym)
{
    KeyCode code = XKeysymToKeycode(dpy, sym);
    if (code)
        return code;
    int lo, hi, per;
    XDisplayKeycodes(dpy, &lo, &hi);
    KeySym *map = XGetKeyboardMapping(dpy, (KeyCode)lo, hi - lo + 1, &per);
    if (!map)
        return 0;
    // Searches from the highest keycode down. The map holds per entries for each keycode, starting
    // at lo, and a key is free only if all of its entries are NoSymbol.
    for (int k = hi; k >= lo && !code; k--) {
        bool unused = true;
        for (int j = 0; j < per; j++)
            unused = unused && map[(k - lo) * per + j] == NoSymbol;
        if (unused) {
            // The same keysym with and without Shift.
            KeySym syms[2] = {sym, sym};
            XChangeKeyboardMapping(dpy, k, 2, syms, 1);
            // The server must have the new mapping before the fake key press arrives.
            XSync(dpy, False);
            code = (KeyCode)k;
        }
    }
    XFree(map);
    return code;
}

void focusGame(Window w)
{
    XSetInputFocus(dpy, w, RevertToPointerRoot, CurrentTime);
    XSync(dpy, False);
}

void tap(KeySym sym)
{
    KeyCode code = codeFor(sym);
    // A keysym with no keycode is dropped silently.
    if (!code)
        return;
    XTestFakeKeyEvent(dpy, code, True, 0);
    XTestFakeKeyEvent(dpy, code, False, 0);
    XFlush(dpy);
}

void typeLine(const char *text)
{
    for (const char *p = text; *p; p++)
        tap((KeySym)(unsigned char)*p);
    tap(XK_Return);
}
