// Fuzz target: a font file through loadfont, checked byte for byte against
// what each layout puts into the glyph table and VARI, then one glyph drawn.
#include <cstdint>
#include <cstring>

#include "harness.h"
#include "koraxx.h"

constexpr int kHeaderMark = 0x53;
constexpr size_t kHeader = 10;
constexpr size_t kTable = sizeof tabla;
constexpr int kShown = 'A';
constexpr int kInk = 1, kPaper = 2;

static unsigned char before(size_t i)
{
    return (unsigned char)(i * 13 + 7);
}

static void checkTables(const uint8_t *data, size_t size)
{
    bool header = size > 0 && data[0] == kHeaderMark;
    size_t inVari = size == 0 ? 0 : header ? (size < kHeader ? size : kHeader) : 1;
    size_t skip = header ? kHeader : 0;
    size_t glyphBytes = size > skip ? size - skip : 0;
    if (glyphBytes > kTable)
        glyphBytes = kTable;
    for (size_t i = 0; i < sizeof VARI; i++)
        if ((unsigned char)VARI[i] != (i < inVari ? data[i] : 'x'))
            broken("VARI does not hold the file's first byte or header");
    for (size_t i = 0; i < kTable; i++)
        if (tabla[i] != (i < glyphBytes ? data[skip + i] : before(i)))
            broken("the glyph table is not the file's bytes over what it held");
}

// One 8 x 8 cell at scale 1: ink where the glyph's bit is set, paper elsewhere.
static void checkGlyph()
{
    SmallFrame f(8, 8, 1);
    INK = kInk;
    PAPER = kPaper;
    impri(0, 0, kShown);
    // printc (error) compares INK and PAPER with the GC's: leave them as found.
    INK = PAPER = 0;
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) {
            bool ink = tabla[kShown * 8 + r] & (0x80 >> c);
            if (f.mem[r * 8 + c] != (ink ? kInk : kPaper))
                broken("the drawn glyph is not the loaded one");
        }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    for (int k = 0; k < 256; k++)
        I2COLOR[k] = (unsigned long)k;
    FONTX = FONTY = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string path = writeScratch("font.fon", data, size);
    for (size_t i = 0; i < kTable; i++)
        tabla[i] = before(i);
    memset(VARI, 'x', sizeof VARI);
    loadfont(path.c_str());
    checkTables(data, size);
    checkGlyph();
    return 0;
}
