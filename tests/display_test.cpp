// The window, the frame buffer, the pixel rule, the palette mapping and the
// core fonts, at the depth of the test's private X server.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include "capture.h"
#include "child.h"
#include "koraxx.h"
#include "screen.h"
#include "xserver.h"

static std::string openOutput;

static void openOnce()
{
    openScreenOnce(&openOutput);
}

// The value a buffered primitive or clear stores in the frame for colour c:
// its entry of the pixel table, cut to the pixel width.
static unsigned long framePixel(int c)
{
    if (nbscreen == 1)
        return I2COLOR[c & 0xFF] & 0xFF;
    return nbscreen == 2 ? I2COLOR[c & 0xFF] & 0xFFFF : I2COLOR[c & 0xFF];
}

// A palette whose entries 16..255 are distinct ramps, so that every entry
// maps to a pixel of its own where the visual allows it.
static void rampPalette()
{
    for (int i = 16; i < 256; i++) {
        pal[3 * i] = (i * 7) & 63;
        pal[3 * i + 1] = (i * 3) & 63;
        pal[3 * i + 2] = i & 63;
    }
    paleta();
}

static void expectWindowIs(unsigned long pixel, int x0, int y0, int w, int h)
{
    Grab g(Miventana, x0, y0, w, h);
    ASSERT_NE(g.image, nullptr);
    int wrong = 0;
    for (int y = y0; y < y0 + h; y++)
        for (int x = x0; x < x0 + w; x++)
            if (g.at(x, y) != pixel && wrong++ < 3)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << g.at(x, y) << ", not " << pixel;
    EXPECT_EQ(wrong, 0);
}

// Runs before anything else in this program touches the GC cache.
TEST(Palette, SetcolorSendsNothingWhenInkAndPaperAreUnchanged)
{
    openOnce();
    paleta();
    INK = PAPER = 0;
    // Xlib holds GC changes until the GC is flushed; count the requests then.
    // The palette's requests go out through XCB, and Xlib learns their
    // number only with its next round trip.
    auto requestsOf = [] {
        XSync(Midisplay, False);
        XFlushGC(Midisplay, Migc);
        unsigned long before = NextRequest(Midisplay);
        setcolor();
        XFlushGC(Midisplay, Migc);
        return NextRequest(Midisplay) - before;
    };
    EXPECT_EQ(requestsOf(), 0ul) << "first setcolor with 0, 0 must send nothing";
    INK = 4;
    EXPECT_EQ(requestsOf(), 1ul);
    EXPECT_EQ(requestsOf(), 0ul) << "the same INK and PAPER again";

    XGCValues v;
    XGetGCValues(Midisplay, Migc, GCForeground | GCBackground, &v);
    EXPECT_EQ(v.foreground, ICOLOR[4]);
    PAPER = 7;
    setcolor();
    XGetGCValues(Midisplay, Migc, GCForeground | GCBackground, &v);
    EXPECT_EQ(v.background, ICOLOR[7]);
}

TEST(Display, OpensTheFixedWindowAndPrintsTheDepthLine)
{
    openOnce();
    char want[64];
    snprintf(want, sizeof want, "Libreria KORA \ndepth=%d 640x480\n", testDepth());
    EXPECT_EQ(openOutput, want);
    EXPECT_EQ(Midepth, testDepth());
    EXPECT_EQ(Wancho, 640);
    EXPECT_EQ(Walto, 480);
    EXPECT_EQ(nbscreen, testDepth() == 8 ? 1 : testDepth() == 24 ? 4 : 2);
    EXPECT_EQ(tamaBuffer, nbscreen * 640 * 480);
    EXPECT_EQ(pvx, pixmapBuffer);
    EXPECT_EQ(FONTXX, 6);
    EXPECT_EQ(FONTYY, 8);
    EXPECT_EQ(FONTX, 1);
    EXPECT_EQ(FONTY, 1);

    Display *d = testDisplay();
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(d, Miventana, &a));
    EXPECT_EQ(a.width, 640);
    EXPECT_EQ(a.height, 480);
    EXPECT_EQ(a.border_width, 10);
    EXPECT_EQ(a.x, 16);
    EXPECT_EQ(a.y, 16);

    char *name = nullptr;
    ASSERT_TRUE(XFetchName(d, Miventana, &name));
    EXPECT_STREQ(name, "Deziv1");
    XFree(name);

    XSizeHints hints;
    long supplied;
    ASSERT_TRUE(XGetWMNormalHints(d, Miventana, &hints, &supplied));
    EXPECT_EQ(hints.flags, PMinSize | PMaxSize | PBaseSize);
    EXPECT_EQ(hints.min_width, 640);
    EXPECT_EQ(hints.max_width, 640);
    EXPECT_EQ(hints.base_width, 640);
    EXPECT_EQ(hints.min_height, 480);
    EXPECT_EQ(hints.max_height, 480);
    EXPECT_EQ(hints.base_height, 480);

    // The frame starts as zero bytes.
    std::vector<unsigned char> zero(tamaBuffer, 0);
    EXPECT_EQ(memcmp(pvx, zero.data(), tamaBuffer), 0);
}

