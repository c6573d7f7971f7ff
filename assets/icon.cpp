// The game's icon: the first piece of tile set 1 landed in a corner of the
// well between two other tiles, in a frame of the set's gold. Written as PNG
// files at the desktop's icon sizes, and as the window icon data that the
// game compiles in.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "assets.h"

constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};
constexpr int kWindowIconSizes[] = {16, 32, 48};
constexpr const char *kIconName = "deziv1";

// The scene, 3 x 3 cells of the well, top row first: a tile slot 1 to 6, or 0
// for the empty cell. The middle lane holds the game's first piece (top 3,
// middle 1, bottom 2); no three equal tiles line up.
constexpr int kCells = 3;
constexpr int kScene[kCells][kCells] = {
    {0, 3, 0},
    {0, 1, 0},
    {4, 2, 5},
};
constexpr int kSub = 8;                  // subsamples per pixel along each axis
constexpr float kCornerRadius = 0.16f;   // of the icon's size
constexpr float kFrameWidth = 1.0f / 16; // of the icon's size, at least one pixel
constexpr float kOutlineWidth = 1.0f / 64;

struct Rgba {
    float r, g, b, a;
};

using Pixels = std::vector<uint8_t>;   // RGBA, 4 bytes a pixel, rows top first

static Rgba colourOf(int index)
{
    // 6-bit components to 8 bits, 63 giving 255, as the PCX writer does.
    auto eight = [](unsigned char c) { return (float)((c << 2) | (c >> 4)); };
    const Rgb &e = sheetPal[index];
    return {eight(e.r), eight(e.g), eight(e.b), 255};
}

// How far (u, v) lies inside the rounded square of side s and corner radius
// r, in pixels; 0 or less outside.
static float depthInside(float u, float v, float s, float r)
{
    float edge = std::min(std::min(u, s - u), std::min(v, s - v));
    float cx = std::clamp(u, r, s - r), cy = std::clamp(v, r, s - r);
    float dx = u - cx, dy = v - cy;
    if (dx == 0 && dy == 0)
        return edge;
    return r - std::sqrt(dx * dx + dy * dy);
}

// The colour of the scene at (x, y) of its 96 x 96 design.
static Rgba sceneAt(float x, float y)
{
    constexpr int kSide = kCells * kTile;
    int ix = std::clamp((int)x, 0, kSide - 1), iy = std::clamp((int)y, 0, kSide - 1);
    int slot = kScene[iy / kTile][ix / kTile];
    Area a = slotRegion(slot ? slot : kEmptySlot);
    return colourOf(sheet[a.y + iy % kTile][a.x + ix % kTile]);
}

// The frame at depth d into a frame of width w: a dark outline, then the
// gold running from bright outside to dark next to the well.
static Rgba frameAt(float d, float w, float outline)
{
    if (d < outline)
        return colourOf(border(0));
    float t = std::clamp((d - outline) / std::max(w - outline, 0.5f), 0.0f, 1.0f);
    int step = (int)std::lround((kBorderSteps - 1) - t * (kBorderSteps - 3));
    return colourOf(border(step));
}

// The icon at size x size pixels, each pixel the average of its subsamples.
static Pixels render(int size)
{
    float s = (float)size;
    float radius = s * kCornerRadius;
    float frame = std::max(1.0f, std::round(s * kFrameWidth));
    float outline = std::max(0.5f, s * kOutlineWidth);
    float inner = s - 2 * frame;
    float toDesign = kCells * kTile / inner;
    Pixels out((size_t)size * size * 4, 0);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            Rgba sum = {0, 0, 0, 0};
            for (int j = 0; j < kSub; j++)
                for (int i = 0; i < kSub; i++) {
                    float u = x + (i + 0.5f) / kSub, v = y + (j + 0.5f) / kSub;
                    float d = depthInside(u, v, s, radius);
                    if (d <= 0)
                        continue;
                    Rgba c = d < frame ? frameAt(d, frame, outline)
                                       : sceneAt((u - frame) * toDesign, (v - frame) * toDesign);
                    sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b, sum.a + 255};
                }
            uint8_t *p = &out[((size_t)y * size + x) * 4];
            if (sum.a > 0) {
                // Straight alpha: the colour of the covered part only.
                float n = sum.a / 255;
                p[0] = (uint8_t)std::lround(sum.r / n);
                p[1] = (uint8_t)std::lround(sum.g / n);
                p[2] = (uint8_t)std::lround(sum.b / n);
                p[3] = (uint8_t)std::lround(sum.a / (kSub * kSub));
            }
        }
    return out;
}

// ---- PNG: 8-bit RGBA, no filtering, a zlib stream of stored blocks ----

