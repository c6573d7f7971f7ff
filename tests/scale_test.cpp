// The frame in a window of another size: every size shows the whole frame at
// the largest whole scale that fits, or shrunk to fit, centred on black;
// strips, direct text and the mouse follow; the desktop's scale sizes the
// window at start. Run on a screen large enough to read a 3x window back.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "child.h"
#include "koraxx.h"
#include "screen.h"
#include "xserver.h"

constexpr int kScreenWidth = 2560, kScreenHeight = 1920;

// ---- a screen of the test's own, large enough for every window here ---------

class Scaled : public testing::Test {
  protected:
    void SetUp() override
    {
        if (!testDepth())
            GTEST_SKIP() << "needs KORA_DEPTH";
        // Until the case ends, DISPLAY and the test's own connection go to it.
        ASSERT_TRUE(big.start(testDepth(), kScreenWidth, kScreenHeight));
    }
    PrivateX big;
};

// ---- where the frame should show, worked out from the window's size ---------

struct Placement {
    int x, y, w, h;   // the picture on the window
    int scale;        // whole factor, or 0 when shrunk
};

static Placement expectedPlacement(int width, int height)
{
    Placement p;
    p.scale = std::min(width / 640, height / 480);
    if (p.scale >= 1) {
        p.w = 640 * p.scale;
        p.h = 480 * p.scale;
    } else if (width * 480 <= height * 640) {
        p.w = width;
        p.h = width * 480 / 640;
    } else {
        p.h = height;
        p.w = height * 640 / 480;
    }
    p.x = (width - p.w) / 2;
    p.y = (height - p.h) / 2;
    return p;
}

using FramePicture = std::function<unsigned long(int x, int y)>;

static unsigned long blackPixel()
{
    return BlackPixel(testDisplay(), DefaultScreen(testDisplay()));
}

// The window's pixels that differ from `frame` shown at placement p with
// black around it; a shrunk picture may take any neighbour of the nominal
// source pixel. The first few are reported.
static long wrongPixels(XImage *img, int width, int height, const Placement &p, const FramePicture &frame)
{
    long wrong = 0;
    unsigned long black = blackPixel();
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            unsigned long got = XGetPixel(img, x, y);
            bool inside = x >= p.x && x < p.x + p.w && y >= p.y && y < p.y + p.h;
            bool ok;
            if (!inside) {
                ok = got == black;
            } else if (p.scale) {
                ok = got == frame((x - p.x) / p.scale, (y - p.y) / p.scale);
            } else {
                int fx = (2 * (x - p.x) + 1) * 640 / (2 * p.w), fy = (2 * (y - p.y) + 1) * 480 / (2 * p.h);
                ok = false;
                for (int dy = -1; dy <= 1 && !ok; dy++)
                    for (int dx = -1; dx <= 1 && !ok; dx++) {
                        int sx = std::clamp(fx + dx, 0, 639), sy = std::clamp(fy + dy, 0, 479);
                        ok = got == frame(sx, sy);
                    }
            }
            if (!ok && wrong++ < 3)
                ADD_FAILURE() << "window pixel (" << x << ", " << y << ") is " << got << " in a " << width << "x"
                              << height << " window";
        }
    }
    return wrong;
}

static XImage *grabWhole(int width, int height)
{
    XSync(Midisplay, False);
    return XGetImage(testDisplay(), Miventana, 0, 0, width, height, AllPlanes, ZPixmap);
}

// The window as a picture in frame coordinates, read at 640x480.
static FramePicture pictureOf(XImage *img)
{
    return [img](int x, int y) { return XGetPixel(img, x, y); };
}

// What the frame buffer holds at (x, y).
static unsigned long frameAt(int x, int y)
{
    long o = (long)y * Wancho + x;
    if (nbscreen == 1)
        return pvx[o];
    if (nbscreen == 2)
        return reinterpret_cast<uint16_t *>(pvx)[o];
    return reinterpret_cast<uint32_t *>(pvx)[o];
}

// Frame pixel (x, y) to the pixel value v, written straight into the frame.
static void setFramePixel(int x, int y, unsigned long v)
{
    long o = (long)y * 640 + x;
    if (nbscreen == 1)
        pvx[o] = (unsigned char)v;
    else if (nbscreen == 2)
        reinterpret_cast<uint16_t *>(pvx)[o] = (uint16_t)v;
    else
        reinterpret_cast<uint32_t *>(pvx)[o] = (uint32_t)v;
}

// A frame in which neighbouring pixels differ, in the 16 default colours.
static void patternFrame()
{
    XSync(Midisplay, False);
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++)
            setFramePixel(x, y, I2COLOR[1 + (x * 5 + y * 3 + (x * y) % 7) % 15]);
}

