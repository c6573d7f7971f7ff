// The font file: the 10-byte header that starts with 'S', then the table of
// 255 built-in glyphs of 8 rows each.
#include <cstdio>
#include <cstring>

#include "assets.h"
#include "koraxx.h"

constexpr int kHeaderBytes = 10;
constexpr char kHeader[kHeaderBytes + 1] = "S8X8 FONT\0";   // 'S' marks the header; the rest is free
constexpr size_t kTableBytes = 2040;
static_assert(sizeof font8x8 == kTableBytes, "255 glyphs of 8 bytes");

bool writeFont(const char *path)
{
    FILE *f = fopen(path, "wb");
    if (!f)
        return false;
    bool ok = fwrite(kHeader, 1, kHeaderBytes, f) == (size_t)kHeaderBytes &&
              fwrite(font8x8, 1, kTableBytes, f) == kTableBytes;
    return fclose(f) == 0 && ok;
}
