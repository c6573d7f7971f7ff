// Mapping palettes as a caller switching tile sets sees it: the pixel tables
// after a switch back, the colour requests each switch sends, refused
// colours at depth 8, a colormap of the program's own, a reopened display.
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include "child.h"
#include "koraxx.h"
#include "screen.h"

namespace {

// Few colours, each repeated over the palette as in a tile-set sheet, so
// that two sets fit a depth-8 colormap beside the server's own cells.
constexpr int kColours = 40;

struct Palette {
    unsigned char rgb[768];
};

// A palette of kColours colours numbered from `first`, colour k at the
// entries k, k + kColours, ...; different firsts give different colours.
Palette sheetPalette(int first)
{
    Palette p;
    for (int i = 0; i < 256; i++) {
        int k = first + i % kColours;
        p.rgb[3 * i] = (unsigned char)(k & 63);
        p.rgb[3 * i + 1] = (unsigned char)((k * 5 + 7) & 63);
        p.rgb[3 * i + 2] = (unsigned char)((k >> 6) * 7 + 1);
    }
    return p;
}

// What a caller sees of a mapping: both pixel tables and the request
// record as the mapping left it.
struct Tables {
    unsigned long icolor[256], i2color[256];
    unsigned long pixel;
    unsigned short red, green, blue;
};

Tables tables()
{
    Tables t;
    memcpy(t.icolor, ICOLOR, sizeof t.icolor);
    memcpy(t.i2color, I2COLOR, sizeof t.i2color);
    t.pixel = Micolor.pixel, t.red = Micolor.red, t.green = Micolor.green, t.blue = Micolor.blue;
    return t;
}

void expectSame(const Tables &a, const Tables &b, const char *what)
{
    for (int i = 0; i < 256; i++) {
        EXPECT_EQ(a.icolor[i], b.icolor[i]) << what << ": ICOLOR[" << i << "]";
        EXPECT_EQ(a.i2color[i], b.i2color[i]) << what << ": I2COLOR[" << i << "]";
    }
    EXPECT_EQ(a.pixel, b.pixel) << what << ": Micolor.pixel";
    EXPECT_EQ(a.red, b.red) << what;
    EXPECT_EQ(a.green, b.green) << what;
    EXPECT_EQ(a.blue, b.blue) << what;
}

// The sequence number of a round trip on the library's connection: every
// request the library sends in between takes one number.
unsigned roundTrip()
{
    xcb_connection_t *c = XGetXCBConnection(Midisplay);
    xcb_get_input_focus_cookie_t k = xcb_get_input_focus(c);
    free(xcb_get_input_focus_reply(c, k, nullptr));
    return k.sequence;
}

// Maps a palette as a tile-set switch does and counts the requests it sent.
unsigned mapCounting(const Palette &p)
{
    memcpy(pal, p.rgb, sizeof p.rgb);
    unsigned before = roundTrip();
    paletapal();
    return roundTrip() - before - 1;
}

int distinctColours(const Palette &p)
{
    std::set<int> all;
    for (int i = 0; i < 256; i++)
        all.insert(p.rgb[3 * i] << 16 | p.rgb[3 * i + 1] << 8 | p.rgb[3 * i + 2]);
    return (int)all.size();
}

// True when a pixel of the library's colormap shows the colour of 6-bit
// components rgb, to the precision of the visual (5 bits a channel at 15
// and 16 bits, rounded).
bool shows(unsigned long pixel, const unsigned char *rgb)
{
    XColor c{};
    c.pixel = pixel;
    XQueryColor(Midisplay, Mimapa, &c);
    int reach = nbscreen == 2 ? 2112 : 512;
    auto near = [&](unsigned short got, unsigned char want) { return std::abs(got - want * 1024) <= reach; };
    return near(c.red, rgb[0]) && near(c.green, rgb[1]) && near(c.blue, rgb[2]);
}

TEST(Palette, ASwitchBackSendsNoRequestAndGivesTheSameTables)
{
    openScreenOnce();
    const Palette a = sheetPalette(100), b = sheetPalette(200);
    // Never mapped before: every colour is asked, once.
    EXPECT_EQ(mapCounting(a), (unsigned)distinctColours(a));
    Tables firstA = tables();
    for (int i = 0; i < 256; i++)
        EXPECT_EQ(ICOLOR[i], serverPixel(&a.rgb[3 * i])) << "entry " << i << " shows its colour";
    EXPECT_EQ(mapCounting(b), (unsigned)distinctColours(b));
    Tables firstB = tables();

    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(mapCounting(a), 0u) << "switch back to a set already mapped";
        expectSame(tables(), firstA, "back to the first set");
        EXPECT_EQ(mapCounting(b), 0u);
        expectSame(tables(), firstB, "back to the second set");
    }

    // A set that shares most colours with one already seen asks only for
    // its new ones, each once however often the palette repeats it.
    Palette c = a;
    for (int i = 0; i < 10; i++)
        for (int j : {100 + i, 110 + i, 200 + i}) {
            c.rgb[3 * j] = 63;
            c.rgb[3 * j + 1] = (unsigned char)(40 + i);
            c.rgb[3 * j + 2] = 62;
        }
    EXPECT_EQ(mapCounting(c), 10u);
    for (int i = 0; i < 256; i++)
        EXPECT_EQ(ICOLOR[i], serverPixel(&c.rgb[3 * i])) << "entry " << i;
    EXPECT_EQ(mapCounting(c), 0u);
}

