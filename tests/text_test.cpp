// Bitmap text: the built-in glyphs, both font-file layouts and their short
// and long files, characters at every scale and pixel width, the linear
// wrap, the 80-character limit, numbers, the error texts, and direct text.
#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include "draw_frame.h"
#include "koraxx.h"
#include "screen.h"

static const std::string kMissingFont = "/nonexistent/topaz.fon";

// A glyph is eight bytes, one per row from the top, so 'A' (65) starts at tabla[520]. The mask
// also turns a negative char into its code: -15 becomes 0xF1.
static const unsigned char *glyph(int ch)
{
    return &tabla[(ch & 0xFF) * 8];
}

// The highest bit is the leftmost column: col 0 tests 0x80 and col 7 tests 0x01.
static bool bitAt(int ch, int row, int col)
{
    return glyph(ch)[row] & (0x80 >> col);
}

// Glyph tables before each test: the built-in font, as the game has it
// when the font file is missing.
class Text : public testing::Test {
protected:
    // The tests change these globals, and the font file tests leave other bytes in tabla, so each
    // test of this fixture starts by setting them again.
    void SetUp() override
    {
        openScreenOnce();
        loadfont(kMissingFont.c_str());
        FONTX = FONTY = 1;
        INK = 4;
        PAPER = 9;
    }
};

