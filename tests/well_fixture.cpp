// The screen, test sheet, text wells and stand-in device shared by the well and clearing tests.
#include "well_fixture.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include <unistd.h>

#include "capture.h"
#include "deziv1.h"
#include "fakedsp.h"
#include "korasnd.h"
#include "koraxx.h"
#include "screen.h"
#include "testsheet.h"

using namespace deziv1;

// Puts a known well on a real X window and reads it back as text, so that what is drawn can be
// compared with the grid. openWell has to run first, since the window readers compare pixels with
// the palette it maps. loadWell and wellGrid work on cu alone, while wellShown, tileShown and
// previewShown grab window pixels and turn them into codes through tileIn. For sound, startSound
// names a fresh log and data file, from which cuesOf later counts the cues.
constexpr int kWellX = 242, kWellW = 192, kWellH = 448, kCell = 32;

static std::string workDir;
static int soundCase;

static unsigned long depthMask()
{
    // Depth 32 has its own case because shifting a 32-bit unsigned long by 32 is undefined; depth
    // 16 gives 0xFFFF.
    return Midepth >= 32 ? 0xFFFFFFFFul : (1ul << Midepth) - 1;
}

static void writeRun(const std::string &path, unsigned char byte, int length)
{
    FILE *f = fopen(path.c_str(), "wb");
    for (int i = 0; f && i < length; i++)
        fputc(byte, f);
    if (f)
        fclose(f);
}

void openWell()
{
    // A non-empty workDir doubles as the mark that the screen is already open.
    if (!workDir.empty())
        return;
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char dir[] = "/tmp/well-test-XXXXXX";
    workDir = mkdtemp(dir);
    atexit([] { std::filesystem::remove_all(workDir); });
    // The files below are written and loaded by bare name, so the directory has to change first.
    if (chdir(workDir.c_str()) != 0)
        perror("chdir");
    writeTestSheet("tazu1.pcx", 1);
    writeRun("mover.raw", kMoveByte, kMoveLength);
    writeRun("romper.raw", kRemovalByte, kRemovalLength);
    {
        CaptureFd out(1);
        if (fakedspLoaded())
            snd_open(8000);
        strcpy(VARI, "Deziv1");
        mode(10);
        out.finish();
    }
    SETBUFFER = 1;
    // No font file here: the built-in glyphs draw the score.
    loadfont("topaz.fon");
    loadblock(1, "tazu1.pcx");
    paletapal();
    clear(0);
    redraw();
}

unsigned long imagePixel(int index)
{
    unsigned long v = I2COLOR[index & 0xFF];
    if (nbscreen == 1)
        v &= 0xFF;
    else if (nbscreen == 2)
        v &= 0xFFFF;
    return v & depthMask();
}

// Answers are cached per pixel value, which spares a server round trip for each repeated pixel but
// holds only while the colormap stays unchanged.
unsigned long colourShown(unsigned long pixel)
{
    static std::map<unsigned long, unsigned long> known;
    auto k = known.find(pixel);
    if (k != known.end())
        return k->second;
    Display *d = testDisplay();
    Visual *v = DefaultVisual(d, DefaultScreen(d));
    unsigned long rgb = 0;
    if (v->c_class == TrueColor) {
        for (unsigned long mask : {v->red_mask, v->green_mask, v->blue_mask}) {
            unsigned long p = pixel, m = mask;
            // Moves mask and pixel down together until the mask is also the component's maximum:
            // green mask 0x07E0 becomes 0x3F, and a field of 32 scales to 32 * 255 / 63 = 129.
            while (!(m & 1)) {
                m >>= 1;
                p >>= 1;
            }
            rgb = rgb << 8 | ((p & m) * 255 / m);
        }
    } else {
        XColor c;
        c.pixel = pixel;
        XQueryColor(d, DefaultColormap(d, DefaultScreen(d)), &c);
        rgb = (unsigned long)(c.red >> 8) << 16 | (c.green >> 8) << 8 | c.blue >> 8;
    }
    return known[pixel] = rgb;
}

unsigned long paletteColour(int index)
{
    static const std::array<unsigned char, 768> palette = testPalette(1);
    unsigned long rgb = 0;
    for (int i = 0; i < 3; i++)
        rgb = rgb << 8 | palette[3 * index + i] * 255 / 63;
    return rgb;
}

// Compares component by component, as screen depth costs precision: 32 of 63 scales to 129, but
// kept in five bits as 16 of 31 it gives 131.
bool sameColour(unsigned long a, unsigned long b)
{
    for (int shift = 0; shift < 24; shift += 8) {
        int d = (int)((a >> shift) & 0xFF) - (int)((b >> shift) & 0xFF);
        if (d < -5 || d > 5)
            return false;
    }
    return true;
}