static uint32_t crc32(const uint8_t *data, size_t n, uint32_t crc = 0)
{
    crc = ~crc;
    for (size_t i = 0; i < n; i++) {
        crc ^= data[i];
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

static uint32_t adler32(const uint8_t *data, size_t n)
{
    constexpr uint32_t kMod = 65521;
    uint32_t a = 1, b = 0;
    for (size_t i = 0; i < n; i++) {
        a = (a + data[i]) % kMod;
        b = (b + a) % kMod;
    }
    return b << 16 | a;
}

static void be32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back((uint8_t)(v >> shift));
}

static void chunk(std::vector<uint8_t> &out, const char *type, const std::vector<uint8_t> &data)
{
    be32(out, (uint32_t)data.size());
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    be32(out, crc32(&out[start], out.size() - start));
}

// The zlib stream of raw bytes in stored (uncompressed) deflate blocks.
static std::vector<uint8_t> zlibStored(const std::vector<uint8_t> &raw)
{
    constexpr size_t kMaxBlock = 65535;
    std::vector<uint8_t> z = {0x78, 0x01};   // deflate, 32 KiB window, no dictionary
    size_t at = 0;
    do {
        size_t n = std::min(kMaxBlock, raw.size() - at);
        bool last = at + n == raw.size();
        z.push_back(last ? 1 : 0);            // BFINAL, BTYPE 00
        z.push_back((uint8_t)(n & 0xFF));
        z.push_back((uint8_t)(n >> 8));
        z.push_back((uint8_t)(~n & 0xFF));
        z.push_back((uint8_t)((~n >> 8) & 0xFF));
        z.insert(z.end(), raw.begin() + (long)at, raw.begin() + (long)(at + n));
        at += n;
    } while (at < raw.size());
    be32(z, adler32(raw.data(), raw.size()));
    return z;
}

static bool writePng(const std::string &path, int size, const Pixels &rgba)
{
    static const uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> out(kSignature, kSignature + sizeof kSignature);
    std::vector<uint8_t> header;
    be32(header, (uint32_t)size);
    be32(header, (uint32_t)size);
    header.insert(header.end(), {8, 6, 0, 0, 0});   // 8 bits, RGBA, deflate, no filter, no interlace
    chunk(out, "IHDR", header);
    std::vector<uint8_t> raw;
    for (int y = 0; y < size; y++) {
        raw.push_back(0);   // filter type None
        raw.insert(raw.end(), rgba.begin() + (long)y * size * 4, rgba.begin() + (long)(y + 1) * size * 4);
    }
    chunk(out, "IDAT", zlibStored(raw));
    chunk(out, "IEND", {});
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(out.data(), 1, out.size(), f) == out.size();
    return fclose(f) == 0 && ok;
}

static void beginIcon()
{
    beginSheet(kJoyas);
    kJoyas.draw();
}

bool writeIcons(const char *dir)
{
    beginIcon();
    for (int size : kIconSizes) {
        std::string sub = std::string(dir) + "/icons/hicolor/" + std::to_string(size) + "x" +
                          std::to_string(size) + "/apps";
        std::error_code failed;
        std::filesystem::create_directories(sub, failed);
        if (failed || !writePng(sub + "/" + kIconName + ".png", size, render(size)))
            return false;
    }
    return true;
}

bool writeWindowIcon(const char *path)
{
    beginIcon();
    FILE *f = fopen(path, "w");
    if (!f)
        return false;
    fputs("// Written by makeassets: the window icon, the same pictures as the icon files,\n"
          "// as _NET_WM_ICON holds them: width, height, then 0xAARRGGBB pixels, rows top first.\n"
          "namespace deziv1 {\n"
          "extern const unsigned long windowIcon[];\n"
          "extern const long windowIconLongs;\n"
          "const unsigned long windowIcon[] = {\n",
          f);
    long count = 0;
    for (int size : kWindowIconSizes) {
        Pixels p = render(size);
        fprintf(f, "    %d, %d,\n", size, size);
        for (int i = 0; i < size * size; i++) {
            const uint8_t *q = &p[(size_t)i * 4];
            unsigned long argb = (unsigned long)q[3] << 24 | (unsigned long)q[0] << 16 |
                                 (unsigned long)q[1] << 8 | q[2];
            fprintf(f, "%s0x%08lx,%s", i % 8 ? " " : "    ", argb, i % 8 == 7 ? "\n" : "");
        }
        count += 2 + size * size;
    }
    fprintf(f, "};\nconst long windowIconLongs = %ld;\n} // namespace deziv1\n", count);
    return fclose(f) == 0;
}