// Every pixel of the frame: inside the cell at (x0, y0) the glyph's bits at
// the scale, in ink and paper; everywhere else untouched.
static void expectCell(const FakeFrame &f, int x0, int y0, int ch, int fx, int fy)
{
    // Counts every wrong pixel but reports just the first three, so that a shifted glyph does not
    // flood the log.
    int wrong = 0;
    for (int y = 0; y < f.h; y++)
        for (int x = 0; x < f.w; x++) {
            unsigned long want = f.stored(FakeFrame::kUntouched);
            // Integer division leads a scaled pixel back to its glyph bit: with x0 = 5 and fx = 2,
            // the pixels at x = 7 and x = 8 both give column 1.
            if (x >= x0 && x < x0 + 8 * fx && y >= y0 && y < y0 + 8 * fy)
                want = bitAt(ch, (y - y0) / fy, (x - x0) / fx) ? f.colour(INK) : f.colour(PAPER);
            if (f.at(x, y) != want && wrong++ < 3)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << f.at(x, y) << ", not "
                              << want;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(f.guardsIntact());
}

TEST(BuiltInFont, GlyphZeroIsBlankAndEveryPrintableCodeHasItsOwnGlyph)
{
    for (int r = 0; r < 8; r++)
        EXPECT_EQ(font8x8[r], 0) << "row " << r << " of glyph 0";
    std::set<std::vector<unsigned char>> seen;
    // The set is shared by both ranges below, so a glyph from the upper half that repeats one from
    // the lower half fails as well.
    auto check = [&](int c) {
        std::vector<unsigned char> g(&font8x8[c * 8], &font8x8[c * 8 + 8]);
        EXPECT_NE(g, std::vector<unsigned char>(8, 0)) << "code " << c << " is blank";
        EXPECT_TRUE(seen.insert(g).second) << "code " << c << " looks like another glyph";
    };
    for (int c = 0x21; c <= 0x7E; c++)
        check(c);
    for (int c = 0xA1; c <= 0xFE; c++)
        check(c);
    // The blank ones: space, no-break space.
    for (int c : {0x20, 0xA0})
        for (int r = 0; r < 8; r++)
            EXPECT_EQ(font8x8[c * 8 + r], 0);
}

TEST(BuiltInFont, SpanishLettersDifferFromTheirPlainLetters)
{
    struct Pair {
        int accented, plain;
    };
    constexpr Pair kPairs[] = {
        {0xE1, 'a'}, {0xE9, 'e'}, {0xED, 'i'}, {0xF3, 'o'}, {0xFA, 'u'}, {0xFC, 'u'}, {0xF1, 'n'},
        {0xC1, 'A'}, {0xC9, 'E'}, {0xCD, 'I'}, {0xD3, 'O'}, {0xDA, 'U'}, {0xDC, 'U'}, {0xD1, 'N'},
        {0xBF, '?'}, {0xA1, '!'},
    };
    for (const Pair &p : kPairs) {
        EXPECT_NE(memcmp(&font8x8[p.accented * 8], &font8x8[p.plain * 8], 8), 0)
            << "code " << p.accented;
        // The mark, or the dot of the inverted signs, sits in the top rows.
        EXPECT_TRUE(font8x8[p.accented * 8] || font8x8[p.accented * 8 + 1]) << "code " << p.accented;
    }
}

TEST(FontFile, MissingFileTakesTheBuiltInGlyphs)
{
    // Zeroing the table first means that a match can only come from loadfont.
    memset(tabla, 0, sizeof tabla);
    loadfont(kMissingFont.c_str());
    EXPECT_EQ(memcmp(tabla, font8x8, sizeof tabla), 0);
}

// Table of font files: what the file holds, what the glyph table and VARI
// hold afterwards. The table starts filled with 0xEE.
TEST(FontFile, BothLayoutsAndShortAndLongFiles)
{
    struct Case {
        const char *name;
        size_t size;
        bool header;      // first byte 0x53, nine free bytes, then glyph bytes
        size_t stored;    // glyph bytes that reach the table from its start
    };
    // At most 2040 glyph bytes, 255 glyphs of eight, are expected to reach the table. The sizes
    // lie around that bound and around the ten header bytes: 900 bytes with a header leave 890.
    constexpr Case kCases[] = {
        {"empty", 0, false, 0},
        {"one byte", 1, false, 1},
        {"header mark only", 1, true, 0},
        {"header and nothing after it", 10, true, 0},
        {"500 bytes", 500, false, 500},
        {"2040 bytes", 2040, false, 2040},
        {"2048 bytes", 2048, false, 2040},
        {"2050 bytes with header", 2050, true, 2040},
        {"2050 bytes without header", 2050, false, 2040},
        {"900 bytes with header", 900, true, 890},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> bytes(c.size);
        for (size_t i = 0; i < c.size; i++)
            bytes[i] = (unsigned char)(i * 7 + 1);   // never 0x53 at offset 0 nor 0xEE
        if (c.header && c.size > 0)
            bytes[0] = 0x53;
        // The free bytes run from 'b' to 'j'. None equals the 'x' that fills VARI, so a header
        // byte that was not stored shows up. The size test matters for the file of one byte.
        for (size_t i = 1; c.header && i < 10 && i < c.size; i++)
            bytes[i] = (unsigned char)('a' + i);
        std::string path = writeFile("font.fon", bytes);
        memset(tabla, 0xEE, sizeof tabla);
        memset(VARI, 'x', sizeof VARI);
        loadfont(path.c_str());

        // Glyph bytes start after the header: in the file of 900 bytes, tabla[0] comes from
        // bytes[10] and tabla[889] from bytes[899]. From there on the 0xEE filling must survive.
        size_t skip = c.header ? 10 : 0;
        for (size_t i = 0; i < sizeof tabla; i++) {
            unsigned char want = i < c.stored ? bytes[skip + i] : 0xEE;
            if (tabla[i] != want) {
                ADD_FAILURE() << "tabla[" << i << "] is " << (int)tabla[i] << ", not " << (int)want;
                break;
            }
        }
        // VARI holds the first byte, or the whole header.
        size_t inVari = c.size == 0 ? 0 : c.header ? std::min<size_t>(10, c.size) : 1;
        // A file that ends inside its header counts only the bytes it has: the mark alone gives
        // min(10, 1) = 1, and the rest of VARI must still be 'x'.
        for (size_t i = 0; i < sizeof VARI; i++)
            EXPECT_EQ((unsigned char)VARI[i], i < inVari ? bytes[i] : 'x') << "VARI[" << i << "]";
    }
    // 500 bytes without a header: glyphs 0..61 and the first four rows of 62.
    std::vector<unsigned char> five(500, 0x11);
    std::string path = writeFile("five.fon", five);
    memset(tabla, 0xEE, sizeof tabla);
    loadfont(path.c_str());
    EXPECT_EQ(tabla[61 * 8 + 7], 0x11);
    EXPECT_EQ(tabla[62 * 8 + 3], 0x11);
    EXPECT_EQ(tabla[62 * 8 + 4], 0xEE);
}

TEST_F(Text, OneCharacterAtEveryScaleAndPixelWidth)
{
    struct Scale {
        int fx, fy;
    };
    constexpr Scale kScales[] = {{1, 1}, {2, 2}, {1, 2}, {3, 1}, {2, 3}};
    for (int nb : kPixelWidths)
        for (const Scale &s : kScales) {
            SCOPED_TRACE("nb " + std::to_string(nb) + " scale " + std::to_string(s.fx) + "x" +
                         std::to_string(s.fy));
            FakeFrame f(64, 40, nb);
            FONTX = s.fx;
            FONTY = s.fy;
            impri(5, 3, 'A');
            expectCell(f, 5, 3, 'A', s.fx, s.fy);
        }
}

TEST_F(Text, InkAndPaperFollowEachPixelWidthsRule)
{
    // Every pixel width stores the pixel table's entries of INK and PAPER, cut to its width.
    for (int nb : kPixelWidths) {
        FakeFrame f(16, 8, nb);
        INK = 200;
        PAPER = 3;
        impri(0, 0, '#');
        // The expected values are worked out here from the pixel table, not asked of the frame:
        // width 1 keeps the low 8 bits, width 2 the low 16, and other widths the whole entry.
        unsigned long ink = nb == 1 ? testPixel(200) & 0xFF : nb == 2 ? testPixel(200) & 0xFFFF : testPixel(200);
        unsigned long paper = nb == 1 ? testPixel(3) & 0xFF : nb == 2 ? testPixel(3) & 0xFFFF : testPixel(3);
        std::set<unsigned long> values;
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                values.insert(f.at(x, y));
        // The sets must be equal, so a third value in the cell fails, and so does a cell drawn in
        // one colour only.
        EXPECT_EQ(values, (std::set<unsigned long>{ink, paper})) << "nb " << nb;
    }
}

TEST_F(Text, ARightEdgeCellContinuesOneRowLowerAtTheLeft)
{
    for (int nb : kPixelWidths) {
        FakeFrame f(40, 20, nb);
        impri(40 - 4, 5, 'W');
        for (int r = 0; r < 8; r++)
            for (int j = 0; j < 8; j++) {
                // A pixel's place is y * 40 + x, so a column past the edge runs on into the next
                // row. Bit 4 of glyph row 0 falls at 5 * 40 + 40 = 240, which is column 0 of row
                // 6.
                int x = j < 4 ? 36 + j : j - 4;
                int y = j < 4 ? 5 + r : 6 + r;
                EXPECT_EQ(f.at(x, y), bitAt('W', r, j) ? f.colour(INK) : f.colour(PAPER))
                    << "row " << r << " bit " << j << " nb " << nb;
            }
        EXPECT_FALSE(f.touched(4, 5)) << "nothing in the left part of the first row";
    }
}

TEST_F(Text, PixelsOutsideTheBufferAreDropped)
{
    for (int nb : kPixelWidths) {
        SCOPED_TRACE("nb " + std::to_string(nb));
        // Below the last row: the three rows inside are drawn.
        FakeFrame f(32, 10, nb);
        // With ten rows, a cell at y = 7 keeps glyph rows 0 to 2. The other five must not reach
        // the guards behind the buffer.
        impri(8, 7, 'H');
        for (int y = 7; y < 10; y++)
            for (int j = 0; j < 8; j++)
                EXPECT_EQ(f.at(8 + j, y), bitAt('H', y - 7, j) ? f.colour(INK) : f.colour(PAPER));
        EXPECT_TRUE(f.guardsIntact());

        // Left of the first pixel: row 0 of the glyph is cut, row 1 lands at
        // the right end of row 0.
        FakeFrame g(32, 10, nb);
        // Bits 0 to 3 of row 0 have the places -4 to -1 and are dropped, while bits 4 to 7 land on
        // 0 to 3. Row 1 starts at 32 - 4 = 28, still inside row 0 of the frame.
        impri(-4, 0, 'H');
        for (int j = 4; j < 8; j++)
            EXPECT_EQ(g.at(j - 4, 0), bitAt('H', 0, j) ? g.colour(INK) : g.colour(PAPER));
        for (int j = 0; j < 4; j++)
            EXPECT_EQ(g.at(28 + j, 0), bitAt('H', 1, j) ? g.colour(INK) : g.colour(PAPER));
        EXPECT_TRUE(g.guardsIntact());

        // Far away on either side, at a large scale: nothing.
        FakeFrame h(32, 10, nb);
        FONTX = FONTY = 3;
        impri(0, 1000000, 'H');
        // At scale 3 the cell is 24 pixels wide and would end beyond INT_MAX, so this also covers
        // a position that does not fit an int.
        impri(INT_MAX - 8, 0, 'H');
        impri(-1000000, -5, 'H');
        // The next pixel width draws its first two frames at scale 1, so the scale has to be put
        // back inside the loop.
        FONTX = FONTY = 1;
        for (int y = 0; y < 10; y++)
            for (int x = 0; x < 32; x++)
                EXPECT_FALSE(h.touched(x, y));
        EXPECT_TRUE(h.guardsIntact());
    }
}

TEST_F(Text, Code255IsABlankCell)
{
    FakeFrame f(16, 8, 4);
    impri(0, 0, 255);
    // A blank cell is still painted: all 64 pixels must hold the paper colour, not the untouched
    // value.
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            EXPECT_EQ(f.at(x, y), f.colour(PAPER));
    // Only the low 8 bits of the code count.
    FakeFrame g(16, 8, 4);
    impri(0, 0, 0x100 + 'A');
    expectCell(g, 0, 0, 'A', 1, 1);
}

TEST_F(Text, BufferedPrintcDrawsAtMost80Characters)
{
    std::string text(100, 'M');
    // The frame has room for 101 cells, so it is the character limit and not the right edge that
    // ends the text.
    FakeFrame f(101 * 8, 8, 1);
    printc(0, 0, text.c_str());
    // Cell 79, columns 632 to 639, is the last one drawn. One row is enough to look at because
    // paper pixels count as touched too.
    for (int cell = 0; cell < 100; cell++) {
        bool drawn = false;
        for (int x = cell * 8; x < cell * 8 + 8; x++)
            drawn = drawn || f.touched(x, 0);
        EXPECT_EQ(drawn, cell < 80) << "cell " << cell;
    }
}

TEST_F(Text, PrintcAdvancesByTheScaleAndStaysOnOneLine)
{
    // The same text is drawn twice, by printc into one frame and by single impri calls into the
    // other, and the pixels are compared. At scale 2 the second character starts at 4 + 16 = 20.
    FakeFrame f(64, 40, 2);
    FONTX = FONTY = 2;
    printc(4, 2, "AB");
    FakeFrame a(64, 40, 2);
    FONTX = FONTY = 2;
    impri(4, 2, 'A');
    impri(20, 2, 'B');
    EXPECT_EQ(f.pixels(), a.pixels());

    // Only the horizontal scale sets the advance: with FONTX 1 and FONTY 2 the second character
    // starts at 4 + 8 = 12. The impri calls below rely on the scale set here.
    FakeFrame g(64, 40, 2);
    FONTX = 1;
    FONTY = 2;
    printc(4, 2, "AB");
    FakeFrame b(64, 40, 2);
    impri(4, 2, 'A');
    impri(12, 2, 'B');
    EXPECT_EQ(g.pixels(), b.pixels());
}

TEST_F(Text, ZeroScaleDrawsNothing)
{
    // Either scale at zero, or a negative one, must stop both the string and the single character.
    for (auto [fx, fy] : {std::pair{0, 1}, {1, 0}, {0, 0}, {-1, 2}}) {
        FakeFrame f(64, 16, 1);
        FONTX = fx;
        FONTY = fy;
        printc(0, 0, "ABC");
        impri(10, 0, 'Z');
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 64; x++)
                EXPECT_FALSE(f.touched(x, y)) << fx << "x" << fy;
    }
}

