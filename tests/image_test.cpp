// Image blocks and PCX: run-length decoding, the even width, the 255 past
// the end of a file, copies with the linear wrap, the end-of-buffer cut, the
// unsigned positions and the colour key, the palettes, loadpcx, and files
// that are empty, short, truncated or claim absurd sizes.
#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include "capture.h"
#include "draw_frame.h"
#include "koraxx.h"
#include "screen.h"

using Bytes = std::vector<unsigned char>;

// The palette bytes a test file carries; components from a few levels, so
// that the 8-bit colormap has room for every colour they name.
static unsigned char paletteByte(int i, int seed)
{
    // Each level is a multiple of 4, so the shift to 6 bits that the tests expect loses nothing:
    // 0, 84, 168 and 252 become 0, 21, 42 and 63.
    static constexpr unsigned char kLevels[] = {0, 84, 168, 252};
    // The i / 3 term shifts the pattern from one colour to the next, and seed shifts the whole
    // table, so files with different seeds carry different palettes. With seed 0, bytes 0 to 3 are
    // 0, 252, 168 and 168.
    return kLevels[(i * 7 + seed + i / 3) % 4];
}

static Bytes header(int xmax, int ymax)
{
    // Bytes 4 to 7, the minimum corner in a PCX header, stay zero, so the size follows from the
    // maxima alone: Ymax + 1 rows, and Xmax + 1 columns rounded up to an even number.
    Bytes h(128, 0);
    h[0] = 10;
    h[1] = 5;
    h[2] = 1;
    h[3] = 8;
    h[8] = xmax & 0xFF;
    h[9] = (xmax >> 8) & 0xFF;
    h[10] = ymax & 0xFF;
    h[11] = (ymax >> 8) & 0xFF;
    // A recognisable filler, cut to 8 bits. The loadpcx test finds these bytes again in pal, which
    // zeros would make a much weaker check.
    for (int i = 12; i < 128; i++)
        h[i] = (unsigned char)(i * 3);
    return h;
}

// A whole PCX file: header, encoded pixels, marker and palette.
static Bytes pcx(int xmax, int ymax, const Bytes &body, int seed = 0)
{
    Bytes f = header(xmax, ymax);
    f.insert(f.end(), body.begin(), body.end());
    // The marker byte goes between the pixels and the 768 palette bytes. The palette is found by
    // counting back from the end of the file, so nothing may be appended after it.
    f.push_back(12);
    for (int i = 0; i < 768; i++)
        f.push_back(paletteByte(i, seed));
    return f;
}

// Encodes palette indices literally, escaping those above 191 as runs of one.
static Bytes literal(const Bytes &pixels)
{
    Bytes b;
    for (unsigned char p : pixels) {
        // A byte of 192 or more would be read as a run count, so it needs a count of one in front:
        // index 255 becomes C1 FF, while 191 is stored as it is.
        if (p >= 192)
            b.push_back(0xC1);
        b.push_back(p);
    }
    return b;
}

static int blockWidth(int slot)
{
    // A block starts with its width and height as 16-bit numbers, low byte first, and the pixels
    // follow from byte 4. The slot must hold a block, since none of these three helpers checks for
    // null.
    return grafi[slot][0] | grafi[slot][1] << 8;
}
static int blockHeight(int slot)
{
    return grafi[slot][2] | grafi[slot][3] << 8;
}
static Bytes blockPixels(int slot)
{
    const unsigned char *p = grafi[slot] + 4;
    // The result is a copy, so it can still be compared after the slot has been loaded again.
    return Bytes(p, p + (size_t)blockWidth(slot) * blockHeight(slot));
}

class Image : public testing::Test {
protected:
    // The drawing state is global and outlives a test, so each test starts from the same values.
    // The slots are not emptied: tests that need an empty one use 9 or 11, which nothing in these
    // tests loads.
    void SetUp() override
    {
        openScreenOnce();
        SETIM = 0;
        CX = CY = 0;
        FONTX = FONTY = 1;
        INK = 1;
        PAPER = 0;
        loadfont("/nonexistent/topaz.fon");
    }
};

