// Frame-buffer writers as a whole: each sets the write cursor of its pixel
// width; lines, bars and text give, at every pixel width and in buffers
// that hold less than the frame, exactly the pixels of their rules applied
// point by point; and a picture larger than any one read of the file
// decodes whole, into a block and into the frame.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "draw_frame.h"
#include "koraxx.h"
#include "screen.h"

using Bytes = std::vector<unsigned char>;

constexpr int kSlot = 5;

// A PCX file: the header with Xmax and Ymax, the encoded pixels, the marker
// byte and 768 palette bytes.
static Bytes pcxFile(int xmax, int ymax, const Bytes &body)
{
    Bytes f;
    f.reserve(128 + body.size() + 1 + 768);
    f.resize(128, 0);
    f[0] = 10;
    f[3] = 8;
    f[8] = xmax & 0xFF;
    f[9] = (xmax >> 8) & 0xFF;
    f[10] = ymax & 0xFF;
    f[11] = (ymax >> 8) & 0xFF;
    f.insert(f.end(), body.begin(), body.end());
    f.push_back(12);
    for (int i = 0; i < 768; i++)
        f.push_back((unsigned char)(i * 37 + 11));
    return f;
}

// The pixel stream of a file as the format states it: from offset 128, a
// byte above 192 repeats the next one (byte - 192) times, any other byte is
// one pixel; every byte past the end of the file is 255.
static Bytes decodeAsStated(const Bytes &file, long count)
{
    auto byteAt = [&](size_t i) { return i < file.size() ? file[i] : 255; };
    Bytes px;
    size_t at = 128;
    while ((long)px.size() < count) {
        int b = byteAt(at++);
        int n = 1;
        if (b > 192) {
            n = b - 192;
            b = byteAt(at++);
        }
        for (int i = 0; i < n && (long)px.size() < count; i++)
            px.push_back((unsigned char)b);
    }
    return px;
}

class FrameWriters : public testing::Test {
protected:
    void SetUp() override
    {
        openScreenOnce();
        loadfont("/nonexistent/topaz.fon");   // the built-in glyphs
        INK = 7;
        PAPER = 2;
        FONTX = FONTY = 1;
        SETBUFFER = 1;
        SETIM = 0;
        CX = CY = 0;
    }
};

// ---- the write cursors ---------------------------------------------------

TEST_F(FrameWriters, EachSetsTheCursorOfItsPixelWidthAndTheEndOfTheBuffer)
{
    Bytes picture(16 * 8, 3);
    std::string path = writeFile("cursor.pcx", pcxFile(15, 7, picture));
    loadblock(kSlot, path.c_str());
    ASSERT_NE(grafi[kSlot], nullptr);
    struct Writer {
        const char *name;
        std::function<void()> write;
    };
    const std::vector<Writer> writers = {
        {"plot", [] { plot(3, 3); }},
        {"line along a row", [] { line(0, 2, 30, 2); }},
        {"line down a column", [] { line(4, 0, 4, 20); }},
        {"sloping line", [] { line(0, 0, 30, 17); }},
        {"box", [] { box(1, 1, 20, 15); }},
        {"bar", [] { bar(2, 2, 9, 9); }},
        {"clear", [] { clear(5); }},
        {"impri", [] { impri(8, 8, 'A'); }},
        {"printc", [] { printc(0, 10, "Zz"); }},
        {"putz", [] { putz(kSlot, 4, 4, 0, 0, 8, 4); }},
        {"putblock", [] { putblock(kSlot, 0, 0); }},
        {"loadpcx", [&] { loadpcx(path.c_str()); }},
    };
    for (int nb : kPixelWidths) {
        FakeFrame f(40, 24, nb);
        for (const Writer &w : writers) {
            SCOPED_TRACE(std::string(w.name) + ", " + std::to_string(nb) + "-byte pixels");
            pv = pv1 = nullptr;
            pvs = pvs1 = nullptr;
            pvi = pvi1 = nullptr;
            w.write();
            unsigned char *start = nb == 1 ? pv : nb == 2 ? reinterpret_cast<unsigned char *>(pvs)
                                                          : reinterpret_cast<unsigned char *>(pvi);
            unsigned char *end = nb == 1 ? pv1 : nb == 2 ? reinterpret_cast<unsigned char *>(pvs1)
                                                         : reinterpret_cast<unsigned char *>(pvi1);
            EXPECT_EQ(start, pvx);
            EXPECT_EQ(end, pvx + tamaBuffer);
            EXPECT_TRUE(f.guardsIntact());
        }
    }
    free(grafi[kSlot]);
    free(grafip[kSlot]);
    grafi[kSlot] = grafip[kSlot] = nullptr;
}

// ---- every pixel as its rule states it -------------------------------------

// Buffers of a 37 x 23 frame: whole, a few rows short, ending inside a row,
// and holding only part of the first row.
constexpr int kW = 37, kH = 23;
constexpr long kHeldPixels[] = {kW * kH, kW * 20, kW * 11 + 17, 9};