TEST_F(Text, PrintnDrawsTheSignAndTheDigits)
{
    struct Case {
        int n;
        const char *text;
    };
    // INT_MIN is the hard case: its positive value does not fit an int, so a conversion that
    // negates first would go wrong.
    constexpr Case kCases[] = {{-25, "-25"}, {0, "0"}, {7, "7"}, {1234567, "1234567"},
                               {INT_MIN, "-2147483648"}, {INT_MAX, "2147483647"}};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.text);
        FakeFrame f(8 * 13, 8, 2);
        printn(0, 0, c.n);
        // VARI holds the digits and zeros after them.
        EXPECT_STREQ(VARI, c.text);
        // The string comparison stops at the first zero, so the bytes behind it are checked
        // separately; digits of an earlier, longer number would show here.
        for (size_t i = strlen(c.text); i < sizeof VARI; i++)
            EXPECT_EQ(VARI[i], 0);
        FakeFrame g(8 * 13, 8, 2);
        // The longest text has 11 characters and the frame 13 cells, so there is a free cell after
        // the last digit to test.
        for (size_t i = 0; c.text[i]; i++)
            impri(8 * (int)i, 0, c.text[i]);
        EXPECT_EQ(f.pixels(), g.pixels());
        EXPECT_FALSE(f.touched(8 * (int)strlen(c.text), 0));
    }
}