// The manager-free resize: the server carries it out at once, and the
// library answers the ConfigureNotify and the Expose it brings.
static void resizeTo(int width, int height)
{
    XResizeWindow(testDisplay(), Miventana, width, height);
    XSync(testDisplay(), False);
    XSync(Midisplay, False);
    dropevents();
    XSync(Midisplay, False);
}

static void openPatterned()
{
    openScreenOnce();
    paleta();
    SETBUFFER = 1;
    patternFrame();
    redraw();
}

// ---- every size ----------------------------------------------------------------

struct Size {
    int width, height;
};
constexpr Size kSizes[] = {
    // width height: what fits
    {1024, 768},    // full screen of 1024x768: 1x, centred
    {1280, 960},    // 2x exactly
    {1400, 1000},   // 2x, centred
    {2000, 1500},   // 3x, centred
    {2500, 1800},   // 3x, wide
    {640, 480},     // back to the window asked for
    {639, 479},     // shrunk by a pixel
    {320, 240},     // half
    {500, 300},     // shrunk, as high as the window
    {300, 500},     // shrunk, as wide as the window
    {1280, 960},    // and up again
};

// The window's pixels that differ from the frame buffer shown at the
// placement of a window of size s, read back now.
static long wrongOnWindow(const Size &s, const Placement &p)
{
    XImage *img = grabWhole(s.width, s.height);
    if (!img) {
        ADD_FAILURE() << "the window could not be read";
        return -1;
    }
    long wrong = wrongPixels(img, s.width, s.height, p, frameAt);
    XDestroyImage(img);
    return wrong;
}

TEST_F(Scaled, EverySizeShowsTheWholeFrameScaledCentredOnBlack)
{
    openPatterned();
    for (const Size &s : kSizes) {
        resizeTo(s.width, s.height);
        Placement p = expectedPlacement(s.width, s.height);
        EXPECT_EQ(wrongOnWindow(s, p), 0) << s.width << "x" << s.height;
        if (const char *shots = getenv("KORA_SHOT_DIR"))
            saveWindowPng(Miventana, std::string(shots) + "/scale-" + std::to_string(s.width) + "x" +
                                         std::to_string(s.height) + ".png");
    }
}

TEST_F(Scaled, AStripAndAWholeFrameReachTheWindowAtEveryScale)
{
    openPatterned();
    int colour = 3;
    for (const Size &s : kSizes) {
        resizeTo(s.width, s.height);
        Placement p = expectedPlacement(s.width, s.height);
        // A piece's strip, once inside and once at its starting place above
        // the frame, and the edge of the frame.
        colour = colour % 15 + 1;
        INK = colour;
        bar(306, 100, 337, 195);
        bar(306, 0, 337, 63);
        bar(600, 440, 639, 479);
        redrawz(306, 100, 306, 100, 32, 96);
        redrawz(306, -32, 306, -32, 32, 96);
        redrawz(600, 440, 600, 440, 64, 64);
        EXPECT_EQ(wrongOnWindow(s, p), 0) << s.width << "x" << s.height;
        patternFrame();
        redraw();
        EXPECT_EQ(wrongOnWindow(s, p), 0) << "whole frame, " << s.width << "x" << s.height;
    }
}

// A whole redraw shows the whole frame as it now is: single pixels changed
// at its corners and at the two ends of different rows, then over direct
// text and over a copy presented to another place, with the frame itself
// unchanged since the last redraw.
TEST_F(Scaled, AWholeRedrawShowsEveryChangeAndCoversDirectDrawingAndMovedCopies)
{
    openPatterned();
    struct Change {
        int x, y;
    };
    const std::vector<std::vector<Change>> rounds = {
        {{0, 0}},                        // the first pixel alone
        {{639, 479}},                    // the last
        {{5, 100}, {634, 300}},          // left end of one row, right end of a lower one
        {{320, 0}, {0, 240}, {639, 240}, {320, 479}},
        {{1, 1}, {2, 1}, {3, 1}},        // a pixel wide at depth 8 is a byte
    };
    for (const Size &s : {Size{1400, 1000}, Size{1024, 768}, Size{500, 300}}) {
        resizeTo(s.width, s.height);
        Placement p = expectedPlacement(s.width, s.height);
        int colour = 1;
        for (const std::vector<Change> &round : rounds) {
            XSync(Midisplay, False);
            for (const Change &c : round) {
                colour = colour % 15 + 1;
                unsigned long v = I2COLOR[colour];
                setFramePixel(c.x, c.y, frameAt(c.x, c.y) == v ? I2COLOR[colour % 15 + 1] : v);
            }
            redraw();
            EXPECT_EQ(wrongOnWindow(s, p), 0) << round.size() << " pixels changed, first at (" << round[0].x
                                               << ", " << round[0].y << "), " << s.width << "x" << s.height;
        }
        SETBUFFER = 0;
        INK = 1;
        PAPER = 0;
        printc(200, 200, "Texto directo");
        SETBUFFER = 1;
        redraw();
        EXPECT_EQ(wrongOnWindow(s, p), 0) << "over direct text, " << s.width << "x" << s.height;
        redrawz(100, 100, 300, 200, 64, 48);
        redraw();
        EXPECT_EQ(wrongOnWindow(s, p), 0) << "over a moved copy, " << s.width << "x" << s.height;
    }
}