// The frame as the rules fill it, point by point: a point is set when it
// lies inside the frame and before the end of the buffer.
struct Expected {
    long held;
    std::vector<long> value;   // stored value per pixel, -1 for untouched
    Expected(long heldPixels) : held(heldPixels), value((size_t)kW * kH, -1) {}
    void atOffset(long o, long v)
    {
        if (o >= 0 && o < held)
            value[o] = v;
    }
    void point(long x, long y, long v)
    {
        if (x >= 0 && x < kW && y >= 0 && y < kH)
            atOffset(y * kW + x, v);
    }
};

// The sloping case: from the upper end, the major axis stepping every time
// and the minor one when the 16-bit error term reaches the major extent.
static void slopedAsStated(Expected &e, int x1, int y1, int x2, int y2, long ink)
{
    if (x1 > x2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    uint16_t dx = (uint16_t)((unsigned)x2 - (unsigned)x1);
    uint16_t dy = (uint16_t)(y2 > y1 ? (unsigned)y2 - (unsigned)y1 : (unsigned)y1 - (unsigned)y2);
    long x = y1 < y2 ? x1 : x2, y = y1 < y2 ? y1 : y2;
    int xstep = y1 < y2 ? 1 : -1;
    e.point(x, y, ink);
    uint16_t err = 0;
    if (dx > dy) {
        for (uint16_t n = dx; n > 0; n--) {
            x += xstep;
            err = (uint16_t)(err + dy);
            if (err >= dx) {
                err = (uint16_t)(err - dx);
                y++;
            }
            e.point(x, y, ink);
        }
    } else {
        for (uint16_t n = dy; n > 0; n--) {
            y++;
            err = (uint16_t)(err + dx);
            if (err >= dy) {
                err = (uint16_t)(err - dy);
                x += xstep;
            }
            e.point(x, y, ink);
        }
    }
}

// Vertical and horizontal lines: the range cut to the frame, then a plot
// per point.
static void straightAsStated(Expected &e, int x1, int y1, int x2, int y2, long ink)
{
    if (x1 == x2) {
        for (long y = std::max(std::min(y1, y2), 0); y <= std::min(std::max(y1, y2), kH); y++)
            e.point(x1, y, ink);
    } else {
        for (long x = std::max(std::min(x1, x2), 0); x <= std::min(std::max(x1, x2), kW); x++)
            e.point(x, y1, ink);
    }
}

// A bar: corners limited to the frame, rows from the top while a row ends
// before the end of the buffer.
static void barAsStated(Expected &e, int x1, int y1, int x2, int y2, long ink)
{
    auto limit = [](int v, int size) { return v < 0 ? 0 : v >= size ? size - 1 : v; };
    int left = limit(std::min(x1, x2), kW), right = limit(std::max(x1, x2), kW);
    int top = limit(std::min(y1, y2), kH), bottom = limit(std::max(y1, y2), kH);
    for (long y = top; y <= bottom && y * kW + right < e.held; y++)
        for (long x = left; x <= right; x++)
            e.atOffset(y * kW + x, ink);
}

// A character: every bit a FONTX x FONTY block at its linear offset.
static void charAsStated(Expected &e, int x, int y, int ch, long ink, long paper)
{
    const unsigned char *glyph = &tabla[(ch & 0xFF) * 8];
    for (int r = 0; r < 8; r++)
        for (int k = 0; k < FONTY; k++)
            for (int j = 0; j < 8; j++)
                for (int h = 0; h < FONTX; h++)
                    e.atOffset(((long)y + r * FONTY + k) * kW + x + j * FONTX + h,
                               (glyph[r] & (0x80 >> j)) ? ink : paper);
}

static void expectFrame(const FakeFrame &f, const Expected &e)
{
    int wrong = 0;
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            long v = e.value[(size_t)y * kW + x];
            unsigned long want = v < 0 ? f.stored(FakeFrame::kUntouched) : (unsigned long)v;
            if (f.at(x, y) != want && wrong++ < 4)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << f.at(x, y) << ", not "
                              << want;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(f.guardsIntact());
}

// Runs `cases` random cases of `draw` in each buffer at each pixel width:
// draw(e, rng, ink, paper) both draws with the library and fills e.
template <typename Draw>
static void compareEverywhere(int cases, Draw draw)
{
    std::mt19937 rng(20261223);
    for (int nb : kPixelWidths)
        for (long held : kHeldPixels) {
            FakeFrame f(kW, kH, nb);
            tamaBuffer = (int)(held * nb);
            for (int c = 0; c < cases; c++) {
                SCOPED_TRACE(std::to_string(nb) + "-byte pixels, " + std::to_string(held) +
                             " pixels held, case " + std::to_string(c));
                f.fill(FakeFrame::kUntouched);
                Expected e(held);
                draw(e, rng, (long)f.colour(INK), (long)f.colour(PAPER));
                expectFrame(f, e);
                if (testing::Test::HasFailure())
                    return;
            }
        }
}

TEST_F(FrameWriters, LinesSetThePointsOfTheirTraceThatTheBufferHolds)
{
    compareEverywhere(300, [](Expected &e, std::mt19937 &rng, long ink, long) {
        // Ends near the frame, so that lines cross every edge; one case in
        // ten far outside, one in ten straight.
        std::uniform_int_distribution<int> nearX(-40, kW + 40), nearY(-40, kH + 40), far(-70000, 70000);
        bool wide = rng() % 10 == 0;
        int x1 = wide ? far(rng) : nearX(rng), y1 = wide ? far(rng) : nearY(rng);
        int x2 = nearX(rng), y2 = nearY(rng);
        switch (rng() % 10) {
        case 0:
            x2 = x1;
            break;
        case 1:
            y2 = y1;
            break;
        }
        line(x1, y1, x2, y2);
        if (x1 == x2 || y1 == y2)
            straightAsStated(e, x1, y1, x2, y2, ink);
        else
            slopedAsStated(e, x1, y1, x2, y2, ink);
    });
}

TEST_F(FrameWriters, BarsFillTheRowsThatTheBufferHoldsWhole)
{
    compareEverywhere(100, [](Expected &e, std::mt19937 &rng, long ink, long) {
        std::uniform_int_distribution<int> nearX(-20, kW + 20), nearY(-20, kH + 20);
        int x1 = nearX(rng), y1 = nearY(rng), x2 = nearX(rng), y2 = nearY(rng);
        bar(x1, y1, x2, y2);
        barAsStated(e, x1, y1, x2, y2, ink);
    });
}

TEST_F(FrameWriters, CharactersAtEveryScaleSetTheCellPixelsThatTheBufferHolds)
{
    compareEverywhere(100, [](Expected &e, std::mt19937 &rng, long ink, long paper) {
        std::uniform_int_distribution<int> nearX(-30, kW + 10), nearY(-30, kH + 5), scale(1, 3);
        FONTX = scale(rng);
        FONTY = scale(rng);
        int x = nearX(rng), y = nearY(rng), ch = (int)(rng() % 256);
        impri(x, y, ch);
        charAsStated(e, x, y, ch, ink, paper);
    });
}

// ---- a picture larger than one read ---------------------------------------

// Random single pixels and runs, some crossing rows, two tokens in five a
// run of up to 63: about 60 KB of file for 240000 pixels, several tile-set
// sheets' worth.
static Bytes manyRuns(long pixels, std::mt19937 &rng)
{
    Bytes body;
    for (long n = 0; n < pixels;) {
        if (rng() % 5 < 3) {
            body.push_back((unsigned char)(rng() % 193));
            n++;
            continue;
        }
        int run = 1 + (int)(rng() % 63);
        if (rng() % 4 != 0)
            run = 1 + run % 12;
        body.push_back((unsigned char)(192 + run));
        body.push_back((unsigned char)(rng() % 256));
        n += run;
    }
    return body;
}

TEST_F(FrameWriters, APictureLargerThanOneReadDecodesWholeIntoABlockAndTheFrame)
{
    constexpr int kPicW = 600, kPicH = 400;   // Xmax 599, Ymax 399
    std::mt19937 rng(7);
    Bytes whole = pcxFile(kPicW - 1, kPicH - 1, manyRuns((long)kPicW * kPicH, rng));
    ASSERT_GT(whole.size(), 50000u);
    // Whole, and cut short at two places, where the rest decodes as 255 and
    // the palette is whatever the last 768 bytes are.
    for (size_t size : {whole.size(), (size_t)20001, (size_t)44444}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        Bytes file(whole.begin(), whole.begin() + size);
        std::string path = writeFile("large.pcx", file);
        Bytes want = decodeAsStated(file, (long)kPicW * kPicH);
        Bytes wantPal(768);
        for (size_t i = 0; i < 768; i++)
            wantPal[i] = file[file.size() - 768 + i] >> 2;

        loadblock(kSlot, path.c_str());
        ASSERT_NE(grafi[kSlot], nullptr);
        EXPECT_EQ(Bytes(grafi[kSlot] + 4, grafi[kSlot] + 4 + want.size()), want);
        EXPECT_EQ(Bytes(grafip[kSlot], grafip[kSlot] + 768), wantPal);
        EXPECT_EQ(Bytes(pal, pal + 768), wantPal);

        for (int nb : kPixelWidths) {
            SCOPED_TRACE(std::to_string(nb) + "-byte pixels");
            FakeFrame f(kPicW, kPicH, nb);
            loadpcx(path.c_str());
            long wrong = 0;
            // loadpcx has mapped the file's palette: the pixel tables are the server's.
            for (long k = 0; k < (long)want.size(); k++)
                if (f.atOffset(k) != f.stored(I2COLOR[want[k]]) && wrong++ < 4)
                    ADD_FAILURE() << "pixel " << k << " is " << f.atOffset(k) << ", not "
                                  << f.stored(I2COLOR[want[k]]);
            EXPECT_EQ(wrong, 0);
            EXPECT_TRUE(f.guardsIntact());
        }
    }
    free(grafi[kSlot]);
    free(grafip[kSlot]);
    grafi[kSlot] = grafip[kSlot] = nullptr;
}
