// Bitmap text: the glyph table and its font file, characters, strings,
// numbers and the numbered error messages.
#include <cstdio>
#include <cstring>

#include <X11/Xlib.h>

#include "events.h"
#include "frame.h"
#include "koraxx.h"
#include "scale.h"

constexpr int kGlyphRows = 8;
constexpr int kGlyphs = 255;                    // codes 0..254; 255 has no glyph
constexpr int kTableBytes = kGlyphs * kGlyphRows;
constexpr int kHeaderMark = 0x53;               // 'S': the file starts with a 10-byte header
constexpr int kHeaderBytes = 10;
constexpr int kMaxPrinted = 80;                 // buffered printc stops after this many
constexpr int kDirectTexts = 64;                // direct texts a repaint draws again
constexpr int kDirectChars = 128;               // characters kept of each

struct ErrorText {
    int code;
    const char *text;
};
constexpr ErrorText kErrorTexts[] = {
    // code  text
    {kFileNotFound, "Fichero no encontrado"},
    {kOutOfMemory,  "Memoria insuficiente"},
    {kInvalidData,  "Dato invalido"},
};
constexpr const char *kUnknownError = "Error desconocido";

unsigned char tabla[2040];
static_assert(sizeof tabla == kTableBytes, "255 glyphs of 8 rows");
int FONTX = 1, FONTY = 2;

static const unsigned char kBlankGlyph[kGlyphRows] = {};

// Text drawn straight on the window since its last whole copy, oldest
// first, so that a repaint can draw it over the frame again.
struct DirectText {
    int x, y, ink, paper, length;
    char text[kDirectChars];
};
static DirectText directTexts[kDirectTexts];
static int directCount;

// Code 255 has no entry in the table: it draws as a blank cell.
static const unsigned char *glyphOf(int ch)
{
    int code = ch & 0xFF;
    return code < kGlyphs ? &tabla[code * kGlyphRows] : kBlankGlyph;
}

// Pixels first to end - 1 of one pixel row of a cell at offset o: bit j of
// `bits`, from the left, covers pixels j * scale to j * scale + scale - 1.
// The bit moves on by a count, not a division, and no store is a fill of
// its own (at one byte a pixel a fill of two bytes would be a memset call).
template <typename T>
static void glyphRow(T *base, long o, unsigned bits, long scale, long first, long end, T ink,
                     T paper)
{
    unsigned mask = 0x80u >> (first / scale);
    long h = first % scale;
    for (long i = first; i < end; i++) {
        base[o + i] = bits & mask ? ink : paper;
        if (++h == scale) {
            h = 0;
            mask >>= 1;
        }
    }
}

// One glyph into the frame, each bit a block of FONTX x FONTY pixels. The
// offset is linear: a cell that runs past the right edge goes on at the left
// edge one row lower, and only pixels outside the buffer as a whole are
// dropped. Whether the whole cell lies inside is decided once; a cell that
// does not has each of its pixel rows cut to the buffer before it is stored.
template <typename T>
static void drawGlyph(const FrameWriter<T> &f, int x, int y, const unsigned char *glyph)
{
    if (FONTX <= 0 || FONTY <= 0)
        return;
    T ink = f.colour(INK), paper = f.colour(PAPER);
    T *base = f.base;
    long pixels = f.pixels, scale = FONTX, step = Wancho;
    long width = 8 * scale;   // pixels in one row of the cell
    long o = (long)y * step + x;
    long last = o + (kGlyphRows * (long)FONTY - 1) * step + width - 1;
    bool whole = o >= 0 && last < pixels;
    for (int r = 0; r < kGlyphRows; r++) {
        unsigned bits = glyph[r];
        for (int k = 0; k < FONTY; k++, o += step) {
            if (whole && scale == 1) {
                for (int j = 0; j < 8; j++)
                    base[o + j] = (bits << j) & 0x80 ? ink : paper;
            } else if (whole) {
                glyphRow(base, o, bits, scale, 0, width, ink, paper);
            } else {
                if (o >= pixels)
                    return;   // every later row starts further on
                long first = o < 0 ? -o : 0;
                long end = first + f.cut(o + first, width - first);
                if (first < end)
                    glyphRow(base, o, bits, scale, first, end, ink, paper);
            }
        }
    }
}

