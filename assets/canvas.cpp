// The sheet being drawn, its palette, and the pieces every theme shares:
// tile ramps, the empty cell copied under the tiles, the flash picture.
#include <cmath>
#include <cstring>

#include "assets.h"

// Fractions of the ramp shades: shadow and outline darken the body colour,
// light mixes it with white. The shadow stays light enough that a tile seen
// on its dark well keeps its contrast where half of it lies in shadow.
constexpr float kShadowFactor = 0.72f;
constexpr float kOutlineFactor = 0.30f;
constexpr float kLightMix = 0.45f;
constexpr int kMiddleStop = 4;   // border step of the gradient's middle colour

unsigned char sheet[kSheetH][kSheetW];
Rgb sheetPal[256];

struct Rgbf {
    float r, g, b;
};

static Rgbf unpack(uint32_t c)
{
    return {(float)((c >> 16) & 0xFF), (float)((c >> 8) & 0xFF), (float)(c & 0xFF)};
}

static Rgbf mix(Rgbf a, Rgbf b, float t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

static Rgbf scale(Rgbf a, float f) { return {a.r * f, a.g * f, a.b * f}; }

// 8-bit to the 6-bit components of the palette, rounded.
static unsigned char six(float v)
{
    int i = (int)std::lround(v);
    i = i < 0 ? 0 : i > 255 ? 255 : i;
    return (unsigned char)((i * 63 + 127) / 255);
}

static Rgb toRgb(Rgbf c) { return {six(c.r), six(c.g), six(c.b)}; }

void beginSheet(const Theme &theme)
{
    memset(sheet, kBack, sizeof sheet);
    for (Rgb &e : sheetPal)
        e = {0, 0, 0};
    sheetPal[kWell] = toRgb(unpack(theme.well));
    for (int t = 0; t < kTiles; t++) {
        Rgbf body = unpack(theme.tiles[t]);
        sheetPal[shade(t, 0)] = toRgb(scale(body, kOutlineFactor));
        sheetPal[shade(t, 1)] = toRgb(scale(body, kShadowFactor));
        sheetPal[shade(t, 2)] = toRgb(body);
        sheetPal[shade(t, 3)] = toRgb(mix(body, {255, 255, 255}, kLightMix));
    }
    Rgbf inner = unpack(theme.borderStops[0]);
    Rgbf middle = unpack(theme.borderStops[1]);
    Rgbf outer = unpack(theme.borderStops[2]);
    for (int i = 0; i < kBorderSteps; i++) {
        Rgbf c = i <= kMiddleStop
                     ? mix(inner, middle, (float)i / kMiddleStop)
                     : mix(middle, outer, (float)(i - kMiddleStop) / (kBorderSteps - 1 - kMiddleStop));
        sheetPal[border(i)] = toRgb(c);
    }
    sheetPal[kWhite] = toRgb(unpack(theme.white));
}

void put(int x, int y, int index)
{
    if (x >= 0 && y >= 0 && x < kSheetW && y < kSheetH)
        sheet[y][x] = (unsigned char)index;
}

void fillRect(int x, int y, int w, int h, int index)
{
    for (int j = y; j < y + h; j++)
        for (int i = x; i < x + w; i++)
            put(i, j, index);
}

Ramp tileRamp(int t)
{
    return {{shade(t, 0), shade(t, 1), shade(t, 2), shade(t, 3), kWhite}};
}

Ramp borderRamp(int outline, int shadow, int body, int light, int highlight)
{
    return {{border(outline), border(shadow), border(body), border(light), border(highlight)}};
}

Ramp textRamp(const Ramp &r)
{
    return {{r.ink[2], r.ink[2], r.ink[2], r.ink[3], r.ink[4]}};
}

Ramp flatRamp(int ink)
{
    return {{ink, ink, ink, ink, ink}};
}

void drawEmptyCell(int seam)
{
    Area e = tileSlot(kEmptySlot);
    fillRect(e.x, e.y, kTile, kTile, kWell);
    if (seam < 0)
        return;
    fillRect(e.x, e.y + kTile - 1, kTile, 1, seam);
    fillRect(e.x + kTile - 1, e.y, 1, kTile, seam);
}

void copyEmptyToSlots()
{
    Area e = tileSlot(kEmptySlot);
    for (int k = 1; k < kEmptySlot; k++) {
        Area s = tileSlot(k);
        for (int y = 0; y < kTile; y++)
            memcpy(&sheet[s.y + y][s.x], &sheet[e.y + y][e.x], kTile);
    }
}

void drawFlash(int glow, int rays, int core)
{
    Area r = tileSlot(kFlashSlot);
    constexpr float kCentre = 15.5f;
    // A soft square of glow, eight rays and a round white core: bright at a
    // glance, and plainly not one of the six tiles.
    Shape square(kTile, kTile);
    addRoundRect(square, 1, 1, 31, 31, 6);
    fillMask(square, r.x, r.y, glow);
    Shape beams(kTile, kTile);
    addPolygon(beams, starPoints(kCentre, kCentre, 8, 16.5f, 5.0f, -kPi / 2));
    fillMask(beams, r.x, r.y, rays);
    Shape centre(kTile, kTile);
    addPolygon(centre, starPoints(kCentre, kCentre, 4, 13.0f, 4.0f, -kPi / 2));
    addCircle(centre, kCentre, kCentre, 6.0f);
    fillMask(centre, r.x, r.y, core);
}