TEST_F(Image, DecodesLiteralsRunsAndTheEvenWidth)
{
    struct Case {
        const char *name;
        int xmax, ymax;
        Bytes body;
        int width, height;
        Bytes pixels;
    };
    // 64 pixels despite the name: the 63 that the longest possible run gives (FF has 63 in its low
    // six bits) and a different one after it, which shows that the run stopped in time.
    Bytes sixtyThree(64, 7);
    sixtyThree[63] = 8;
    // Values stay below 150, so literal() adds no escapes and the body is exactly the 200 pixels
    // of two rows of 100.
    Bytes padded(100 * 2, 0);
    for (int i = 0; i < 200; i++)
        padded[i] = (unsigned char)(i % 150);
    Bytes wide(102, 3);
    // In the Xmax 100 case 101 columns round up to 102, which the body fills with runs of 63 and
    // 39. In the cut run, C5 asks for five pixels where only four remain, so the fifth is dropped
    // and the 01 after it is never a pixel.
    const std::vector<Case> cases = {
        {"literal bytes", 3, 0, {1, 2, 3, 4}, 4, 1, {1, 2, 3, 4}},
        {"C1 05 is one pixel of 5", 1, 0, {0xC1, 0x05, 0x06}, 2, 1, {5, 6}},
        {"FF 07 is 63 pixels of 7", 63, 0, {0xFF, 0x07, 0x08}, 64, 1, sixtyThree},
        {"C0 is one pixel of 192", 1, 0, {0xC0, 0x01}, 2, 1, {192, 1}},
        {"a run is cut at the last pixel", 3, 0, {0xC5, 0x09, 0x01}, 4, 1, {9, 9, 9, 9}},
        {"runs cross rows", 1, 2, {0xC3, 0x04, 0xC3, 0x05}, 2, 3, {4, 4, 4, 5, 5, 5}},
        {"Xmax 99 gives 100", 99, 1, literal(padded), 100, 2, padded},
        {"Xmax 100 gives 102", 100, 0, {0xC0 + 63, 3, 0xC0 + 39, 3}, 102, 1, wide},
        {"Xmax 0 gives 2", 0, 1, {1, 2, 3, 4}, 2, 2, {1, 2, 3, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        loadblock(2, writeFile("case.pcx", pcx(c.xmax, c.ymax, c.body)).c_str());
        // Must be an ASSERT, because the helpers below read through this pointer.
        ASSERT_NE(grafi[2], nullptr);
        EXPECT_EQ(blockWidth(2), c.width);
        EXPECT_EQ(blockHeight(2), c.height);
        EXPECT_EQ(blockPixels(2), c.pixels);
        ASSERT_NE(grafip[2], nullptr);
        for (int i = 0; i < 768; i++)
            ASSERT_EQ(grafip[2][i], paletteByte(i, 0) >> 2) << "palette byte " << i;
    }
}

TEST_F(Image, ATruncatedFileDecodesAs255AndTakesItsLastBytesAsPalette)
{
    // Ends inside a run: its value and everything after are 255. The file
    // is shorter than a palette, which is then read from its start.
    Bytes f = header(3, 1);
    // The header promises 4 x 2 pixels. After the literals 1 and 2, C2 announces two pixels whose
    // value is missing, so the other six all come out as 255.
    f.insert(f.end(), {1, 2, 0xC2});
    loadblock(2, writeFile("short.pcx", f).c_str());
    ASSERT_NE(grafi[2], nullptr);
    EXPECT_EQ(blockPixels(2), (Bytes{1, 2, 255, 255, 255, 255, 255, 255}));
    for (int i = 0; i < 768; i++) {
        // The file has 128 + 3 = 131 bytes. Palette bytes 0 to 130 are therefore the file's own
        // bytes shifted to 6 bits, header included, and the rest are 255 >> 2 = 63.
        int want = i < (int)f.size() ? f[i] >> 2 : 63;
        ASSERT_EQ(pal[i], want) << "pal[" << i << "]";
        ASSERT_EQ(grafip[2][i], want);
    }

    // Cut in the middle of the pixels of a larger picture.
    Bytes body(2000);
    for (int i = 0; i < 2000; i++)
        body[i] = (unsigned char)(i % 190);
    // 40 x 100 needs 4000 pixels and the body has 2000, all literals below 190. There is no marker
    // or palette either, so the last 768 pixel bytes are taken as colours.
    Bytes g = header(39, 99);
    g.insert(g.end(), body.begin(), body.end());
    loadblock(2, writeFile("cut.pcx", g).c_str());
    Bytes px = blockPixels(2);
    ASSERT_EQ(px.size(), 4000u);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), px.begin()));
    EXPECT_EQ(std::count(px.begin() + 2000, px.end(), 255), 2000);
    for (int i = 0; i < 768; i++)
        ASSERT_EQ(pal[i], g[g.size() - 768 + i] >> 2);
}