// A text that covers exactly the cells of an earlier one replaces it, so
// that an echo typed over and over keeps one entry per place; when the list
// is full the oldest goes.
static void noteDirectText(int x, int y, const char *text, int length)
{
    if (length > kDirectChars)
        length = kDirectChars;
    for (int i = 0; i < directCount; i++) {
        const DirectText &t = directTexts[i];
        if (t.x == x && t.y == y && t.length == length) {
            memmove(&directTexts[i], &directTexts[i + 1], (directCount - i - 1) * sizeof(DirectText));
            directCount--;
            break;
        }
    }
    if (directCount == kDirectTexts) {
        memmove(&directTexts[0], &directTexts[1], (kDirectTexts - 1) * sizeof(DirectText));
        directCount--;
    }
    DirectText &t = directTexts[directCount++];
    t.x = x;
    t.y = y;
    t.ink = INK;
    t.paper = PAPER;
    t.length = length;
    memcpy(t.text, text, length);
}

static void directString(int x, int y, const char *text, int length)
{
    XDrawImageString(Midisplay, directTarget(), Migc, x, y + FONTYY, text, length);
    directTextDrawn(x, y, length);
    noteDirectText(x, y, text, length);
}

void forgetDirectText()
{
    directCount = 0;
}

void replayDirectText()
{
    int ink = INK, paper = PAPER;
    for (int i = 0; i < directCount; i++) {
        const DirectText &t = directTexts[i];
        INK = t.ink;
        PAPER = t.paper;
        setcolor();
        XDrawImageString(Midisplay, directTarget(), Migc, t.x, t.y + FONTYY, t.text, t.length);
        directTextDrawn(t.x, t.y, t.length);
    }
    INK = ink;
    PAPER = paper;
    setcolor();
}

static void bufferedChar(int x, int y, int ch)
{
    const unsigned char *glyph = glyphOf(ch);
    writeFrame([&](auto f) { drawGlyph(f, x, y, glyph); });
}

static void readUpTo(void *to, size_t bytes)
{
    size_t got = fread(to, 1, bytes, pf);
    (void)got;   // what a short file leaves unread keeps its old content
}

void loadfont(const char *path)
{
    pf = fopen_regular(path);
    if (!pf) {
        // Without a font file the built-in glyphs stand in, so text stays legible.
        memcpy(tabla, font8x8, sizeof tabla);
        return;
    }
    // An empty file changes nothing; a short one fills the table as far as
    // its bytes reach, and the rest keeps what it held.
    int first = fgetc(pf);
    if (first != EOF) {
        VARI[0] = (char)first;
        if (first == kHeaderMark) {
            readUpTo(&VARI[1], kHeaderBytes - 1);
            readUpTo(tabla, sizeof tabla);
        } else {
            tabla[0] = (unsigned char)first;
            readUpTo(&tabla[1], sizeof tabla - 1);
        }
    }
    fclose(pf);
    pf = nullptr;
}

void impri(int x, int y, int ch)
{
    if (SETBUFFER == 1) {
        bufferedChar(x, y, ch);
        return;
    }
    setcolor();
    char c = (char)(ch & 0xFF);
    directString(x, y, &c, 1);
}

void printc(int x, int y, const char *str)
{
    setcolor();
    if (SETBUFFER != 1) {
        directString(x, y, str, (int)strlen(str));
        return;
    }
    for (int i = 0; i < kMaxPrinted && str[i]; i++) {
        impri(x, y, (unsigned char)str[i]);
        x += 8 * FONTX;
    }
}

void printn(int x, int y, int n)
{
    memset(VARI, 0, sizeof VARI);
    snprintf(VARI, sizeof VARI, "%d", n);
    printc(x, y, VARI);
}

void error(int code)
{
    const char *text = kUnknownError;
    for (const ErrorText &e : kErrorTexts)
        if (e.code == code)
            text = e.text;
    printc(0, 0, text);
}