TEST(Display, OtherModeNumbersOpenTheSmallScreen)
{
    for (int m : {13, 0, 12}) {
        ChildResult r = runChild([m] {
            mode(m);
            bool ok = Wancho == 320 && Walto == 200 && tamaBuffer == nbscreen * 320 * 200;
            XWindowAttributes a;
            XGetWindowAttributes(Midisplay, Miventana, &a);
            ok = ok && a.width == 320 && a.height == 200;
            mode(m == 13 ? 3 : 2);
            mode(2);   // closing a closed screen does nothing
            return ok ? 0 : 1;
        });
        EXPECT_EQ(r.status, 0) << "mode " << m;
        EXPECT_NE(r.out.find("x200\n"), std::string::npos) << r.out;
    }
}

// The frame lies in shared memory wherever the server offers it on a local
// connection, unless the test run refuses it.
static bool frameShouldBeShared()
{
    return !getenv("KORA_NOSHM") && XShmQueryExtension(testDisplay());
}

// The System V segments this process has mapped, by id.
static std::set<long> mappedSegments()
{
    std::set<long> ids;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find("/SYSV") == std::string::npos)
            continue;
        std::istringstream fields(line);
        std::string range, perms, offset, dev;
        long inode = -1;
        fields >> range >> perms >> offset >> dev >> inode;
        ids.insert(inode);
    }
    return ids;
}

static bool segmentExists(long id)
{
    std::ifstream all("/proc/sysvipc/shm");
    std::string line;
    std::getline(all, line);
    while (std::getline(all, line)) {
        std::istringstream fields(line);
        long key, shmid;
        if (fields >> key >> shmid && shmid == id)
            return true;
    }
    return false;
}

TEST(Display, RedrawSendsTheWholeFrameInOneRequestFromSharedMemory)
{
    openOnce();
    rampPalette();
    SETBUFFER = 1;
    clear(60);
    XFlushGC(Midisplay, Migc);   // a colour change held back would go out with the image
    XSync(Midisplay, False);
    unsigned long before = NextRequest(Midisplay);
    redraw();
    XFlush(Midisplay);
    unsigned long sent = NextRequest(Midisplay) - before;
    if (frameShouldBeShared()) {
        EXPECT_EQ(sent, 2ul) << "one XShmPutImage and the round trip that waits for it";
    } else {
        // XPutImage cuts the frame into requests of the largest size the server takes.
        unsigned long band = XMaxRequestSize(Midisplay) * 4ul;
        EXPECT_GE(sent, (tamaBuffer + band - 1) / band);
    }
    expectWindowIs(framePixel(60), 0, 0, 640, 480);
}

TEST(Display, ClosingReleasesTheFrameAndItsImage)
{
    bool shared = frameShouldBeShared();
    ChildResult r = runChild([] {
        std::set<long> inherited = mappedSegments();
        strcpy(VARI, "Deziv1");
        mode(10);
        std::set<long> own;
        for (long id : mappedSegments())
            if (!inherited.count(id))
                own.insert(id);
        for (long id : own)
            printf("segment %ld\n", id);
        mode(2);
        bool cleared = pvx == nullptr && pixmapBuffer == nullptr && offscreenBuffer == nullptr;
        for (long id : mappedSegments())
            if (own.count(id))
                cleared = false;
        return cleared ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0) << "pvx, pixmapBuffer and offscreenBuffer are cleared and the frame unmapped";
    std::vector<long> ids;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, 8, "segment ") == 0)
            ids.push_back(std::atol(line.c_str() + 8));
    ASSERT_EQ(ids.size(), shared ? 1u : 0u) << r.out;
    // The segment goes away with the server's detach, which follows the close.
    for (long id : ids) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (segmentExists(id) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(segmentExists(id)) << "segment " << id << " outlives the program's screen";
    }
}

