// What the window should show, drawn by the test on a pixmap of its own
// connection, and the comparison of that picture with the window.
#pragma once

#include <string>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

// The X pixel of colour c as the frame buffer holds it (pvx).
unsigned long bufferedPixel(int c);
// The X pixel of colour c as direct drawing gives it to the GC.
unsigned long directPixel(int c);

// A window-sized picture; colours are palette indices, drawn as buffered
// pixels, except the core-font text, drawn as direct pixels.
struct Expected {
    Display *d;
    Pixmap pixmap;
    GC gc;
    int width, height;
    explicit Expected(int width = 640, int height = 480);
    ~Expected();
    Expected(const Expected &) = delete;
    Expected &operator=(const Expected &) = delete;

    void fill(int colour);
    // Both corners included, as bar and box in the frame buffer.
    void bar(int x1, int y1, int x2, int y2, int colour);
    void box(int x1, int y1, int x2, int y2, int colour);
    // One glyph of the table tabla with its cell's top left at (x, y).
    void glyph(int x, int y, int code, int ink, int paper);
    // Glyphs 8 pixels apart, as printc at scale 1.
    void glyphs(int x, int y, const std::string &text, int ink, int paper);
    // The core font "6x*" with its baseline FONTYY below y, cells filled.
    void coreText(int x, int y, const std::string &text, int ink, int paper);
    // The picture as an image; the caller destroys it.
    XImage *image() const;
};

// The window's pixels as the X server holds them, read on connection d
// without waiting for the library's queued requests.
XImage *grabRaw(Display *d, Window w);

// Pixels of the rectangle that differ; the first few are described in why.
int differences(const XImage *got, const XImage *want, int x, int y, int w, int h,
                std::string *why = nullptr);
inline int differences(const XImage *got, const XImage *want, std::string *why = nullptr)
{
    return differences(got, want, 0, 0, want->width, want->height, why);
}

// A test font: every glyph has ink and paper in its cell and a pattern of
// its own, so a wrong or missing character shows.
void useTestFont();
