// Drawing primitives: the exact pixel sets of plot, line, box and bar in the
// frame buffer at every pixel width, their direct results on the window,
// and one screenshot of a frame with text, lines, boxes, bars and a picture.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include "draw_frame.h"
#include "koraxx.h"
#include "screen.h"
#include "xserver.h"

using Pixel = std::pair<int, int>;
using PixelSet = std::set<Pixel>;

// Both corners are included, so rect(0, 470, 0, 479) is ten pixels of column 0. Corners must come
// smallest first, as a reversed range gives an empty set.
static PixelSet rect(int x1, int y1, int x2, int y2)
{
    PixelSet s;
    for (int y = y1; y <= y2; y++)
        for (int x = x1; x <= x2; x++)
            s.insert({x, y});
    return s;
}

// The corners are inserted by both loops, but the set keeps one of each, so the result compares
// equal to a set gathered pixel by pixel.
static PixelSet outline(int x1, int y1, int x2, int y2)
{
    PixelSet s;
    for (int x = x1; x <= x2; x++)
        s.insert({x, y1}), s.insert({x, y2});
    for (int y = y1; y <= y2; y++)
        s.insert({x1, y}), s.insert({x2, y});
    return s;
}

class Draw : public testing::Test {
protected:
    // The drawing state is global and the cases change INK, so both colours are set again before
    // each test. SETBUFFER is not: a test either sets it or draws into a FakeFrame, which sets it
    // to 1 and puts the old value back.
    void SetUp() override
    {
        openScreenOnce();
        INK = 7;
        PAPER = 0;
    }
};

struct Case {
    const char *name;
    // Called once for each pixel width, so it must draw the same thing every time.
    std::function<void()> draw;
    PixelSet want;
};

// Each case against a 640 x 480 frame of its own: exactly the wanted pixels
// hold the ink, the rest of the frame and the guards are untouched.
static void runCases(const std::vector<Case> &cases)
{
    for (int nb : kPixelWidths) {
        // Lives for one pass of the loop: its destructor puts the real frame's globals back before
        // the next width saves them again.
        FakeFrame f(640, 480, nb);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(nb) + "-byte pixels");
            // The cases of one width share the frame, so the pixels of the case before must go
            // first.
            f.fill(FakeFrame::kUntouched);
            c.draw();
            PixelSet got;
            bool inkOnly = true;
            for (int y = 0; y < 480; y++)
                for (int x = 0; x < 640; x++)
                    if (f.touched(x, y)) {
                        got.insert({x, y});
                        // Position and value are checked apart: the set says where something was
                        // drawn, this flag whether it was INK. A case must not use ink 17, whose
                        // one-byte value, 255 - 17 = 0xEE, equals the untouched fill.
                        inkOnly = inkOnly && f.at(x, y) == f.colour(INK);
                    }
            EXPECT_EQ(got, c.want);
            EXPECT_TRUE(inkOnly) << "a pixel other than the ink's value";
            EXPECT_TRUE(f.guardsIntact());
        }
    }
}

TEST_F(Draw, PlotSetsOnePixelInsideTheFrameOnly)
{
    // Without a check of x, plot(640, 0) would land at offset 640, which is pixel (0, 1), and show
    // up in the set; plot(-1, 0) would land one pixel before the frame, in the guard bytes.
    runCases({
        {"plot(Wancho, 0)", [] { plot(640, 0); }, {}},
        {"plot(0, Walto)", [] { plot(0, 480); }, {}},
        {"plot(-1, 0)", [] { plot(-1, 0); }, {}},
        {"plot(0, -1)", [] { plot(0, -1); }, {}},
        {"plot(last pixel)", [] { plot(639, 479); }, {{639, 479}}},
        {"plot(0, 0)", [] { plot(0, 0); }, {{0, 0}}},
        {"point", [] { point(); }, {}},
    });
}