// The default colours and the search for their entries go through the same
// answers as the palettes.
TEST(Palette, DefaultColoursAfterASwitchBackAreTheSame)
{
    openScreenOnce();
    memcpy(pal, tleta, sizeof tleta);
    paleta();
    getcolors();
    unsigned char first[16];
    memcpy(first, COLOR, sizeof first);
    unsigned before = roundTrip();
    paleta();
    getcolors();
    EXPECT_EQ(roundTrip() - before - 1, 0u);
    for (int k = 0; k < 16; k++) {
        EXPECT_EQ(COLOR[k], first[k]) << k;
        EXPECT_EQ(ICOLOR[COLOR[k]], ICOLOR[k]) << k;
    }
}

// At depth 8 the colormap can be full. A refused colour takes the pixel of
// the request before it, as without remembered answers, and is asked again
// at the next mapping, when cells may have come free.
TEST(Palette, RefusedColoursTakeThePixelBeforeAndAreAskedAgain)
{
    openScreenOnce();
    if (Midepth != 8)
        GTEST_SKIP() << "only a depth-8 colormap fills up";
    const Palette known = sheetPalette(300);
    mapCounting(known);
    // Another client takes every free cell.
    Display *other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    Colormap map = DefaultColormap(other, DefaultScreen(other));
    std::vector<unsigned long> taken;
    unsigned long cell, planes;
    while (XAllocColorCells(other, map, False, &planes, 0, &cell, 1))
        taken.push_back(cell);
    XSync(other, False);

    // Entry 0 and 2 are colours already mapped; the rest are new.
    Palette p = known;
    for (int i = 0; i < 256; i++)
        if (i != 0 && i != 2) {
            p.rgb[3 * i] = (unsigned char)(i & 63);
            p.rgb[3 * i + 1] = 61;
            p.rgb[3 * i + 2] = (unsigned char)(i >> 6);
        }
    unsigned sent = mapCounting(p);
    EXPECT_EQ(sent, 254u) << "the new colours are asked; the known two are not";
    EXPECT_EQ(ICOLOR[0], serverPixel(&known.rgb[0]));
    EXPECT_EQ(ICOLOR[1], ICOLOR[0]) << "refused: the pixel of the request before";
    EXPECT_EQ(ICOLOR[2], serverPixel(&known.rgb[6]));
    for (int i = 3; i < 256; i++)
        EXPECT_EQ(ICOLOR[i], ICOLOR[2]) << "refused entry " << i;
    for (int i = 0; i < 256; i++)
        EXPECT_EQ(I2COLOR[i], ICOLOR[i]);

    // A refused first entry keeps the pixel the last request before it
    // left in Micolor.
    Palette q = p;
    memcpy(q.rgb, &p.rgb[3 * 5], 3);
    unsigned long left = Micolor.pixel;
    mapCounting(q);
    EXPECT_EQ(ICOLOR[0], left);

    // Cells come free: the refused colours are asked again and get them.
    XFreeColors(other, map, taken.data(), (int)taken.size(), 0);
    XSync(other, False);
    XCloseDisplay(other);
    Palette r = known;
    for (int i = 40; i < 80; i++)
        memcpy(&r.rgb[3 * i], &p.rgb[3 * i], 3);
    EXPECT_EQ(mapCounting(r), 40u);
    std::set<unsigned long> own;
    for (int i = 40; i < 80; i++) {
        own.insert(ICOLOR[i]);
        EXPECT_TRUE(shows(ICOLOR[i], &r.rgb[3 * i])) << "entry " << i;
    }
    EXPECT_EQ(own.size(), 40u) << "a cell of its own for each";
}

// A colormap of the program's own may be changed behind its back: every
// mapping asks for all 256 entries, as before.
TEST(Palette, AnotherColormapIsAskedEveryTime)
{
    openScreenOnce();
    const Palette a = sheetPalette(400);
    mapCounting(a);
    Tables inDefault = tables();
    Colormap defaultMap = Mimapa;
    Mimapa = XCreateColormap(Midisplay, Miventana, Mivisual, AllocNone);
    EXPECT_EQ(mapCounting(a), 256u);
    EXPECT_EQ(mapCounting(a), 256u);
    for (int i = 0; i < 256; i++)
        EXPECT_TRUE(shows(ICOLOR[i], &a.rgb[3 * i])) << "entry " << i;
    XFreeColormap(Midisplay, Mimapa);
    Mimapa = defaultMap;
    EXPECT_EQ(mapCounting(a), 0u) << "the default colormap's answers still hold";
    expectSame(tables(), inDefault, "back in the default colormap");
}

// A closed display takes its colours with it; a display opened afterwards
// is asked afresh.
TEST(Palette, AReopenedDisplayIsAskedAfresh)
{
    ChildResult r = runChild([] {
        const Palette a = sheetPalette(500);
        strcpy(VARI, "Deziv1");
        mode(10);
        unsigned first = mapCounting(a), again = mapCounting(a);
        mode(2);
        mode(10);
        unsigned reopened = mapCounting(a);
        bool right = true;
        for (int i = 0; i < 256; i++)
            right = right && shows(ICOLOR[i], &a.rgb[3 * i]);
        mode(2);
        fprintf(stderr, "%u %u %u %d\n", first, again, reopened, right);
        return first == (unsigned)distinctColours(a) && again == 0 && reopened == first && right ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0) << "requests first, again, after reopening; colours shown: " << r.err;
}

}  // namespace
