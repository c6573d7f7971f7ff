// Points, lines, outlines and filled rectangles in INK, into the frame
// buffer or straight on the window.
#include <cstdint>

#include <X11/Xlib.h>

#include "frame.h"
#include "koraxx.h"

// Picks the pixel width once and hands the typed frame base and the ink's
// pixel value to the drawing loop: the low byte, the low 16 bits or the whole
// of its I2COLOR entry with 1-, 2- and 4-byte pixels.
template <typename Draw>
static void withInk(Draw draw)
{
    unsigned ink = INK & 0xFF;
    switch (nbscreen) {
    case 1:
        pv = pvx;
        pv1 = pvx + tamaBuffer;
        draw(pv, (unsigned char)I2COLOR[ink]);
        break;
    case 2:
        pvs = reinterpret_cast<uint16_t *>(pvx);
        pvs1 = reinterpret_cast<uint16_t *>(pvx + tamaBuffer);
        draw(pvs, (uint16_t)I2COLOR[ink]);
        break;
    default:
        pvi = reinterpret_cast<uint32_t *>(pvx);
        pvi1 = reinterpret_cast<uint32_t *>(pvx + tamaBuffer);
        draw(pvi, (uint32_t)I2COLOR[ink]);
        break;
    }
}

static bool inFrame(long x, long y)
{
    return x >= 0 && x < Wancho && y >= 0 && y < Walto;
}

// A horizontal or vertical run of pixels in row or column `at`, from a to b
// in either order, cut to the frame before the loop.
static void straightLine(int at, int a, int b, bool horizontal)
{
    if (a > b) {
        int t = a;
        a = b;
        b = t;
    }
    int size = horizontal ? Wancho : Walto;
    int across = horizontal ? Walto : Wancho;
    if (at < 0 || at >= across)
        return;
    if (a < 0)
        a = 0;
    if (b > size - 1)
        b = size - 1;   // the row or column at size itself lies outside
    if (a > b)
        return;
    long pixels = framePixels();
    long step = horizontal ? 1 : Wancho;
    long start = horizontal ? (long)at * Wancho + a : (long)a * Wancho + at;
    withInk([&](auto *base, auto ink) {
        long o = start;
        for (int n = b - a; n >= 0; n--, o += step)
            if (o < pixels)
                base[o] = ink;
    });
}

// The sloping case, traced from the upper end down so that both orders of
// the ends give the same pixels. The step values are 16-bit, as the line's
// extent is within any frame; the coordinates keep their full width.
static void slopedLine(int x1, int y1, int x2, int y2)
{
    if (x1 > x2) {
        int t = x1;
        x1 = x2;
        x2 = t;
        t = y1;
        y1 = y2;
        y2 = t;
    }
    uint16_t dx = (uint16_t)((unsigned)x2 - (unsigned)x1);
    uint16_t dy = (uint16_t)(y2 > y1 ? (unsigned)y2 - (unsigned)y1 : (unsigned)y1 - (unsigned)y2);
    long x = y1 < y2 ? x1 : x2;
    long y = y1 < y2 ? y1 : y2;
    int xstep = y1 < y2 ? 1 : -1;
    long pixels = framePixels();
    withInk([&](auto *base, auto ink) {
        long o = y * Wancho + x;
        auto put = [&] {
            if (inFrame(x, y) && o < pixels)
                base[o] = ink;
        };
        put();
        uint16_t e = 0;
        if (dx > dy) {
            for (uint16_t n = dx; n > 0; n--) {
                x += xstep;
                o += xstep;
                e = (uint16_t)(e + dy);
                if (e >= dx) {
                    e = (uint16_t)(e - dx);
                    y++;
                    o += Wancho;
                }
                put();
            }
        } else {
            for (uint16_t n = dy; n > 0; n--) {
                y++;
                o += Wancho;
                e = (uint16_t)(e + dx);
                if (e >= dy) {
                    e = (uint16_t)(e - dy);
                    x += xstep;
                    o += xstep;
                }
                put();
            }
        }
    });
}

void plot(int x, int y)
{
    if (!inFrame(x, y))
        return;
    if (SETBUFFER != 1) {
        setcolor();
        XDrawPoint(Midisplay, Miventana, Migc, x, y);
        return;
    }
    long o = (long)y * Wancho + x;
    if (o >= framePixels())
        return;
    withInk([&](auto *base, auto ink) { base[o] = ink; });
}

void point() {}

void line(int x1, int y1, int x2, int y2)
{
    if (SETBUFFER != 1) {
        setcolor();
        XDrawLine(Midisplay, Miventana, Migc, x1, y1, x2, y2);
        return;
    }
    if (x1 == x2)
        straightLine(x1, y1, y2, false);
    else if (y1 == y2)
        straightLine(y1, x1, x2, true);
    else
        slopedLine(x1, y1, x2, y2);
}

void box(int x1, int y1, int x2, int y2)
{
    setcolor();
    line(x1, y1, x2, y1);
    line(x2, y1, x2, y2);
    line(x2, y2, x1, y2);
    line(x1, y2, x1, y1);
}

void bar(int x1, int y1, int x2, int y2)
{
    if (x1 > x2) {
        int t = x1;
        x1 = x2;
        x2 = t;
    }
    if (y1 > y2) {
        int t = y1;
        y1 = y2;
        y2 = t;
    }
    setcolor();
    if (SETBUFFER != 1) {
        // X fills width x height pixels from the corner: one less each way.
        XFillRectangle(Midisplay, Miventana, Migc, x1, y1, (unsigned)x2 - (unsigned)x1,
                       (unsigned)y2 - (unsigned)y1);
        return;
    }
    // Each corner is limited to the frame rather than the bar clipped, so a
    // bar wholly outside still paints the nearest edge.
    if (Wancho <= 0 || Walto <= 0)
        return;
    auto limit = [](int v, int size) { return v < 0 ? 0 : v >= size ? size - 1 : v; };
    x1 = limit(x1, Wancho);
    x2 = limit(x2, Wancho);
    y1 = limit(y1, Walto);
    y2 = limit(y2, Walto);
    long pixels = framePixels();
    withInk([&](auto *base, auto ink) {
        for (int y = y1; y <= y2; y++) {
            long o = (long)y * Wancho + x1;
            if (o + (x2 - x1) >= pixels)
                return;
            auto *cursor = base + o;
            for (int n = x2 - x1; n >= 0; n--)
                *cursor++ = ink;
        }
    });
}