TEST_F(Draw, StraightLinesAreCutToTheFrame)
{
    PixelSet row3, col10;
    for (int x = 0; x < 640; x++)
        row3.insert({x, 3});
    for (int y = 5; y <= 20; y++)
        col10.insert({10, y});
    runCases({
        {"single point", [] { line(5, 5, 5, 5); }, {{5, 5}}},
        {"vertical upwards", [] { line(10, 20, 10, 5); }, col10},
        {"vertical downwards", [] { line(10, 5, 10, 20); }, col10},
        {"horizontal past both edges", [] { line(-10, 3, 700, 3); }, row3},
        {"horizontal reversed", [] { line(700, 3, -10, 3); }, row3},
        {"vertical above the frame", [] { line(10, -8, 10, -2); }, {}},
        {"vertical above, reversed", [] { line(10, -2, 10, -8); }, {}},
        {"vertical past the bottom", [] { line(0, 470, 0, 900); }, rect(0, 470, 0, 479)},
        {"vertical right of the frame", [] { line(640, 0, 640, 10); }, {}},
        {"horizontal below the frame", [] { line(0, 480, 10, 480); }, {}},
    });
}

// The minor axis steps only once its error sum reaches the major extent. For line(0, 0, 3, 1) the
// sum runs 1, 2, 3, so y moves only at the last pixel. Both orders of the ends trace from the
// upper one, hence the same pixels.
TEST_F(Draw, SlopedLinesStepLateAndGiveTheSamePixelsEitherWay)
{
    PixelSet diag = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}};
    // The trace starts at the real end (-5, -5), not at the frame's edge. With extents 8 and 15 it
    // enters at (0, 5) after ten steps; cutting the line first and tracing from there could shift
    // the later steps.
    PixelSet leaving = {{0, 5}, {0, 6}, {1, 7}, {1, 8}, {2, 9}, {3, 10}};
    PixelSet corner = rect(630, 470, 639, 479);
    // Keeps the diagonal (630, 470) to (639, 479). The loop header does not advance, because erase
    // already returns the next element.
    for (auto it = corner.begin(); it != corner.end();)
        it = it->first - 630 == it->second - 470 ? std::next(it) : corner.erase(it);
    runCases({
        {"shallow", [] { line(0, 0, 3, 1); }, {{0, 0}, {1, 0}, {2, 0}, {3, 1}}},
        {"shallow reversed", [] { line(3, 1, 0, 0); }, {{0, 0}, {1, 0}, {2, 0}, {3, 1}}},
        {"shallow rising", [] { line(0, 1, 3, 0); }, {{3, 0}, {2, 0}, {1, 0}, {0, 1}}},
        {"shallow rising reversed", [] { line(3, 0, 0, 1); }, {{3, 0}, {2, 0}, {1, 0}, {0, 1}}},
        {"steep", [] { line(0, 0, 1, 3); }, {{0, 0}, {0, 1}, {0, 2}, {1, 3}}},
        {"steep reversed", [] { line(1, 3, 0, 0); }, {{0, 0}, {0, 1}, {0, 2}, {1, 3}}},
        {"45 degrees", [] { line(0, 0, 4, 4); }, diag},
        {"45 degrees reversed", [] { line(4, 4, 0, 0); }, diag},
        {"leaving the top left", [] { line(-5, -5, 3, 10); }, leaving},
        {"leaving the top left reversed", [] { line(3, 10, -5, -5); }, leaving},
        {"leaving the bottom right", [] { line(630, 470, 650, 490); }, corner},
        {"wholly outside", [] { line(-50, -40, -10, -3); }, {}},
    });
}

TEST_F(Draw, BoxesAndBars)
{
    // A bar's corners are limited to the frame rather than cut: x from 700 to 800 becomes 639 to
    // 639, which leaves one column. A box is four lines, so one whose sides all lie outside draws
    // nothing.
    PixelSet strip;
    for (int y = 10; y <= 20; y++)
        strip.insert({639, y});
    runCases({
        {"box", [] { box(3, 10, 317, 150); }, outline(3, 10, 317, 150)},
        {"box given the other corners", [] { box(317, 150, 3, 10); }, outline(3, 10, 317, 150)},
        {"box past the edges", [] { box(-5, -5, 700, 500); }, {}},
        {"box on the edges", [] { box(0, 0, 639, 479); }, outline(0, 0, 639, 479)},
        {"bar corners reversed", [] { bar(10, 10, 5, 5); }, rect(5, 5, 10, 10)},
        {"bar right of the frame", [] { bar(700, 10, 800, 20); }, strip},
        {"bar above and left", [] { bar(-5, -5, -1, -1); }, {{0, 0}}},
        {"bar one pixel wide", [] { bar(20, 30, 20, 40); }, rect(20, 30, 20, 40)},
        {"bar over the whole frame", [] { bar(-100, -100, 9999, 9999); }, rect(0, 0, 639, 479)},
        {"bar below the frame", [] { bar(5, 600, 7, 700); }, rect(5, 479, 7, 479)},
    });
}

