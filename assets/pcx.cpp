// The PCX writer: version 5, 8 bits in one plane, run-length encoded scan
// lines, and the 256-colour palette after its marker byte.
#include <cstdio>
#include <vector>

#include "assets.h"

constexpr int kHeaderBytes = 128;
constexpr unsigned char kManufacturer = 0x0A;
constexpr unsigned char kVersion = 5;          // with a 256-colour palette at the end
constexpr unsigned char kRunLength = 1;
constexpr unsigned char kBitsPerPixel = 8;
constexpr unsigned char kPlanes = 1;
constexpr int kDpi = 72;
constexpr int kColourPalette = 1;              // palette info: colour, not grey
constexpr int kRunMark = 0xC0;                 // every byte from here up counts as a run
constexpr int kMaxRun = 63;
constexpr unsigned char kPaletteMark = 0x0C;
constexpr int kBytesPerLine = (kSheetW + 1) & ~1;   // PCX scan lines are even

static void le16(std::vector<unsigned char> &out, size_t at, int v)
{
    out[at] = (unsigned char)(v & 0xFF);
    out[at + 1] = (unsigned char)((v >> 8) & 0xFF);
}

// 6-bit component to 8 bits, repeating the top bits so that 63 is 255;
// shifting right by 2 gives the 6-bit value back.
static unsigned char eight(unsigned char c)
{
    return (unsigned char)((c << 2) | (c >> 4));
}

// A scan line as runs that never leave the line. A value that could be
// read as a run marker is always written as a run, even of one.
static void encodeLine(std::vector<unsigned char> &out, const unsigned char *line)
{
    int x = 0;
    while (x < kBytesPerLine) {
        unsigned char v = line[x];
        int n = 1;
        while (x + n < kBytesPerLine && line[x + n] == v && n < kMaxRun)
            n++;
        if (n > 1 || v >= kRunMark)
            out.push_back((unsigned char)(kRunMark | n));
        out.push_back(v);
        x += n;
    }
}

bool writePcx(const char *path)
{
    std::vector<unsigned char> out(kHeaderBytes, 0);
    out[0] = kManufacturer;
    out[1] = kVersion;
    out[2] = kRunLength;
    out[3] = kBitsPerPixel;
    le16(out, 4, 0);              // Xmin
    le16(out, 6, 0);              // Ymin
    le16(out, 8, kSheetW - 1);    // Xmax
    le16(out, 10, kSheetH - 1);   // Ymax
    le16(out, 12, kDpi);
    le16(out, 14, kDpi);
    for (int i = 0; i < 16; i++)  // the 16-colour header palette: the first entries
        for (int c = 0; c < 3; c++) {
            const Rgb &e = sheetPal[i];
            out[16 + 3 * i + c] = eight(c == 0 ? e.r : c == 1 ? e.g : e.b);
        }
    out[65] = kPlanes;
    le16(out, 66, kBytesPerLine);
    le16(out, 68, kColourPalette);
    unsigned char line[kBytesPerLine] = {};
    for (int y = 0; y < kSheetH; y++) {
        for (int x = 0; x < kSheetW; x++)
            line[x] = sheet[y][x];
        encodeLine(out, line);
    }
    out.push_back(kPaletteMark);
    for (const Rgb &e : sheetPal) {
        out.push_back(eight(e.r));
        out.push_back(eight(e.g));
        out.push_back(eight(e.b));
    }
    FILE *f = fopen(path, "wb");
    if (!f)
        return false;
    bool ok = fwrite(out.data(), 1, out.size(), f) == out.size();
    return fclose(f) == 0 && ok;
}