// A 32 x 32 block whose pixel (x, y) is index 20 + (x + 3y) mod 200, and a
// small one with the indices the colour key tests need.
static int tileIndex(int x, int y)
{
    // Inside the tile x + 3y is at most 31 + 93 = 124, so indices run from 20 to 144: never 0, and
    // never in need of an escape. A copy shifted by one column or one row gives other values.
    return 20 + (x + 3 * y) % 200;
}
// Fills slot 1 with the tile and slot 4 with a 4 x 2 block. pal ends up with the palette of the
// second file, which equals the first since both use seed 0.
static void loadTiles()
{
    Bytes px;
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++)
            px.push_back((unsigned char)tileIndex(x, y));
    loadblock(1, writeFile("tiles.pcx", pcx(31, 31, literal(px))).c_str());
    loadblock(4, writeFile("keys.pcx", pcx(3, 1, literal({0, 255, 5, 0, 7, 255, 5, 9}))).c_str());
}

struct Copy {
    const char *name;
    std::function<void()> draw;
    // The block pixel expected at frame (x, y), or -1 for untouched.
    std::function<int(int x, int y)> want;
};

// Runs each copy on a fresh frame for each pixel width and checks the whole frame, so a stray
// pixel outside the expected area fails as surely as a missing one.
static void runCopies(int w, int h, const std::vector<Copy> &copies)
{
    for (int nb : kPixelWidths)
        for (const Copy &c : copies) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(nb) + "-byte pixels");
            // The frame has to exist before draw() runs: putz and putblock take no target, and
            // what they draw is looked for here.
            FakeFrame f(w, h, nb);
            c.draw();
            int wrong = 0;
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    int k = c.want(x, y);
                    unsigned long want = k < 0 ? f.stored(FakeFrame::kUntouched) : f.image(k);
                    // The count rises only on a mismatch, because && stops before it otherwise.
                    // Three pixels are described and the rest only counted, which keeps a wholly
                    // wrong frame readable.
                    if (f.at(x, y) != want && wrong++ < 3)
                        ADD_FAILURE() << "(" << x << ", " << y << ") is " << f.at(x, y)
                                      << ", not " << want;
                }
            EXPECT_EQ(wrong, 0);
            EXPECT_TRUE(f.guardsIntact());
        }
}

static auto inRect(int dx, int dy, int sx, int sy, int w, int h)
{
    // Captures by value, since the lambda is called after inRect has returned and its parameters
    // are gone. The right and bottom edges are exclusive.
    return [=](int x, int y) {
        if (x < dx || x >= dx + w || y < dy || y >= dy + h)
            return -1;
        return tileIndex(sx + x - dx, sy + y - dy);
    };
}