// Direct drawing goes where the frame is, at its scale: what a scaled window
// shows is what the 640x480 window shows, scaled.
TEST_F(Scaled, DirectTextAndPrimitivesShowScaledAndComeBackAfterAResize)
{
    openPatterned();
    SETBUFFER = 0;
    INK = 1;
    PAPER = 0;
    printc(90, 75, ">");
    impri(96, 75, 'A');
    XImage *plain = grabWhole(640, 480);
    ASSERT_NE(plain, nullptr);
    for (const Size &s : {Size{1280, 960}, Size{1400, 1000}, Size{2000, 1500}, Size{500, 300}}) {
        resizeTo(s.width, s.height);
        XImage *img = grabWhole(s.width, s.height);
        EXPECT_EQ(wrongPixels(img, s.width, s.height, expectedPlacement(s.width, s.height), pictureOf(plain)), 0)
            << "the text drawn before, " << s.width << "x" << s.height;
        XDestroyImage(img);
    }
    // Drawn while scaled: the same as drawn at 640x480, once the window is
    // that size again and shows the text anew.
    resizeTo(1400, 1000);
    INK = 5;
    PAPER = 4;
    impri(102, 75, 'b');
    printc(400, 300, "Texto directo");
    bar(20, 400, 60, 430);
    line(10, 10, 100, 40);
    plot(3, 470);
    XImage *scaledNow = grabWhole(1400, 1000);
    resizeTo(640, 480);
    // Only the text is drawn again on an uncovered window; the primitives
    // are drawn once more at 640x480 to compare.
    INK = 5;
    bar(20, 400, 60, 430);
    line(10, 10, 100, 40);
    plot(3, 470);
    XImage *after = grabWhole(640, 480);
    EXPECT_EQ(wrongPixels(scaledNow, 1400, 1000, expectedPlacement(1400, 1000), pictureOf(after)), 0);
    XDestroyImage(scaledNow);
    XDestroyImage(after);
    XDestroyImage(plain);
    SETBUFFER = 1;
}

TEST_F(Scaled, ADirectClearFillsTheFrameAndLeavesTheBlackAround)
{
    openPatterned();
    resizeTo(1400, 1000);
    SETBUFFER = 0;
    clear(4);
    XImage *img = grabWhole(1400, 1000);
    unsigned long blue = ICOLOR[4];
    EXPECT_EQ(wrongPixels(img, 1400, 1000, expectedPlacement(1400, 1000), [&](int, int) { return blue; }), 0);
    XDestroyImage(img);
    SETBUFFER = 1;
}

// ---- the mouse ----------------------------------------------------------------------

struct Pointer {
    int width, height;    // the window
    int x, y;             // the pointer on it
    int frameX, frameY;   // what XMOUSE and YMOUSE say
};
constexpr Pointer kPointers[] = {
    // window      pointer     frame
    {1400, 1000, 261, 121, 100, 50},   // 2x from (60, 20)
    {1400, 1000, 60, 20, 0, 0},
    {1400, 1000, 1339, 979, 639, 479},
    {1400, 1000, 10, 500, -25, 240},   // in the black: outside the frame
    {1024, 768, 192, 144, 0, 0},       // 1x from (192, 144)
    {1024, 768, 500, 400, 308, 256},
    {320, 240, 50, 40, 101, 81},       // half: the frame pixel that window pixel shows
    {640, 480, 123, 45, 123, 45},      // the window asked for
};

TEST_F(Scaled, ThePointerIsReportedInFrameCoordinates)
{
    openPatterned();
    for (const Pointer &c : kPointers) {
        resizeTo(c.width, c.height);
        XWarpPointer(testDisplay(), None, Miventana, 0, 0, 0, 0, c.x, c.y);
        XSync(testDisplay(), False);
        XSync(Midisplay, False);
        XEvent e;
        bool moved = false;
        while (XCheckTypedWindowEvent(Midisplay, Miventana, MotionNotify, &e))
            moved = e.xmotion.x == c.x && e.xmotion.y == c.y;
        ASSERT_TRUE(moved) << "no motion to (" << c.x << ", " << c.y << ")";
        Mievent = &e;
        mouse(kMousePosition);
        EXPECT_EQ(XMOUSE, c.frameX) << c.width << "x" << c.height << " at " << c.x << ", " << c.y;
        EXPECT_EQ(YMOUSE, c.frameY) << c.width << "x" << c.height << " at " << c.x << ", " << c.y;
    }
}

