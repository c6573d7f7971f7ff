// Window read-back and screenshots.
#include "screen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <X11/Xutil.h>

#include "capture.h"
#include "koraxx.h"

// Opens the library's screen once per process, then reads windows back over a second X connection,
// testConnection, which testDisplay opens on first use and closeTestDisplay drops. The server does
// not order requests from different connections, so window reads first call settleLibrary, which
// waits until the library's own requests are carried out. Saved pictures go from XImage through
// toRgb to 8-bit bytes, then through a PPM file to convert. saveFramePng reads offscreenBuffer
// from the program's memory and needs no such wait.
void openScreenOnce(std::string *printed)
{
    static bool open = false;
    static std::string line;
    if (!open) {
        strcpy(VARI, "Deziv1");
        CaptureFd out(1);
        mode(10);
        line = out.finish();
        open = true;
    }
    if (printed)
        *printed = line;
}

// Depth first: w itself, then each child's whole subtree in turn, stopping at the first match. A
// window without a name, or with another one, still has its children searched.
Window findWindowNamed(Display *d, Window w, const char *name)
{
    char *n = nullptr;
    if (XFetchName(d, w, &n) && n) {
        bool match = strcmp(n, name) == 0;
        XFree(n);
        if (match)
            return w;
    }
    Window root, parent, *kids = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &count))
        return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; i++)
        found = findWindowNamed(d, kids[i], name);
    if (kids)
        XFree(kids);
    return found;
}

static Display *testConnection;

Display *testDisplay()
{
    if (!testConnection)
        testConnection = XOpenDisplay(nullptr);
    return testConnection;
}

void closeTestDisplay()
{
    if (testConnection)
        XCloseDisplay(testConnection);
    // Cleared so that the next testDisplay() connects anew instead of handing out a closed
    // connection.
    testConnection = nullptr;
}

unsigned long serverPixel(const unsigned char *rgb)
{
    Display *d = testDisplay();
    XColor c{};
    // Xlib takes 16-bit components, so 6-bit ones are multiplied by 1024: 32 becomes 32768 and 63
    // becomes 64512.
    c.red = rgb[0] * 1024;
    c.green = rgb[1] * 1024;
    c.blue = rgb[2] * 1024;
    c.flags = DoRed | DoGreen | DoBlue;
    XAllocColor(d, DefaultColormap(d, DefaultScreen(d)), &c);
    return c.pixel;
}

static void settleLibrary()
{
    if (Midisplay)
        XSync(Midisplay, False);
}

Grab::Grab(Window w, int gx, int gy, int width, int height) : x(gx), y(gy)
{
    settleLibrary();
    // The image stays null when XGetImage fails, which the destructor allows for; at() needs a
    // non-null one.
    image = XGetImage(testDisplay(), w, gx, gy, width, height, AllPlanes, ZPixmap);
}

Grab::~Grab()
{
    if (image)
        XDestroyImage(image);
}

static std::string writePng(const std::vector<unsigned char> &rgb, int width, int height,
                            const std::string &path)
{
    std::string ppm = path + ".ppm";
    FILE *f = fopen(ppm.c_str(), "wb");
    if (!f)
        return "";
    fprintf(f, "P6\n%d %d\n255\n", width, height);
    fwrite(rgb.data(), 1, rgb.size(), f);
    fclose(f);
    std::string cmd = "convert '" + ppm + "' '" + path + "' 2>/dev/null";
    if (system(cmd.c_str()) == 0) {
        remove(ppm.c_str());
        return path;
    }
    // Without a successful convert the PPM is kept, and its path, not the requested one, goes back
    // to the caller.
    return ppm;
}

static std::vector<unsigned char> toRgb(Display *d, XImage *img, int width, int height)
{
    Colormap cmap = DefaultColormap(d, DefaultScreen(d));
    std::vector<XColor> cells(width * height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            cells[y * width + x].pixel = XGetPixel(img, x, y);
    std::vector<unsigned char> rgb;
    rgb.reserve(cells.size() * 3);
    Visual *v = DefaultVisual(d, DefaultScreen(d));
    if (v->c_class == TrueColor) {
        auto channel = [](unsigned long p, unsigned long mask) {
            int shift = 0;
            // Moves the mask down to bit 0, counting the shift. Mask 0xF800 gives shift 11 and
            // mask 31, so a component of 16 becomes 16 * 255 / 31 = 131.
            while (!(mask & 1)) { mask >>= 1; shift++; }
            return (unsigned char)(((p >> shift) & mask) * 255 / mask);
        };
        for (XColor &c : cells) {
            rgb.push_back(channel(c.pixel, v->red_mask));
            rgb.push_back(channel(c.pixel, v->green_mask));
            rgb.push_back(channel(c.pixel, v->blue_mask));
        }
    } else {
        // Other visuals hold colormap indexes in their pixels; the server fills in each cell's
        // 16-bit colour, of which the high byte is kept.
        XQueryColors(d, cmap, cells.data(), (int)cells.size());
        for (XColor &c : cells) {
            rgb.push_back(c.red >> 8);
            rgb.push_back(c.green >> 8);
            rgb.push_back(c.blue >> 8);
        }
    }
    return rgb;
}

std::string saveWindowPng(Window w, const std::string &path)
{
    settleLibrary();
    XWindowAttributes a;
    XGetWindowAttributes(testDisplay(), w, &a);
    XImage *img = XGetImage(testDisplay(), w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img)
        return "";
    std::vector<unsigned char> rgb = toRgb(testDisplay(), img, a.width, a.height);
    XDestroyImage(img);
    return writePng(rgb, a.width, a.height, path);
}

std::string saveFramePng(const std::string &path)
{
    std::vector<unsigned char> rgb = toRgb(testDisplay(), offscreenBuffer, Wancho, Walto);
    return writePng(rgb, Wancho, Walto, path);
}