TEST_F(Image, PutzCopiesRectanglesWithTheLinearWrapAndTheEndCut)
{
    loadTiles();
    auto nothing = [](int, int) { return -1; };
    // A negative destination drops the whole copy, whereas a negative source is clipped and moves
    // the destination: source x -3 with width 8 leaves 5 pixels starting at x 3. The INT_MAX cases
    // would show an offset or size that overflows and lands back inside the buffer.
    runCopies(640, 48, {
        {"whole tile", [] { putz(1, 10, 5, 0, 0, 32, 32); }, inRect(10, 5, 0, 0, 32, 32)},
        {"part of the tile", [] { putz(1, 3, 2, 4, 6, 8, 3); }, inRect(3, 2, 4, 6, 8, 3)},
        {"dy -32", [] { putz(1, 10, -32, 0, 0, 32, 32); }, nothing},
        {"dy -16: nothing, though half would show", [] { putz(1, 10, -16, 0, 0, 32, 32); }, nothing},
        {"dx -1", [] { putz(1, -1, 0, 0, 0, 32, 32); }, nothing},
        {"empty slot", [] { putz(9, 0, 0, 0, 0, 32, 32); }, nothing},
        {"slots outside 0..15", [] { putz(-1, 0, 0, 0, 0, 8, 8); putz(16, 0, 0, 0, 0, 8, 8); }, nothing},
        {"dx 630: the rest of each row starts the next frame row",
         [] { putz(1, 630, 2, 0, 0, 32, 4); },
         [](int x, int y) {
             // Ten columns fit, x 630 to 639, and show tile columns 0 to 9.
             if (x >= 630 && y >= 2 && y < 6)
                 return tileIndex(x - 630, y - 2);
             // The other 22 columns of each tile row land one frame row lower, so x 0 on row 3
             // shows column 10 of tile row 0.
             if (x < 22 && y >= 3 && y < 7)
                 return tileIndex(x + 10, y - 3);
             return -1;
         }},
        {"below the last row: cut at the end of the buffer, inside a row too",
         [] { putz(1, 620, 40, 0, 0, 32, 32); },
         [](int x, int y) {
             // Rows 40 to 47 take the first 20 columns of tile rows 0 to 7.
             if (y >= 40 && x >= 620)
                 return tileIndex(x - 620, y - 40);
             // The remaining 12 columns wrap to the next row. Those of tile row 7 would fall on
             // row 48, past the buffer, so that row is cut after its 20th pixel.
             if (y >= 41 && x < 12)
                 return tileIndex(x + 20, y - 41);
             return -1;
         }},
        {"far past the end", [] { putz(1, 0, 100000, 0, 0, 32, 32); putz(1, INT_MAX, 0, 0, 0, 32, 32); }, nothing},
        {"source past the right of the block: clipped", [] { putz(1, 0, 0, 28, 0, 10, 2); },
         inRect(0, 0, 28, 0, 4, 2)},
        {"source past the bottom: clipped", [] { putz(1, 0, 0, 0, 30, 3, 9); }, inRect(0, 0, 0, 30, 3, 2)},
        {"source left of the block: clipped, the destination moves", [] { putz(1, 0, 0, -3, 0, 8, 1); },
         inRect(3, 0, 0, 0, 5, 1)},
        {"source above the block: clipped, the destination moves", [] { putz(1, 0, 0, 0, -2, 2, 4); },
         inRect(0, 2, 0, 0, 2, 2)},
        {"huge size: the whole block", [] { putz(1, 0, 0, 0, 0, INT_MAX, INT_MAX); }, inRect(0, 0, 0, 0, 32, 32)},
        {"source wholly outside", [] { putz(1, 0, 0, 40, 0, 8, 8); putz(1, 0, 0, 0, 0, 0, 8); putz(1, 0, 0, 0, 0, -4, 8); }, nothing},
        {"putblock", [] { putblock(1, 100, 1); }, inRect(100, 1, 0, 0, 32, 32)},
        {"putblock at a negative place", [] { putblock(1, -1, 1); putblock(1, 5, -1); }, nothing},
    });
}

TEST_F(Image, TheColourKeySkipsOneIndexInPutzOnly)
{
    loadTiles();
    // Has to match the list loadTiles() stores in slot 4, row by row.
    static const int kKeys[8] = {0, 255, 5, 0, 7, 255, 5, 9};
    // Gives the picture expected when index skip is left out. No index is -1, so keyed(-1) expects
    // all eight pixels.
    auto keyed = [](int skip) {
        return [skip](int x, int y) {
            if (x >= 4 || y >= 2)
                return -1;
            int k = kKeys[y * 4 + x];
            return k == skip ? -1 : k;
        };
    };
    // The key is on from 256 upwards and the index is what exceeds 256: 261 skips 5 and 511 skips
    // 255. Plain 255 is below that, so it skips nothing. Each draw sets SETIM itself because the
    // cases run again for each pixel width.
    runCopies(8, 4, {
        {"SETIM 256 skips index 0", [] { SETIM = 256; putz(4, 0, 0, 0, 0, 4, 2); }, keyed(0)},
        {"SETIM 0 copies every pixel", [] { SETIM = 0; putz(4, 0, 0, 0, 0, 4, 2); }, keyed(-1)},
        {"SETIM 255 copies every pixel", [] { SETIM = 255; putz(4, 0, 0, 0, 0, 4, 2); }, keyed(-1)},
        {"SETIM 261 skips index 5", [] { SETIM = 261; putz(4, 0, 0, 0, 0, 4, 2); }, keyed(5)},
        {"SETIM 511 skips index 255", [] { SETIM = 511; putz(4, 0, 0, 0, 0, 4, 2); }, keyed(255)},
        {"putblock ignores the key", [] { SETIM = 256; putblock(4, 0, 0); }, keyed(-1)},
    });
    // SetUp resets this for tests of this fixture only; others in the same process would inherit
    // the key.
    SETIM = 0;
}

