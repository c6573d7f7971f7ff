// Points, lines, outlines and filled rectangles in INK, into the frame
// buffer or straight on the window.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include <X11/Xlib.h>

#include "frame.h"
#include "koraxx.h"
#include "scale.h"

static bool inFrame(long x, long y)
{
    return x >= 0 && x < Wancho && y >= 0 && y < Walto;
}

// A horizontal or vertical run of pixels in row or column `at`, from a to b
// in either order, cut to the frame and to the buffer before the loop.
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
    long n = (long)b - a + 1;
    writeFrame([&](auto f) {
        auto ink = f.colour(INK);
        if (horizontal) {
            long start = (long)at * Wancho + a;
            f.fill(start, f.cut(start, n), ink);
            return;
        }
        long start = (long)a * Wancho + at;
        if (start >= f.pixels)
            return;
        long step = Wancho;
        long held = (f.pixels - 1 - start) / step + 1;   // rows of the column in the buffer
        auto *p = f.base + start;
        for (n = n < held ? n : held; n > 0; n--, p += step)
            *p = ink;
    });
}

// A rectangle of the frame in pixels, x0 <= x < x1 and y0 <= y < y1.
struct Area {
    long x0, y0, x1, y1;
};

// The trace of a sloping line from its upper end (sx, sy): `major` steps
// along the axis that moves every step, the other moving by one whenever
// the 16-bit error term reaches `major`. Each step changes x and y in one
// direction only, so the steps inside the area follow one another: the
// trace is walked without stores up to the first of them, and stored from
// there to the last, which the major axis gives at once and the minor axis
// when it steps out.
template <typename T>
static void traceIn(const FrameWriter<T> &f, T ink, long sx, long sy, int xstep, uint16_t dx,
                    uint16_t dy, Area in)
{
    bool xMajor = dx > dy;
    uint16_t major = xMajor ? dx : dy, minor = xMajor ? dy : dx;
    long x = sx, y = sy;
    uint16_t e = 0;
    long left = major;   // steps after the current point
    auto step = [&] {
        e = (uint16_t)(e + minor);
        bool side = e >= major;
        if (side)
            e = (uint16_t)(e - major);
        if (xMajor) {
            x += xstep;
            y += side;
        } else {
            y++;
            if (side)
                x += xstep;
        }
    };
    auto inside = [&] { return x >= in.x0 && x < in.x1 && y >= in.y0 && y < in.y1; };
    while (!inside()) {
        if (left == 0)
            return;
        step();
        left--;
    }
    // Steps left before the major axis leaves the area, and minor steps left
    // before the minor axis does.
    long majorRoom = xMajor ? (xstep > 0 ? in.x1 - 1 - x : x - in.x0) : in.y1 - 1 - y;
    long minorRoom = xMajor ? in.y1 - 1 - y : (xstep > 0 ? in.x1 - 1 - x : x - in.x0);
    long n = left < majorRoom ? left : majorRoom;
    long majorStride = xMajor ? xstep : Wancho;
    long minorStride = xMajor ? Wancho : xstep;
    T *p = f.base + y * Wancho + x;
    *p = ink;
    for (; n > 0; n--) {
        p += majorStride;
        e = (uint16_t)(e + minor);
        if (e >= major) {
            e = (uint16_t)(e - major);
            if (minorRoom-- == 0)
                return;
            p += minorStride;
        }
        *p = ink;
    }
}

// The sloping case, traced from the upper end down so that both orders of
// the ends give the same pixels. The step values are 16-bit, as the line's
// extent is within any frame; the coordinates keep their full width. The
// trace is stored in the rows the buffer holds whole and, where it ends
// inside a row, in the part of that row it holds.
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
    writeFrame([&](auto f) {
        if (f.pixels == 0)
            return;
        auto ink = f.colour(INK);
        long rows = f.pixels / Wancho, part = f.pixels % Wancho;
        traceIn(f, ink, x, y, xstep, dx, dy, Area{0, 0, Wancho, rows});
        if (part > 0)
            traceIn(f, ink, x, y, xstep, dx, dy, Area{0, rows, part, rows + 1});
    });
}

void plot(int x, int y)
{
    if (!inFrame(x, y))
        return;
    if (SETBUFFER != 1) {
        setcolor();
        XDrawPoint(Midisplay, directTarget(), Migc, x, y);
        directDrawn(x, y, 1, 1);
        return;
    }
    long o = (long)y * Wancho + x;
    writeFrame([&](auto f) {
        if (o < f.pixels)
            f.base[o] = f.colour(INK);
    });
}

void point() {}

void line(int x1, int y1, int x2, int y2)
{
    if (SETBUFFER != 1) {
        setcolor();
        XDrawLine(Midisplay, directTarget(), Migc, x1, y1, x2, y2);
        directDrawn(std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1) + 1, std::abs(y2 - y1) + 1);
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
        XFillRectangle(Midisplay, directTarget(), Migc, x1, y1, (unsigned)x2 - (unsigned)x1,
                       (unsigned)y2 - (unsigned)y1);
        directDrawn(x1, y1, x2 - x1, y2 - y1);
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
    long width = (long)x2 - x1 + 1;
    writeFrame([&](auto f) {
        auto ink = f.colour(INK);
        // The rows that end before the end of the buffer go in; the first
        // that does not ends the bar.
        long last = f.pixels > x2 ? (f.pixels - 1 - x2) / Wancho : -1;
        if (last > y2)
            last = y2;
        for (long y = y1; y <= last; y++)
            f.fill(y * Wancho + x1, width, ink);
    });
}
