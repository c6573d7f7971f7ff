// The tile set of jewels: six faceted cuts in six colours on dark velvet, a
// gold border, a bracelet and a jewelled crown.
#include <cmath>

#include "assets.h"

enum { kRuby, kEmerald, kSapphire, kTopaz, kAmethyst, kAquamarine };

struct Cut {
    std::vector<Pt> outline;   // in a 32 x 32 box
    Pt centre;
    float table;
};

// The six cuts, each its own outline: round, slim step-cut oblong, triangle
// standing on its point, broad rhombus, pear, star.
static Cut cutOf(int gem)
{
    switch (gem) {
    case kRuby:
        return {ngonPoints(16, 16, 8, 14.5f, kPi / 8), {16, 16}, 0.5f};
    case kEmerald:
        return {{{11, 1}, {21, 1}, {25, 5}, {25, 27}, {21, 31}, {11, 31}, {7, 27}, {7, 5}}, {16, 16}, 0.55f};
    case kSapphire:
        return {{{1.5f, 4}, {30.5f, 4}, {16, 30.5f}}, {16, 13}, 0.42f};
    case kTopaz:
        return {{{16, 4.5f}, {31, 16}, {16, 27.5f}, {1, 16}}, {16, 16}, 0.45f};
    case kAmethyst: {
        // Pear cut: a point at the top, round below.
        std::vector<Pt> p = {{16, 1}};
        for (int i = 0; i <= 8; i++) {
            float a = -kPi / 5 + (kPi + 2 * kPi / 5) * i / 8;
            p.push_back({16 + 11.5f * std::cos(a), 19.5f + 11.5f * std::sin(a)});
        }
        return {p, {16, 18.5f}, 0.45f};
    }
    default:
        return {starPoints(16, 16.8f, 5, 15.5f, 6.8f, -kPi / 2), {16, 16.8f}, 0.35f};
    }
}

// A gem of the given cut scaled to size pixels, top left at (ox, oy).
static void gem(int kind, int ox, int oy, float size)
{
    Cut c = cutOf(kind);
    float f = size / kTile;
    for (Pt &p : c.outline)
        p = {p.x * f, p.y * f};
    c.centre = {c.centre.x * f, c.centre.y * f};
    shadeFacets(c.outline, c.centre, c.table, ox, oy, tileRamp(kind));
}

static void tiles()
{
    for (int t = 0; t < kTiles; t++) {
        Area s = tileSlot(t + 1);
        gem(t, s.x, s.y, kTile);
    }
    Area e = tileSlot(1);
    sparkle(e.x + 9, e.y + 8, 2, kWhite);
    drawFlash(border(9), shade(kAquamarine, 3), kWhite);
}

static void title()
{
    const Ramp gold = borderRamp(0, 3, 6, 8, 9);
    drawTitleText(kTitleStrip.x + kTitleStrip.w / 2, kTitleStrip.y + 15, &gold, 1, shade(kSapphire, 0));
    gem(kRuby, kTitleStrip.x, kTitleStrip.y + 5, 22);
    gem(kAquamarine, kTitleStrip.x + kTitleStrip.w - 22, kTitleStrip.y + 5, 21);
}

// Five gems set in a row on a gold bar.
static void bracelet()
{
    const Area &r = kSmallPicture;
    Shape bar(r.w, r.h);
    addCapsule(bar, 3, 15, r.w - 4, 15, 3.5f);
    shadeMask(bar, r.x, r.y, borderRamp(0, 2, 5, 8, 9), kBevel);
    const int order[] = {kTopaz, kSapphire, kRuby, kEmerald, kAmethyst};
    for (int i = 0; i < 5; i++) {
        Shape setting(24, 24);
        addCircle(setting, 11.5f, 11.5f, 10.5f);
        shadeMask(setting, r.x + i * 19, r.y + 3, borderRamp(0, 2, 5, 8, 9), kBevel);
    }
    for (int i = 0; i < 5; i++)
        gem(order[i], r.x + 2 + i * 19, r.y + 5, 19);
    sparkle(r.x + 47, r.y + 9, 2, kWhite);
}

// A gold crown set with gems.
static void crown()
{
    const Area &r = kLargePicture;
    Shape body(r.w, r.h);
    addPolygon(body, {{12, 66}, {8, 24}, {30, 44}, {38, 14}, {55, 38}, {72, 14}, {80, 44}, {102, 24}, {98, 66}});
    addRoundRect(body, 8, 56, 102, 76, 3);
    const Pt tips[] = {{8, 22}, {38, 12}, {72, 12}, {102, 22}};
    for (const Pt &p : tips)
        addCircle(body, p.x, p.y, 5.5f);
    addCircle(body, 55, 34, 4.5f);
    Look look = kBevel;
    look.bevel = 4.0f;
    shadeMask(body, r.x, r.y, borderRamp(0, 2, 5, 8, 9), look);
    Shape band(r.w, r.h);
    addRoundRect(band, 11, 58, 99, 74, 2);
    shadeMask(band, r.x, r.y, borderRamp(1, 3, 6, 8, 9), look);
    gem(kRuby, r.x + 18, r.y + 58, 16);
    gem(kSapphire, r.x + 38, r.y + 58, 16);
    gem(kAquamarine, r.x + 47, r.y + 40, 16);
    gem(kEmerald, r.x + 56, r.y + 58, 16);
    gem(kAmethyst, r.x + 76, r.y + 58, 16);
    gem(kTopaz, r.x + 47, r.y + 22, 16);
    sparkle(r.x + 40, r.y + 8, 3, kWhite);
    sparkle(r.x + 91, r.y + 44, 2, kWhite);
    sparkle(r.x + 14, r.y + 40, 2, kWhite);
}

static void draw()
{
    drawEmptyCell(kBack);
    copyEmptyToSlots();
    tiles();
    title();
    bracelet();
    crown();
    // Dark ruby words cut into a light gold plate, lit at their lower edge.
    drawGameOver(borderRamp(2, 6, 8, 9, 9), flatRamp(shade(kRuby, 0)), border(9));
}

const Theme kJoyas = {
    0x0C1028,
    {0x2E2008, 0xB48A2C, 0xFFF4C0},
    {kRedTile, kGreenTile, kBlueTile, kYellowTile, kPurpleTile, kCyanTile},
    0xFFFFFF,
    draw,
};