TEST_F(Image, EachPixelWidthStoresItsPartOfThePixelTable)
{
    loadTiles();
    for (int nb : kPixelWidths) {
        FakeFrame f(40, 4, nb);
        putz(1, 0, 0, 0, 0, 32, 1);
        for (int x = 0; x < 32; x++) {
            unsigned long full = testPixel(tileIndex(x, 0));
            // Spells out the truncation instead of asking the frame for its expected value, so a
            // mistake in FakeFrame::image cannot hide one in the copy. One byte keeps the low 8
            // bits, two bytes the low 16.
            unsigned long want = nb == 1 ? full & 0xFF : nb == 2 ? full & 0xFFFF : full;
            ASSERT_EQ(f.at(x, 0), want) << nb << " bytes, x " << x;
        }
    }
}

TEST_F(Image, LoadblockOfAMissingFileChangesNothing)
{
    loadTiles();
    // Both the addresses and the contents are compared: equal contents alone would not show a
    // block that was freed and built again.
    unsigned char *block = grafi[1], *palette = grafip[1];
    Bytes pixels = blockPixels(1);
    Bytes palBefore(pal, pal + sizeof pal);
    loadblock(1, "/nonexistent/tazu1.pcx");
    EXPECT_EQ(grafi[1], block);
    EXPECT_EQ(grafip[1], palette);
    EXPECT_EQ(blockPixels(1), pixels);
    EXPECT_EQ(Bytes(pal, pal + sizeof pal), palBefore);
    // These files are valid, so only the slot number can be the reason for loading nothing.
    loadblock(-1, writeFile("x.pcx", pcx(1, 0, {1, 2})).c_str());
    loadblock(16, writeFile("x.pcx", pcx(1, 0, {1, 2})).c_str());
    EXPECT_EQ(Bytes(pal, pal + sizeof pal), palBefore) << "slots outside 0..15 load nothing";
}

TEST_F(Image, TheBlocksPaletteReachesThePixelTablesOnlyThroughPaletablock)
{
    // Puts known defaults in the pixel tables. The file uses seed 3 to carry a palette unlike the
    // one in most other test files.
    paleta();
    std::vector<unsigned long> icolor(ICOLOR, ICOLOR + 256), i2color(I2COLOR, I2COLOR + 256);
    loadblock(6, writeFile("pal.pcx", pcx(1, 0, {1, 2}, 3)).c_str());
    for (int i = 0; i < 768; i++)
        ASSERT_EQ(pal[i], paletteByte(i, 3) >> 2);
    EXPECT_EQ(std::vector<unsigned long>(ICOLOR, ICOLOR + 256), icolor) << "loadblock maps nothing";
    EXPECT_EQ(std::vector<unsigned long>(I2COLOR, I2COLOR + 256), i2color);

    // Without this reset pal would still hold the colours from loadblock, and the check after
    // paletablock would pass even if it copied nothing.
    paleta();   // pal and the tables back to the defaults
    paletablock(6);
    for (int i = 0; i < 768; i++)
        ASSERT_EQ(pal[i], paletteByte(i, 3) >> 2);
    for (int k = 0; k < 256; k++) {
        // The wanted pixel is worked out from the 6-bit components now in pal. At depth 16,
        // I2COLOR keeps only its low 16 bits.
        unsigned long want = serverPixel(&pal[3 * k]);
        ASSERT_EQ(ICOLOR[k], want) << "entry " << k;
        ASSERT_EQ(I2COLOR[k], Midepth == 16 ? want & 0xFFFF : want);
    }

    // A slot without a palette leaves pal alone.
    Bytes before(pal, pal + sizeof pal);
    // Slot 11 is a valid number that was never loaded; -3 and 99 lie outside the table.
    paletablock(11);
    paletablock(-3);
    paletablock(99);
    EXPECT_EQ(Bytes(pal, pal + sizeof pal), before);
}

TEST_F(Image, AReloadedSlotShowsTheNewPicture)
{
    loadTiles();
    // A 4 x 1 picture replaces a 32 x 32 one, so a size or pixels left over from the larger block
    // would show.
    loadblock(1, writeFile("other.pcx", pcx(3, 0, {40, 41, 42, 43})).c_str());
    EXPECT_EQ(blockWidth(1), 4);
    EXPECT_EQ(blockPixels(1), (Bytes{40, 41, 42, 43}));
}