TEST_F(Draw, EachPixelWidthStoresTheInkByItsRule)
{
    // Every pixel width stores the pixel table's entry of INK, cut to its width.
    for (int nb : kPixelWidths) {
        FakeFrame f(16, 16, nb);
        INK = 9;
        plot(1, 1);
        line(0, 3, 15, 3);
        line(0, 5, 15, 9);
        box(2, 10, 6, 14);
        bar(10, 10, 12, 12);
        // Worked out here rather than taken from f.colour. Ink 9 is 0x7F0953F6, so the frames hold
        // 0xF6, 0x53F6 and the whole value.
        unsigned long want = nb == 1 ? testPixel(9) & 0xFF : nb == 2 ? testPixel(9) & 0xFFFF : testPixel(9);
        // At least one pixel from each primitive, with both ends of the sloped line.
        for (Pixel p : PixelSet{{1, 1}, {7, 3}, {0, 5}, {15, 9}, {2, 12}, {11, 11}})
            EXPECT_EQ(f.at(p.first, p.second), want) << nb << " bytes at " << p.first;
    }
}

// ---- on the window ------------------------------------------------------

static void directCanvas()
{
    paleta();
    // Must come before clear, so that colour 1 reaches the window itself; inkOnWindow expects it
    // as the background.
    SETBUFFER = 0;
    clear(1);
}

// Takes window coordinates. INK must still be the colour drawn and must not be 1; a pixel that is
// neither fails the test on the spot.
static PixelSet inkOnWindow(int x0, int y0, int w, int h)
{
    Grab g(Miventana, x0, y0, w, h);
    PixelSet s;
    for (int y = y0; y < y0 + h; y++)
        for (int x = x0; x < x0 + w; x++)
            if (g.at(x, y) == windowPixel(INK))
                s.insert({x, y});
            else
                EXPECT_EQ(g.at(x, y), windowPixel(1)) << "(" << x << ", " << y << ")";
    return s;
}

// Direct bars leave out the right column and bottom row: corners 5 and 10 fill 5 to 9, where the
// buffered bar fills 5 to 10. A bar of zero width or height therefore draws nothing.
TEST_F(Draw, DirectBarsFillOnePixelLessEachWay)
{
    directCanvas();
    std::vector<unsigned char> before(pvx, pvx + tamaBuffer);
    INK = 5;
    bar(10, 10, 5, 5);
    bar(20, 30, 20, 40);
    bar(40, 5, 50, 5);
    EXPECT_EQ(inkOnWindow(0, 0, 60, 50), rect(5, 5, 9, 9));
    EXPECT_EQ(memcmp(before.data(), pvx, tamaBuffer), 0) << "the frame buffer is left alone";
}

TEST_F(Draw, DirectLinesPlotsAndBoxesGoToTheServer)
{
    directCanvas();
    INK = 3;
    plot(2, 2);
    plot(-1, 4);
    line(5, 20, 5, 10);
    line(-10, 30, 700, 30);
    box(20, 5, 40, 15);
    PixelSet want = {{2, 2}};
    for (int y = 10; y <= 20; y++)
        want.insert({5, y});
    for (int x = 0; x < 640; x++)
        want.insert({x, 30});
    PixelSet o = outline(20, 5, 40, 15);
    want.insert(o.begin(), o.end());
    // Unlike direct bars, lines and boxes include their far ends. The grab stops at row 39, and
    // plot(-1, 4) must leave no trace in it.
    EXPECT_EQ(inkOnWindow(0, 0, 640, 40), want);
    // A sloped line is the server's: both ends are on it.
    line(100, 100, 130, 111);
    Grab g(Miventana, 100, 100, 31, 12);
    EXPECT_EQ(g.at(100, 100), windowPixel(INK));
    EXPECT_EQ(g.at(130, 111), windowPixel(INK));
}

