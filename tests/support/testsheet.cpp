// Solid-colour sheets written as 8-bit run-length PCX files.
#include "testsheet.h"

#include <cstdio>
#include <vector>

// Paints solid rectangles into a 436 by 100 index image and writes it as a PCX file: header,
// run-length coded rows, then the colours from testPalette. Pixels outside the rectangles keep
// index 0.
constexpr int kWidth = 436, kHeight = 100;

struct Rect {
    int x, y, w, h, index;
};

std::array<unsigned char, 768> testPalette(int sheet)
{
    std::array<unsigned char, 768> p{};
    auto set = [&](int i, int r, int g, int b) {
        p[3 * i] = r;
        p[3 * i + 1] = g;
        p[3 * i + 2] = b;
    };
    // Tiles: eight colours far apart, shifted by the sheet number.
    static const unsigned char tiles[8][3] = {
        {63, 0, 0}, {0, 63, 0}, {0, 0, 63}, {63, 63, 0}, {63, 0, 63}, {0, 63, 63}, {63, 63, 63}, {12, 12, 12},
    };
    for (int k = 1; k <= 8; k++) {
        // The first six colours rotate: on sheet 1, tile 6 takes entry (5 + 1) % 6 = 0, red. Tiles
        // 7 and 8 keep theirs. The sheet number must not be negative.
        const unsigned char *c = k <= 6 ? tiles[(k - 1 + sheet) % 6] : tiles[k - 1];
        set(k, c[0], c[1], c[2]);
    }
    set(kTitleIndex, 40, 20, 0);
    set(kSmallIndex, 0, 40, 20);
    set(kLargeIndex, 20, 0, 40);
    set(kGameOverIndex, 50, 30, 10);
    // Runs from (20, 63, 0) at 245 to (60, 13, 60) at 255, within 0..63.
    for (int i = 245; i <= 255; i++)
        set(i, (i - 240) * 4, 63 - (i - 245) * 5, (i - 245) * 6);
    return p;
}

bool writeTestSheet(const std::string &path, int sheet, int tileOffset)
{
    std::vector<unsigned char> pixels(kWidth * kHeight, 0);
    std::vector<Rect> rects = {
        {0, 0, 212, 32, kTitleIndex},
        {226, 0, 98, 30, kSmallIndex},
        {325, 8, 110, 80, kLargeIndex},
        {0, 66, 225, 34, kGameOverIndex},
    };
    for (int k = 1; k <= 8; k++)
        rects.push_back({32 * (k - 1), 34, 32, 32, k + tileOffset});
    for (const Rect &r : rects)
        for (int y = r.y; y < r.y + r.h; y++)
            for (int x = r.x; x < r.x + r.w; x++)
                pixels[y * kWidth + x] = (unsigned char)r.index;

    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    unsigned char header[128] = {0x0A, 5, 1, 8};
    // The header holds the last coordinate, low byte first: 435 is 0xB3, 1. The row length below
    // is the full 436.
    header[8] = (kWidth - 1) & 0xFF;
    header[9] = (kWidth - 1) >> 8;
    header[10] = (kHeight - 1) & 0xFF;
    header[11] = (kHeight - 1) >> 8;
    header[65] = 1;
    header[66] = kWidth & 0xFF;
    header[67] = kWidth >> 8;
    header[68] = 1;
    fwrite(header, 1, sizeof header, f);
    for (int y = 0; y < kHeight; y++) {
        const unsigned char *row = &pixels[y * kWidth];
        for (int x = 0; x < kWidth;) {
            int run = 1;
            // A count has six bits, so the 212-pixel title row becomes runs of 63, 63, 63 and 23.
            // Runs stop at the row's end.
            while (x + run < kWidth && run < 63 && row[x + run] == row[x])
                run++;
            // A lone value from 0xC0 up needs a count too, or it would be read as one.
            if (run > 1 || row[x] >= 0xC0)
                fputc(0xC0 | run, f);
            fputc(row[x], f);
            x += run;
        }
    }
    fputc(0x0C, f);
    std::array<unsigned char, 768> p = testPalette(sheet);
    // Widens six bits to eight: 63 becomes 252.
    for (unsigned char c : p)
        fputc(c << 2, f);
    // Buffered data may fail to reach the disk only here.
    return fclose(f) == 0;
}