TEST_F(Image, PutzReachesTheWindowInTheScreensPixels)
{
    loadTiles();
    // Needed because loadblock fills only pal and the slot; ICOLOR, which the comparison reads,
    // would otherwise keep earlier colours.
    paletablock(1);
    SETBUFFER = 0;   // image copies go to the frame buffer whatever the mode
    putz(1, 200, 100, 0, 0, 32, 32);
    SETBUFFER = 1;
    redraw();
    Grab g(Miventana, 200, 100, 32, 32);
    ASSERT_NE(g.image, nullptr);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++)
            ASSERT_EQ(g.at(200 + x, 100 + y), ICOLOR[tileIndex(x, y)]) << x << ", " << y;
}

TEST_F(Image, LoadpcxDrawsAtCxCyAndLeavesTheHeaderInPal)
{
    paleta();
    SETBUFFER = 1;
    clear(0);
    // Taken before loadpcx maps the picture's palette, after which index 0 may stand for another
    // pixel.
    unsigned long background = windowPixel(0);
    Bytes px;
    for (int i = 0; i < 32; i++)
        px.push_back((unsigned char)(40 + i));
    Bytes file = pcx(7, 3, literal(px), 1);
    CX = 100;
    CY = 50;
    loadpcx(writeFile("pic.pcx", file).c_str());
    // The first 128 bytes are the raw header, not shifted; the palette's own bytes begin again at
    // 128.
    for (int i = 0; i < 128; i++)
        ASSERT_EQ(pal[i], file[i]) << "pal[" << i << "] holds the header";
    for (int i = 128; i < 768; i++)
        ASSERT_EQ(pal[i], paletteByte(i, 1) >> 2);
    // The pixel tables keep the picture's own colours.
    unsigned char rgb[3];
    // The colours are computed from the file, not from pal, because entries 40 to 42 begin at pal
    // bytes 120, 123 and 126, which the header has overwritten.
    for (int k = 40; k < 72; k++) {
        for (int c = 0; c < 3; c++)
            rgb[c] = paletteByte(3 * k + c, 1) >> 2;
        ASSERT_EQ(ICOLOR[k], serverPixel(rgb)) << "entry " << k;
    }
    redraw();
    // One column and one row more than the 8 x 4 picture, so the two checks at the end can see
    // that nothing was drawn past its right and bottom edges.
    Grab g(Miventana, 100, 50, 9, 5);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 8; x++) {
            unsigned long want = ICOLOR[40 + y * 8 + x];
            EXPECT_EQ(XGetPixel(offscreenBuffer, 100 + x, 50 + y), want);
            EXPECT_EQ(g.at(100 + x, 50 + y), want);
        }
    EXPECT_EQ(g.at(108, 50), background);
    EXPECT_EQ(g.at(100, 54), background);
    CX = CY = 0;
}

TEST_F(Image, LoadpcxAddressesLinearlyWithUnsigned16BitPositions)
{
    Bytes px;
    for (int i = 0; i < 16; i++)
        px.push_back((unsigned char)(60 + i));
    Bytes file = pcx(7, 1, literal(px), 2);
    std::string path = writeFile("wrap.pcx", file);
    for (int nb : kPixelWidths) {
        SCOPED_TRACE(std::to_string(nb) + "-byte pixels");
        FakeFrame f(20, 6, nb);
        // The value is -65520, whose low 16 bits are 16.
        CX = 16 - 65536;   // counts as 16
        CY = 1;
        loadpcx(path.c_str());
        // Row 0 of the picture: 4 pixels at the right of frame row 1, 4 at the left of row 2.
        for (int x = 0; x < 8; x++) {
            // Linear position 20 * 1 + 16 + x: x 3 gives (19, 1) and x 4 gives (0, 2).
            int fx = (16 + x) % 20, fy = 1 + (16 + x) / 20;
            // loadpcx maps the file's own palette, so the expected pixels are read from I2COLOR
            // after the call and not from the frame's test table.
            EXPECT_EQ(f.at(fx, fy), f.stored(I2COLOR[60 + x])) << "x " << x;
        }
        // The second picture row starts one frame row lower, at (16, 2), and wraps to row 3 in the
        // same way.
        for (int x = 0; x < 8; x++) {
            int fx = (16 + x) % 20, fy = 2 + (16 + x) / 20;
            EXPECT_EQ(f.at(fx, fy), f.stored(I2COLOR[68 + x]));
        }
        EXPECT_TRUE(f.guardsIntact());
    }
    CX = CY = 0;
}