TEST_F(Text, ErrorDrawsItsTextAtTheTopLeft)
{
    struct Case {
        int code;
        const char *text;
    };
    // Codes 2, 8 and 13 have texts of their own; 5, 0 and -1 stand for the codes that get the
    // general one.
    constexpr Case kCases[] = {{2, "Fichero no encontrado"}, {8, "Memoria insuficiente"},
                               {13, "Dato invalido"},        {5, "Error desconocido"},
                               {0, "Error desconocido"},     {-1, "Error desconocido"}};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.text);
        FONTX = 2;
        FONTY = 1;
        FakeFrame f(8 * 2 * 24, 12, 4);
        error(c.code);
        FakeFrame g(8 * 2 * 24, 12, 4);
        // FONTX is 2, so characters are 16 pixels apart. The longest text, 21 characters, takes
        // 336 of the 384 columns.
        for (size_t i = 0; c.text[i]; i++)
            impri(16 * (int)i, 0, c.text[i]);
        EXPECT_EQ(f.pixels(), g.pixels());
        // Two untouched frames would compare equal too, so this proves that something was drawn.
        EXPECT_TRUE(f.touched(0, 0));
    }
}

// ---- on the window ------------------------------------------------------

static void resetWindow(int colour)
{
    // SETBUFFER goes to 0 before clear so that the colour lands on the window itself, and XSync
    // waits until the server has handled it.
    SETBUFFER = 0;
    clear(colour);
    XSync(Midisplay, False);
}

