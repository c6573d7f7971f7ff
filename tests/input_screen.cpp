// Expected pictures of the window and their comparison with it.
#include "input_screen.h"

#include <cstdio>
#include <cstring>

#include "koraxx.h"
#include "screen.h"

constexpr const char *kCoreFont = "6x*";   // the pattern direct text is drawn with

unsigned long bufferedPixel(int c)
{
    // Wraps the index to 0..255, then cuts the table entry to the bytes one frame pixel holds, as
    // the comparison with the window needs.
    c &= 0xFF;
    if (nbscreen == 1)
        return I2COLOR[c] & 0xFF;
    return nbscreen == 2 ? I2COLOR[c] & 0xFFFF : I2COLOR[c];
}

unsigned long directPixel(int c)
{
    return ICOLOR[c & 0xFF];
}

static Font coreFont(Display *d)
{
    // Loaded on the first call and reused by every picture; d is ignored afterwards.
    static Font f = XLoadFont(d, kCoreFont);
    return f;
}

Expected::Expected(int w, int h) : d(testDisplay()), width(w), height(h)
{
    pixmap = XCreatePixmap(d, DefaultRootWindow(d), w, h, DefaultDepth(d, DefaultScreen(d)));
    gc = XCreateGC(d, pixmap, 0, nullptr);
    XSetFont(d, gc, coreFont(d));
    // A new pixmap has undefined contents, so it is painted before use.
    fill(0);
}

Expected::~Expected()
{
    XFreeGC(d, gc);
    XFreePixmap(d, pixmap);
}

void Expected::fill(int colour)
{
    bar(0, 0, width - 1, height - 1, colour);
}

void Expected::bar(int x1, int y1, int x2, int y2, int colour)
{
    XSetForeground(d, gc, bufferedPixel(colour));
    // The corners are inclusive, hence the + 1: bar(x, y, x, y) paints one pixel.
    XFillRectangle(d, pixmap, gc, x1, y1, x2 - x1 + 1, y2 - y1 + 1);
}

void Expected::box(int x1, int y1, int x2, int y2, int colour)
{
    bar(x1, y1, x2, y1, colour);
    bar(x1, y2, x2, y2, colour);
    bar(x1, y1, x1, y2, colour);
    bar(x2, y1, x2, y2, colour);
}

void Expected::glyph(int x, int y, int code, int ink, int paper)
{
    code &= 0xFF;
    for (int r = 0; r < 8; r++) {
        // Each glyph is eight bytes, one per row, with the top bit leftmost. Code 255 has no entry
        // in the table and gives a cell of paper only.
        unsigned bits = code < 255 ? tabla[8 * code + r] : 0;
        for (int j = 0; j < 8; j++)
            bar(x + j, y + r, x + j, y + r, (bits & (0x80 >> j)) ? ink : paper);
    }
}

void Expected::glyphs(int x, int y, const std::string &text, int ink, int paper)
{
    for (size_t i = 0; i < text.size(); i++)
        glyph(x + 8 * (int)i, y, (unsigned char)text[i], ink, paper);
}

void Expected::coreText(int x, int y, const std::string &text, int ink, int paper)
{
    XSetForeground(d, gc, directPixel(ink));
    XSetBackground(d, gc, directPixel(paper));
    XDrawImageString(d, pixmap, gc, x, y + FONTYY, text.data(), (int)text.size());
}

XImage *Expected::image() const
{
    // XGetImage waits for the server's reply, so everything drawn earlier on this connection is in
    // the picture.
    return XGetImage(d, pixmap, 0, 0, width, height, AllPlanes, ZPixmap);
}

XImage *grabRaw(Display *d, Window w)
{
    XWindowAttributes a;
    XGetWindowAttributes(d, w, &a);
    // X requires the window to be mapped and wholly on the screen for this call.
    return XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
}

int differences(const XImage *got, const XImage *want, int x0, int y0, int w, int h,
                std::string *why)
{
    // A missing image counts as a full mismatch, so a failed grab cannot pass as equal. Otherwise
    // the rectangle must lie inside both images.
    if (!got || !want)
        return w * h;
    int n = 0;
    for (int y = y0; y < y0 + h; y++)
        for (int x = x0; x < x0 + w; x++) {
            unsigned long g = XGetPixel(const_cast<XImage *>(got), x, y);
            unsigned long e = XGetPixel(const_cast<XImage *>(want), x, y);
            if (g == e)
                continue;
            // Only the first four differences are described; the count covers them all.
            if (why && n < 4) {
                char line[96];
                snprintf(line, sizeof line, "(%d, %d) is %#lx, not %#lx; ", x, y, g, e);
                *why += line;
            }
            n++;
        }
    return n;
}

void useTestFont()
{
    for (int g = 0; g < 255; g++) {
        unsigned char *row = &tabla[8 * g];
        // This row holds the code itself and the next its complement, which makes each glyph
        // unique and gives it eight ink and eight paper pixels in these two rows alone, even for
        // code 0.
        row[0] = (unsigned char)g;
        row[1] = (unsigned char)~g;
        row[2] = 0x81;
        row[3] = (unsigned char)(g * 37);
        row[4] = (unsigned char)(g ^ 0x5A);
        row[5] = 0x18;
        row[6] = (unsigned char)(g * 11 + 3);
        row[7] = (unsigned char)~(g * 37);
    }
}