// ---- bad input ------------------------------------------------------------

enum class Outcome {
    Unchanged,   // as for a missing file: slot, palette and pal as they were
    Loaded,      // a block of the claimed size, padded with 255
    Refused,     // error(8) drawn; no block, the old palette kept
};

TEST_F(Image, BadFilesHaveAClearOutcome)
{
    struct Case {
        const char *name;
        Bytes file;
        Outcome outcome;
        int width, height;
    };
    // 128 header bytes and 372 literals between 1 and 150. The 64 pixels are all present, but the
    // file is shorter than the 768 bytes of a palette.
    Bytes five = header(7, 7);
    for (int i = 0; five.size() < 500; i++)
        five.push_back((unsigned char)(1 + i % 150));
    Bytes tiny = header(4095, 4095);
    tiny.insert(tiny.end(), {1, 2, 3});
    Bytes shortHeader = header(3, 3);
    shortHeader.resize(127);
    // The width is stored in 16 bits after rounding: Xmax 0xFFFE means 65535 columns, which round
    // to 65536 and do not fit, while 0xFFFD gives 65534. For the area, 4096 x 4096 = 16777216
    // pixels is accepted and 4098 x 4096 = 16785408 is refused.
    const std::vector<Case> cases = {
        {"empty", {}, Outcome::Unchanged, 0, 0},
        {"one byte", {10}, Outcome::Unchanged, 0, 0},
        {"shorter than the header", shortHeader, Outcome::Unchanged, 0, 0},
        {"the header only", header(3, 1), Outcome::Loaded, 4, 2},
        {"500 bytes, shorter than a palette", five, Outcome::Loaded, 8, 8},
        {"65536 x 65536", header(0xFFFF, 0xFFFF), Outcome::Refused, 0, 0},
        {"65536 x 1", header(0xFFFE, 0), Outcome::Refused, 0, 0},
        {"1 x 65536", header(0, 0xFFFF), Outcome::Refused, 0, 0},
        {"65534 x 1", header(0xFFFD, 0), Outcome::Loaded, 65534, 1},
        {"4098 x 4096, above the bound", header(4096, 4095), Outcome::Refused, 0, 0},
        {"4096 x 4096 from a tiny file", tiny, Outcome::Loaded, 4096, 4096},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a good block and palette in slot 5, so "unchanged" and "old
        // palette kept" have something to be compared with, even after a refused case has left the
        // slot without a block.
        loadblock(5, writeFile("good.pcx", pcx(3, 0, {1, 2, 3, 4}, 2)).c_str());
        unsigned char *oldBlock = grafi[5], *oldPalette = grafip[5];
        Bytes palBefore(pal, pal + sizeof pal);
        std::string path = writeFile("bad.pcx", c.file);

        // Catches any message drawn during the load. 192 pixels hold 24 cells of 8, enough for the
        // 20 characters of the error text.
        FakeFrame frame(8 * 24, 8, 1);
        loadblock(5, path.c_str());
        // A second frame of the same size gets the same text through printc. Comparing the two
        // shows the message without a stored picture of it.
        FakeFrame message(8 * 24, 8, 1);
        printc(0, 0, "Memoria insuficiente");
        bool errorShown = frame.pixels() == message.pixels();
        bool frameUntouched = !frame.touched(0, 0) && !frame.touched(100, 4);

        switch (c.outcome) {
        case Outcome::Unchanged:
            EXPECT_EQ(grafi[5], oldBlock);
            EXPECT_EQ(grafip[5], oldPalette);
            EXPECT_EQ(Bytes(pal, pal + sizeof pal), palBefore);
            EXPECT_TRUE(frameUntouched) << "no message";
            break;
        case Outcome::Loaded: {
            ASSERT_NE(grafi[5], nullptr);
            EXPECT_EQ(blockWidth(5), c.width);
            EXPECT_EQ(blockHeight(5), c.height);
            const Bytes &f = c.file;
            const unsigned char *px = grafi[5] + 4;
            size_t n = (size_t)c.width * c.height;
            for (size_t i = 0; i < n; i++) {
                // Pixel i is file byte 128 + i, and beyond the end of the file it is 255.
                size_t at = 128 + i;   // every body byte here is a literal below 192
                int want = at < f.size() ? f[at] : 255;
                if (px[i] != want) {
                    // One report is enough: the largest case has over 16 million pixels.
                    ADD_FAILURE() << "pixel " << i << " is " << (int)px[i] << ", not " << want;
                    break;
                }
            }
            ASSERT_NE(grafip[5], nullptr);
            // The last 768 bytes, or the whole file from its start if it is shorter. The files
            // loaded in this table have 128, 131 or 500 bytes, so here the start is 0 and the
            // missing tail is 63.
            size_t from = f.size() > 768 ? f.size() - 768 : 0;
            for (size_t i = 0; i < 768; i++) {
                int want = from + i < f.size() ? f[from + i] >> 2 : 63;
                ASSERT_EQ(grafip[5][i], want) << "palette byte " << i;
            }
            EXPECT_TRUE(frameUntouched) << "no message";
            break;
        }
        case Outcome::Refused:
            // The old block is gone although the new one was refused, so the slot is empty and the
            // copies below have to cope with that.
            EXPECT_EQ(grafi[5], nullptr);
            EXPECT_EQ(grafip[5], oldPalette) << "the old palette stays";
            EXPECT_TRUE(errorShown) << "error(8) at the top left";
            {
                FakeFrame after(16, 16, 1);
                putz(5, 0, 0, 0, 0, 4, 4);
                putblock(5, 0, 0);
                EXPECT_FALSE(after.touched(0, 0)) << "a slot without a block draws nothing";
            }
            break;
        }
    }
}