TEST_F(Text, BufferedTextReachesTheWindowInTheScreensPixels)
{
    paleta();
    SETBUFFER = 1;
    INK = 5;
    PAPER = 12;
    clear(0);
    FONTX = FONTY = 1;
    printc(10, 10, "Hola \xF1");
    FONTX = FONTY = 2;
    printc(10, 30, "\xC1gil");
    // The text is in the buffer until redraw, so the grab has to come after it.
    redraw();
    Grab g(Miventana, 0, 0, 120, 60);
    ASSERT_NE(g.image, nullptr);
    const char *lines[] = {"Hola \xF1", "\xC1gil"};
    int scale[] = {1, 2}, top[] = {10, 30};
    int wrong = 0;
    for (int l = 0; l < 2; l++)
        for (int i = 0; lines[l][i]; i++)
            for (int y = 0; y < 8 * scale[l]; y++)
                for (int x = 0; x < 8 * scale[l]; x++) {
                    // In the second line, at scale 2, character 1 and x = 3 give wx = 10 + 16 + 3
                    // = 29 and glyph column 3 / 2 = 1.
                    int wx = 10 + i * 8 * scale[l] + x, wy = top[l] + y;
                    bool bit = bitAt((unsigned char)lines[l][i], y / scale[l], x / scale[l]);
                    unsigned long want = windowPixel(bit ? INK : PAPER);
                    if (g.at(wx, wy) != want && wrong++ < 3)
                        ADD_FAILURE() << "(" << wx << ", " << wy << ") is " << g.at(wx, wy);
                }
    EXPECT_EQ(wrong, 0);
    // The first line has six characters, so column 10 + 48 = 58 is the first one behind it and
    // keeps the clear colour.
    EXPECT_EQ(g.at(10 + 6 * 8, 12), windowPixel(0)) << "beyond the last cell";
}