TEST_F(Draw, BufferedPrimitivesReachTheWindowInTheScreensPixels)
{
    paleta();
    SETBUFFER = 1;
    clear(0);
    INK = 6;
    box(10, 10, 30, 20);
    INK = 13;
    bar(40, 10, 50, 20);
    INK = 2;
    line(60, 10, 80, 20);
    // The primitives have only written to the frame buffer so far; the window shows them after
    // this call.
    redraw();
    Grab g(Miventana, 0, 0, 100, 30);
    EXPECT_EQ(g.at(10, 15), windowPixel(6));
    EXPECT_EQ(g.at(30, 20), windowPixel(6));
    EXPECT_EQ(g.at(20, 15), windowPixel(0));
    EXPECT_EQ(g.at(45, 15), windowPixel(13));
    EXPECT_EQ(g.at(60, 10), windowPixel(2));
    EXPECT_EQ(g.at(80, 20), windowPixel(2));
}

// A small PCX of 64 x 32: colour bands built from literal bytes and runs.
static std::vector<unsigned char> bandsPcx()
{
    std::vector<unsigned char> f(128, 0);
    f[0] = 10, f[1] = 5, f[2] = 1, f[3] = 8;
    // Xmax and Ymax are the size less one, 63 and 31; their high bytes stay zero.
    f[8] = 63, f[10] = 31;
    for (int y = 0; y < 32; y++)
        for (int band = 0; band < 4; band++) {
            // Gives 60 to 75, a new set of four every eight rows: row 17, band 2 is 60 + 2 + 8 =
            // 70.
            int index = 60 + band + (y / 8) * 4;   // above the header bytes loadpcx leaves in pal
            // A run of 16 pixels, so four bands make a row of 64.
            f.push_back(0xC0 + 16);
            f.push_back((unsigned char)index);
        }
    f.push_back(12);
    for (int i = 0; i < 256; i++) {
        // The loader keeps the top six bits of a palette byte, so the two low bits are cleared
        // here and nothing is lost.
        f.push_back((unsigned char)((i * 37) & 0xFC));
        f.push_back((unsigned char)((i * 91) & 0xFC));
        f.push_back((unsigned char)((i * 53) & 0xFC));
    }
    return f;
}

TEST_F(Draw, ScreenshotOfAFrameWithEveryKindOfDrawing)
{
    paleta();
    SETBUFFER = 1;
    loadfont("/nonexistent/topaz.fon");
    clear(8);
    CX = 400, CY = 300;
    loadpcx(writeFile("bands.pcx", bandsPcx()).c_str());
    // loadpcx has mapped the picture's own palette, so the standard one is set again before
    // drawing by colour number.
    paleta();
    loadblock(3, writeFile("bands.pcx", bandsPcx()).c_str());
    putz(3, 480, 300, 16, 0, 48, 32);
    INK = 1, PAPER = 4;
    FONTX = FONTY = 1;
    // The literal is split after \xF1 because a hex escape takes in every hex digit that follows,
    // and the "a" of "ana" is one.
    printc(10, 10, "Escala 1: \xA1Hola, ma\xF1" "ana! \xBFQu\xE9 tal? \xC1\xC9\xCD\xD3\xDA\xDC\xD1 0123456789");
    FONTX = FONTY = 2;
    INK = 5, PAPER = 0;
    printc(10, 30, "Escala 2: Puntuaci\xF3n 1234");
    FONTX = FONTY = 1;
    INK = 2;
    line(10, 80, 300, 200);
    line(10, 200, 300, 80);
    line(10, 210, 300, 210);
    INK = 7;
    box(320, 80, 620, 200);
    box(325, 85, 615, 195);
    INK = 6;
    bar(20, 230, 200, 280);
    INK = 3;
    bar(220, 230, 380, 280);
    redraw();

    // The window shows exactly the frame.
    Grab g(Miventana, 0, 0, 640, 480);
    ASSERT_NE(g.image, nullptr);
    int wrong = 0;
    // Mismatches are counted, so a bad frame gives one failure instead of up to 307200.
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++)
            wrong += g.at(x, y) != XGetPixel(offscreenBuffer, x, y);
    EXPECT_EQ(wrong, 0);
    // Two blank images would also match, so one pixel inside the bar of ink 6 shows that the
    // drawing took place.
    EXPECT_EQ(g.at(100, 250), windowPixel(6));

    if (const char *dir = getenv("KORA_SHOT_DIR")) {
        // The depth is in the name so that runs at different depths keep separate pictures.
        std::string path = std::string(dir) + "/drawing-d" + std::to_string(testDepth()) + ".png";
        EXPECT_EQ(saveWindowPng(Miventana, path), path);
    }
}
