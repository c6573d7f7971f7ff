// Bitmap text: the glyph table and its font file, characters, strings,
// numbers and the numbered error messages.
#include <cstdio>
#include <cstring>

#include <X11/Xlib.h>

#include "frame.h"
#include "koraxx.h"

constexpr int kGlyphRows = 8;
constexpr int kGlyphs = 255;                    // codes 0..254; 255 has no glyph
constexpr int kTableBytes = kGlyphs * kGlyphRows;
constexpr int kHeaderMark = 0x53;               // 'S': the file starts with a 10-byte header
constexpr int kHeaderBytes = 10;
constexpr int kMaxPrinted = 80;                 // buffered printc stops after this many

struct ErrorText {
    int code;
    const char *text;
};
constexpr ErrorText kErrorTexts[] = {
    // code  text
    {2,  "Fichero no encontrado"},
    {8,  "Memoria insuficiente"},
    {13, "Dato invalido"},
};
constexpr const char *kUnknownError = "Error desconocido";

unsigned char tabla[2040];
static_assert(sizeof tabla == kTableBytes, "255 glyphs of 8 rows");
int FONTX = 1, FONTY = 2;

static const unsigned char kBlankGlyph[kGlyphRows] = {};

// Code 255 has no entry in the table: it draws as a blank cell.
static const unsigned char *glyphOf(int ch)
{
    int code = ch & 0xFF;
    return code < kGlyphs ? &tabla[code * kGlyphRows] : kBlankGlyph;
}

// One glyph into a frame of T-sized pixels. The offset is linear: a cell
// that runs past the right edge goes on at the left edge one row lower, and
// only pixels outside the buffer as a whole are dropped.
template <typename T>
static void drawGlyph(T *base, long pixels, int x, int y, const unsigned char *glyph, T ink,
                      T paper)
{
    if (FONTX == 1 && FONTY == 1) {
        long o = (long)y * Wancho + x;
        for (int r = 0; r < kGlyphRows; r++, o += Wancho - 8) {
            unsigned bits = glyph[r];
            for (int j = 0; j < 8; j++, o++, bits <<= 1)
                if (o >= 0 && o < pixels)
                    base[o] = (bits & 0x80) ? ink : paper;
        }
        return;
    }
    for (int r = 0; r < kGlyphRows; r++)
        for (int k = 0; k < FONTY; k++) {
            long row = ((long)y + (long)r * FONTY + k) * Wancho + x;
            for (int j = 0; j < 8; j++) {
                T value = (glyph[r] & (0x80 >> j)) ? ink : paper;
                for (int h = 0; h < FONTX; h++) {
                    long o = row + (long)j * FONTX + h;
                    if (o >= 0 && o < pixels)
                        base[o] = value;
                }
            }
        }
}

static void bufferedChar(int x, int y, int ch)
{
    const unsigned char *glyph = glyphOf(ch);
    long pixels = framePixels();
    unsigned ink = INK & 0xFF, paper = PAPER & 0xFF;
    switch (nbscreen) {
    case 1:
        pv = pvx;
        pv1 = pvx + tamaBuffer;
        drawGlyph<unsigned char>(pv, pixels, x, y, glyph, (unsigned char)I2COLOR[ink],
                                 (unsigned char)I2COLOR[paper]);
        break;
    case 2:
        pvs = reinterpret_cast<uint16_t *>(pvx);
        pvs1 = reinterpret_cast<uint16_t *>(pvx + tamaBuffer);
        drawGlyph<uint16_t>(pvs, pixels, x, y, glyph, (uint16_t)I2COLOR[ink],
                            (uint16_t)I2COLOR[paper]);
        break;
    default:
        pvi = reinterpret_cast<uint32_t *>(pvx);
        pvi1 = reinterpret_cast<uint32_t *>(pvx + tamaBuffer);
        drawGlyph<uint32_t>(pvi, pixels, x, y, glyph, (uint32_t)I2COLOR[ink],
                            (uint32_t)I2COLOR[paper]);
        break;
    }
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
    XDrawImageString(Midisplay, Miventana, Migc, x, y + FONTYY, &c, 1);
}

void printc(int x, int y, const char *str)
{
    setcolor();
    if (SETBUFFER != 1) {
        XDrawImageString(Midisplay, Miventana, Migc, x, y + FONTYY, str, (int)strlen(str));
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