TEST(Display, NoDisplayIsFatal)
{
    ChildResult r = runChild([] {
        setenv("DISPLAY", ":999999", 1);
        mode(10);
        return 0;
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Imposible abrir display \n");
    EXPECT_EQ(r.out, "");
}

TEST(Display, BufferedClearFollowsThePixelRule)
{
    openOnce();
    rampPalette();
    SETBUFFER = 1;
    for (int c : {5, 200, 255, 0}) {
        clear(c);
        redraw();
        expectWindowIs(framePixel(c), 0, 0, 640, 480);
        // Every byte of the frame holds the pixel in the server's own format.
        if (nbscreen == 2) {
            uint16_t *p = reinterpret_cast<uint16_t *>(pvx);
            EXPECT_EQ(p[0], (uint16_t)(I2COLOR[c] & 0xFFFF));
            EXPECT_EQ(p[640 * 480 - 1], (uint16_t)(I2COLOR[c] & 0xFFFF));
        }
    }
    clear(261);
    redraw();
    expectWindowIs(framePixel(5), 0, 0, 640, 480);
}

TEST(Display, BufferedClearDoesNotReachTheWindowUntilRedraw)
{
    openOnce();
    rampPalette();
    SETBUFFER = 1;
    clear(20);
    redraw();
    clear(30);
    expectWindowIs(framePixel(20), 0, 0, 640, 480);
    redraw();
    expectWindowIs(framePixel(30), 0, 0, 640, 480);
}

// The server reads a shared frame when it carries the request out, which a
// grab from another client holds back: a write made meanwhile must wait for
// it, or the window would show the later frame.
TEST(Display, AWriteAfterRedrawWaitsUntilTheServerHasTheFrame)
{
    openOnce();
    rampPalette();
    SETBUFFER = 1;
    clear(20);
    XSync(Midisplay, False);
    Display *other = testDisplay();
    XGrabServer(other);
    XSync(other, False);
    std::thread program([] {
        redraw();
        clear(30);
    });
    // Long enough for an unguarded clear to land while the grab holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    XUngrabServer(other);
    XSync(other, False);
    program.join();
    expectWindowIs(framePixel(20), 0, 0, 640, 480);
    redraw();
    expectWindowIs(framePixel(30), 0, 0, 640, 480);
}

// One sequence: the cache of the direct clear starts at 100.
TEST(Display, DirectClearPaintsTheWindowAndLeavesTheFrame)
{
    openOnce();
    rampPalette();
    SETBUFFER = 1;
    clear(9);
    redraw();
    std::vector<unsigned char> frame(pvx, pvx + tamaBuffer);

    SETBUFFER = 2;   // only 1 selects the frame buffer
    clear(100);
    expectWindowIs(WhitePixel(Midisplay, Mipantalla), 0, 0, 640, 480);
    clear(3 + 256);
    expectWindowIs(ICOLOR[3], 0, 0, 640, 480);
    EXPECT_EQ(memcmp(pvx, frame.data(), tamaBuffer), 0);
    redraw();
    expectWindowIs(framePixel(9), 0, 0, 640, 480);
    SETBUFFER = 1;
}

TEST(Display, RedrawzCopiesExactlyItsRectangle)
{
    openOnce();
    rampPalette();
    SETBUFFER = 1;
    clear(40);
    redraw();
    clear(50);
    redrawz(100, 60, 100, 60, 32, 96);
    Grab g(Miventana, 90, 50, 60, 120);
    for (int y = 50; y < 170; y++)
        for (int x = 90; x < 150; x++) {
            bool inside = x >= 100 && x < 132 && y >= 60 && y < 156;
            ASSERT_EQ(g.at(x, y), framePixel(inside ? 50 : 40)) << x << ", " << y;
        }

    // A piece's strip at its starting place: the rows above the frame are cut.
    redrawz(306, -32, 306, -32, 32, 96);
    Grab top(Miventana, 300, 0, 44, 70);
    for (int y = 0; y < 70; y++)
        for (int x = 300; x < 344; x++) {
            bool inside = x >= 306 && x < 338 && y < 64;
            ASSERT_EQ(top.at(x, y), framePixel(inside ? 50 : 40)) << x << ", " << y;
        }
}

TEST(Palette, ComponentsScaleBy1024)
{
    openOnce();
    for (int i = 0; i < 3; i++) {
        pal[3 * (100 + i)] = pal[3 * (100 + i) + 1] = pal[3 * (100 + i) + 2] = (unsigned char[]){0, 32, 63}[i];
    }
    paletapal();
    unsigned short want[3] = {0, 32768, 64512};
    for (int i = 0; i < 3; i++) {
        XColor c;
        c.pixel = ICOLOR[100 + i];
        XQueryColor(Midisplay, Mimapa, &c);
        // At 15 and 16 bits the server rounds to its channel widths.
        if (nbscreen == 2)
            continue;
        unsigned short mask = 0xFF00;
        EXPECT_EQ(c.red & mask, want[i] & mask) << "component " << (int)(unsigned char[]){0, 32, 63}[i];
        EXPECT_EQ(c.green & mask, want[i] & mask);
        EXPECT_EQ(c.blue & mask, want[i] & mask);
    }
    if (Midepth == 24) {
        EXPECT_EQ(ICOLOR[100], 0x000000ul);
        EXPECT_EQ(ICOLOR[101], 0x808080ul);
        EXPECT_EQ(ICOLOR[102], 0xFCFCFCul);
    }
    EXPECT_EQ(I2COLOR[102], Midepth == 16 ? ICOLOR[102] & 0xFFFF : ICOLOR[102]);
}

TEST(Palette, GetcolorblockFindsTheLowestMatch)
{
    openOnce();
    rampPalette();
    for (int k = 0; k < 16; k++)
        EXPECT_EQ(getcolorblock(k), k);
    // Entries 16..255 keep the colours they had.
    EXPECT_EQ(pal[3 * 200], (200 * 7) & 63);

    pal[3 * 5] = 1;   // default colour 5 no longer at entry 5
    memcpy(&pal[3 * 40], &tleta[3 * 5], 3);
    memcpy(&pal[3 * 90], &tleta[3 * 5], 3);
    EXPECT_EQ(getcolorblock(5), 40);
    EXPECT_EQ(getcolorblock(5 + 256), 40) << "the number is taken as a signed byte";
    memset(&pal[3 * 40], 1, 3);
    memset(&pal[3 * 90], 1, 3);
    EXPECT_EQ(getcolorblock(5), 255);
}

TEST(Palette, GetcolorsGivesTheValueThatShowsEachDefaultColour)
{
    openOnce();
    rampPalette();
    getcolors();
    for (int k = 0; k < 16; k++)
        EXPECT_EQ(ICOLOR[COLOR[k]], ICOLOR[k]) << k;
}

TEST(Display, SetfontTakesTheNamedFontsOrTheFallback)
{
    openOnce();
    struct Case {
        const char *name;
        int xx, yy, fx, fy;
    } cases[] = {
        {"8x16", 8, 16, 1, 2}, {"9x15", 9, 15, 1, 2}, {"6x10", 6, 10, 1, 2},
        {"7x14", 7, 14, 1, 2}, {"-", 6, 8, 1, 1},     {"10x20", 6, 8, 1, 1},
        {"8x16 ", 6, 8, 1, 1},
    };
    for (const Case &c : cases) {
        setfont(c.name);
        EXPECT_EQ(FONTXX, c.xx) << c.name;
        EXPECT_EQ(FONTYY, c.yy) << c.name;
        EXPECT_EQ(FONTX, c.fx) << c.name;
        EXPECT_EQ(FONTY, c.fy) << c.name;
        XGCValues v;
        XGetGCValues(Midisplay, Migc, GCFont, &v);
        EXPECT_EQ(v.font, Mifont) << c.name;
        XFontStruct *info = XQueryFont(Midisplay, Mifont);
        ASSERT_NE(info, nullptr) << c.name;
        if (c.fy == 2) {
            EXPECT_EQ(info->max_bounds.width, c.xx) << c.name;
            EXPECT_EQ(info->ascent + info->descent, c.yy) << c.name;
        } else {
            EXPECT_EQ(info->max_bounds.width, 6) << "fallback is a 6-wide font";
        }
        XFreeFontInfo(nullptr, info, 1);
    }
    XSync(Midisplay, False);
}