// ---- the desktop's scale ---------------------------------------------------------

struct Desktop {
    const char *dpi;      // Xft.dpi in the resource database; null: no database
    const char *scale;    // DEZIV1_SCALE; null: unset
    int factor;           // the window asked at 640x480 times this
    bool refused;         // one line says the value was not taken
};
static void PrintTo(const Desktop &d, std::ostream *os)
{
    *os << "dpi " << (d.dpi ? d.dpi : "unset") << ", DEZIV1_SCALE " << (d.scale ? d.scale : "unset");
}
constexpr Desktop kDesktops[] = {
    // dpi      scale  factor refused
    {nullptr,   nullptr, 1, false},
    {"192",     nullptr, 2, false},
    {"192.0",   nullptr, 2, false},
    {"144",     nullptr, 1, false},
    {"96",      nullptr, 1, false},
    {"288",     nullptr, 3, false},
    {"72",      nullptr, 1, false},
    {"192",     "1",     1, false},
    {nullptr,   "3",     3, false},
    {"96",      "2",     2, false},
    {nullptr,   "",      1, false},
    {nullptr,   "0",     1, true},
    {nullptr,   "5",     1, true},
    {"192",     "x",     1, true},
    {nullptr,   "2x",    1, true},
    {nullptr,   "-2",    1, true},
    {nullptr,   " 2",    1, true},
};

class DesktopScale : public Scaled, public testing::WithParamInterface<Desktop> {};

// In a child of its own, as the game starts: mode(10) with the database and
// the variable as given. The child prints the window's size, its hints and
// whether it shows the frame at the factor.
TEST_P(DesktopScale, TheWindowIsAskedAtTheDesktopsScale)
{
    const Desktop &d = GetParam();
    Display *t = testDisplay();
    Window root = DefaultRootWindow(t);
    if (d.dpi) {
        std::string db = std::string("Xft.dpi:\t") + d.dpi + "\nXft.antialias:\t1\n";
        XChangeProperty(t, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(db.data()), (int)db.size());
    } else {
        XDeleteProperty(t, root, XA_RESOURCE_MANAGER);
    }
    XSync(t, False);
    ChildResult r = runChild([&] {
        if (d.scale)
            setenv("DEZIV1_SCALE", d.scale, 1);
        else
            unsetenv("DEZIV1_SCALE");
        strcpy(VARI, "Deziv1");
        mode(10);
        XSync(Midisplay, False);
        Display *own = XOpenDisplay(nullptr);
        XWindowAttributes a;
        XGetWindowAttributes(own, Miventana, &a);
        XSizeHints hints;
        long supplied;
        XGetWMNormalHints(own, Miventana, &hints, &supplied);
        printf("window %dx%d at %d,%d frame %dx%d hints %dx%d..%dx%d base %dx%d\n", a.width, a.height, a.x, a.y,
               Wancho, Walto, hints.min_width, hints.min_height, hints.max_width, hints.max_height,
               hints.base_width, hints.base_height);
        paleta();
        SETBUFFER = 1;
        patternFrame();
        redraw();
        XSync(Midisplay, False);
        XImage *img = XGetImage(own, Miventana, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        long wrong = img ? 0 : -1;
        int f = a.width / 640;
        for (int y = 0; img && y < a.height; y++)
            for (int x = 0; x < a.width; x++)
                wrong += XGetPixel(img, x, y) != frameAt(x / f, y / f);
        printf("wrong %ld\n", wrong);
        if (img)
            XDestroyImage(img);
        XCloseDisplay(own);
        mode(2);
        return 0;
    });
    XDeleteProperty(t, root, XA_RESOURCE_MANAGER);
    XSync(t, False);
    ASSERT_EQ(r.status, 0) << r.err;
    int s = d.factor;
    std::ostringstream want;
    want << "Libreria KORA \ndepth=" << testDepth() << " 640x480\n"
         << "window " << 640 * s << "x" << 480 * s << " at 16,16 frame 640x480 hints " << 640 * s << "x" << 480 * s
         << ".." << 640 * s << "x" << 480 * s << " base " << 640 * s << "x" << 480 * s << "\nwrong 0\n";
    EXPECT_EQ(r.out, want.str());
    if (d.refused)
        EXPECT_EQ(r.err, std::string("DEZIV1_SCALE=") + d.scale + " no admitido: la escala va de 1 a 4; se toma 1\n");
    else
        EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopScale, testing::ValuesIn(kDesktops));