TEST_F(Image, LoadpcxOfBadFilesNeitherCrashesNorStalls)
{
    Bytes five = header(7, 7);
    for (int i = 0; five.size() < 500; i++)
        five.push_back((unsigned char)(1 + i % 150));
    for (int nb : kPixelWidths) {
        SCOPED_TRACE(std::to_string(nb) + "-byte pixels");
        {
            // Too short for a header: nothing changes, pal included.
            FakeFrame f(64, 48, nb);
            // Taken after the frame is set up, so that only the two loads can account for a
            // difference.
            Bytes before(pal, pal + sizeof pal);
            loadpcx(writeFile("empty.pcx", {}).c_str());
            loadpcx(writeFile("short.pcx", Bytes(100, 7)).c_str());
            EXPECT_EQ(Bytes(pal, pal + sizeof pal), before);
            EXPECT_FALSE(f.touched(0, 0));
        }
        {
            // Claims 65536 x 65536: fills the frame with 255 from its first
            // missing pixel to the end, and stops there.
            FakeFrame f(64, 48, nb);
            // CX and CY are 0 from SetUp. One claimed row of 65536 pixels is already longer than
            // the 64 * 48 = 3072 pixels of the frame, so the linear copy has to stop at the end of
            // the buffer inside its first row.
            loadpcx(writeFile("huge.pcx", header(0xFFFF, 0xFFFF)).c_str());
            for (int y = 0; y < 48; y++)
                for (int x = 0; x < 64; x++)
                    ASSERT_EQ(f.at(x, y), f.stored(I2COLOR[255])) << x << ", " << y;
            EXPECT_TRUE(f.guardsIntact());
        }
        {
            // 500 bytes: the pixels there are, then 255; the palette from the start.
            FakeFrame f(64, 48, nb);
            CX = 2, CY = 3;
            loadpcx(writeFile("five.pcx", five).c_str());
            CX = CY = 0;
            // Only the 64 pixels the header claims are drawn; the file has enough bytes for them,
            // so none is 255 here.
            for (int k = 0; k < 64; k++)
                ASSERT_EQ(f.at(2 + k % 8, 3 + k / 8), f.stored(I2COLOR[five[128 + k]]));
            // The picture covers x 2 to 9, so (10, 3) is the first pixel to its right.
            EXPECT_FALSE(f.touched(10, 3));
            EXPECT_TRUE(f.guardsIntact());
        }
    }
}

TEST(ImageStubs, GetzAndGetblockSaySoOnStandardOutput)
{
    // Output must be redirected before the calls. The expected text also fixes their order and the
    // blank after each message, with no line break.
    CaptureFd out(1);
    getz();
    getblock();
    EXPECT_EQ(out.finish(), "rutina de getz no implementada rutina de getblock no implementada ");
}