// The cell the core font fills for one character whose baseline is at y + FONTYY.
struct CoreCell {
    int width, ascent, descent;
};
static CoreCell coreCell()
{
    XFontStruct *fs = XQueryFont(testDisplay(), Mifont);
    // If the font cannot be queried, the cell falls back to the game's own measures with no
    // descent.
    CoreCell c{FONTXX, FONTYY, 0};
    if (fs) {
        c = {fs->max_bounds.width, fs->ascent, fs->descent};
        // This frees only the description; the font stays loaded, as the game still draws with it.
        XFreeFontInfo(nullptr, fs, 1);
    }
    return c;
}

TEST_F(Text, DirectPrintcDrawsTheWholeStringWithTheCoreFont)
{
    paleta();
    resetWindow(1);
    // The copy is taken after the window is cleared, so a later difference can only come from the
    // text drawn in between.
    std::vector<unsigned char> before(pvx, pvx + tamaBuffer);
    INK = 4;
    PAPER = 7;
    std::string text(100, 'M');
    printc(0, 100, text.c_str());
    CoreCell cell = coreCell();
    // The hundred cells must end by column 630 so that the probe one pixel behind them still lies
    // within the 640 columns grabbed.
    ASSERT_LE(100 * cell.width, 630);
    int base = 100 + FONTYY;
    Grab g(Miventana, 0, base - cell.ascent, 640, cell.ascent + cell.descent);
    ASSERT_NE(g.image, nullptr);
    // All 100 cells are filled, the last one included; after it, the clear colour.
    for (int i : {0, 79, 80, 99}) {
        // Cells 79 and 80 lie on either side of the limit that buffered text has. Each cell must
        // show some ink and nothing but ink and paper, which proves an opaque background.
        int ink = 0, other = 0;
        for (int y = base - cell.ascent; y < base + cell.descent; y++)
            for (int x = i * cell.width; x < (i + 1) * cell.width; x++) {
                unsigned long p = g.at(x, y);
                ink += p == windowPixel(INK);
                other += p != windowPixel(INK) && p != windowPixel(PAPER);
            }
        EXPECT_GT(ink, 0) << "cell " << i;
        EXPECT_EQ(other, 0) << "cell " << i;
    }
    EXPECT_EQ(g.at(100 * cell.width + 1, base - 1), windowPixel(1));
    EXPECT_EQ(memcmp(before.data(), pvx, tamaBuffer), 0) << "the frame buffer is left alone";
}

TEST_F(Text, DirectImpriDrawsOneOpaqueCharacter)
{
    paleta();
    resetWindow(1);
    INK = 6;
    PAPER = 4;
    impri(20, 200, 'A');
    CoreCell cell = coreCell();
    int base = 200 + FONTYY;
    // The grab starts at row 180, yet at() is given window coordinates, so the baseline needs no
    // shift.
    Grab g(Miventana, 0, 180, 60, 60);
    int ink = 0, paper = 0;
    for (int y = base - cell.ascent; y < base + cell.descent; y++)
        for (int x = 20; x < 20 + cell.width; x++) {
            ink += g.at(x, y) == windowPixel(INK);
            paper += g.at(x, y) == windowPixel(PAPER);
        }
    EXPECT_GT(ink, 0);
    // Ink and paper together must fill the cell: one of 6 by 13 pixels needs 78, and a pixel left
    // in the clear colour breaks the sum.
    EXPECT_EQ(ink + paper, cell.width * (cell.ascent + cell.descent));
    EXPECT_EQ(g.at(20 + cell.width, base - 2), windowPixel(1)) << "one character only";
    EXPECT_EQ(g.at(20, base - cell.ascent - 1), windowPixel(1));
}