// Any other code, such as a wall's 15 or tileIn's 0, becomes '?', which keeps it distinct from an
// empty cell.
static char codeChar(int code)
{
    if (code >= 1 && code <= 6)
        return (char)('0' + code);
    return code == 7 ? '*' : code == 8 ? '.' : '?';
}

static signed char charCode(char c)
{
    return c == '*' ? 7 : c == '.' ? 8 : (signed char)(c - '0');
}

// Takes at most 14 rows, because the subtraction is unsigned; three rows get eleven empty ones
// above them.
WellText fromBottom(const WellText &lowest)
{
    WellText rows(14 - lowest.size(), "......");
    rows.insert(rows.end(), lowest.begin(), lowest.end());
    return rows;
}

void loadWell(const WellText &rows, const std::string &row1)
{
    // The reset comes first because it overwrites the whole grid. The tiles written after it are
    // not drawn here, so the window shows them only after a repaint.
    inicializar();
    for (int lane = 3; lane <= 8; lane++) {
        cu[lane * kRows + 1] = charCode(row1[lane - 3]);
        for (int row = 2; row <= 15; row++)
            cu[lane * kRows + row] = charCode(rows[row - 2][lane - 3]);
    }
}

WellText wellGrid()
{
    WellText rows(14, "......");
    for (int row = 2; row <= 15; row++)
        for (int lane = 3; lane <= 8; lane++)
            rows[row - 2][lane - 3] = codeChar(cu[lane * kRows + row]);
    return rows;
}

std::string gridRow1()
{
    std::string row(6, '.');
    for (int lane = 3; lane <= 8; lane++)
        row[lane - 3] = codeChar(cu[lane * kRows + 1]);
    return row;
}

// The code of the tile picture filling the square at (x0, y0) of the image
// (image coordinates), looking at every step-th pixel; 0 for none.
static int tileIn(XImage *image, int x0, int y0, int step)
{
    unsigned long first = XGetPixel(image, x0, y0) & depthMask();
    for (int y = y0; y < y0 + kCell; y += step)
        for (int x = x0; x < x0 + kCell; x += step)
            if ((XGetPixel(image, x, y) & depthMask()) != first)
                return 0;
    // A coarse step can miss the far edge: step 5 stops at offset 30 of 31, so the last corner is
    // tested separately.
    if ((XGetPixel(image, x0 + kCell - 1, y0 + kCell - 1) & depthMask()) != first)
        return 0;
    for (int code = 1; code <= 8; code++)
        if (imagePixel(code) == first)
            return code;
    return 0;
}

WellText wellIn(XImage *image, int step)
{
    WellText rows(14, "......");
    for (int r = 0; r < 14; r++)
        for (int l = 0; l < 6; l++)
            rows[r][l] = codeChar(tileIn(image, l * kCell, r * kCell, step));
    return rows;
}

WellText wellShown()
{
    Grab g(Miventana, kWellX, 0, kWellW, kWellH);
    // A failed grab gives no rows at all, which cannot be mistaken for an empty well.
    if (!g.image)
        return {};
    return wellIn(g.image);
}

int tileShown(int x, int y)
{
    Grab g(Miventana, x, y, kCell, kCell);
    return g.image ? tileIn(g.image, 0, 0, 1) : 0;
}

// A place's middle tile is at x 210 + 32 * 10 = 530 and y 32 * 7 = 224, with the bottom tile 32
// below it.
std::vector<int> previewShown()
{
    // The preview is a piece at place (10, 7): its top tile at y 192.
    return {tileShown(530, 224), tileShown(530, 256), tileShown(530, 192)};
}

std::string show(const WellText &rows)
{
    std::string text = "\n";
    for (const std::string &r : rows)
        text += "  " + r + "\n";
    return text;
}

static std::string soundPath(const char *what)
{
    return workDir + "/dsp" + std::to_string(soundCase) + "." + what;
}

bool soundOpen()
{
    return sound_fd != 0 && fakedspLoaded();
}

void startSound()
{
    // Counting up before building the paths makes later reads use the same new pair of files.
    soundCase++;
    setenv("FAKEDSP_LOG", soundPath("log").c_str(), 1);
    setenv("FAKEDSP_DATA", soundPath("data").c_str(), 1);
}

std::vector<long> soundWrites()
{
    return fakedspWrites(fakedspLog(soundPath("log")));
}

std::string soundBytes()
{
    return fakedspBytes(soundPath("data"));
}

int cuesOf(unsigned char byte, int length)
{
    // The log gives the write lengths and the data file their bytes end to end: after writes of 40
    // and 200, the second is compared at offset 40.
    std::string data = soundBytes();
    size_t at = 0;
    int count = 0;
    for (long n : soundWrites()) {
        if (at + n > data.size())
            break;
        // A cue counts only when it arrives in one write of its full length.
        if (n == length && data.compare(at, n, std::string(n, (char)byte)) == 0)
            count++;
        at += n;
    }
    return count;
}
