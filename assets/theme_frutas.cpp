// The tile set of fruit: cherries, lemon, grapes, orange, pear and a wedge of
// watermelon on a dark table, a wooden border, and a bowl of fruit.
#include <cmath>

#include "assets.h"

// Paints the fruit pictures of one theme, reached through the draw callback stored in kFrutas.
// fruit() is the shared painter: tiles, title, row and bowl call it at different sizes, and it
// builds a picture from masks shaded one over another, so the order of calls decides what covers
// what. The enum value picks both the shape and the colour ramp, and must therefore follow the
// order of the tile colours in kFrutas.
enum { kCherry, kLemon, kGrape, kOrange, kPear, kMelon };

static const Ramp kWood = borderRamp(0, 2, 4, 6, 8);
// With the outer radius of 30.5 the wedge reaches 30.5 * sin(0.52), about 15.2, to each side of x
// = 16, which just fits the 32-unit box.
constexpr float kWedgeHalf = 0.52f;   // half the angle of the melon wedge, radians

static void stem(int ox, int oy, float size, float x0, float y0, float x1, float y1)
{
    Shape s = tileShape(size);
    addCapsule(s, x0, y0, x1, y1, 1.3f);
    Look look = kBevel;
    look.outline = false;
    look.bevel = 1.0f;
    shadeMask(s, ox, oy, kWood, look);
}

// Leaves borrow the pear's green, so changing that theme colour changes them and the melon rind
// too.
static void leaf(int ox, int oy, float size, const std::vector<Pt> &points)
{
    Shape s = tileShape(size);
    addPolygon(s, points);
    Look look = kBevel;
    look.bevel = 1.5f;
    shadeMask(s, ox, oy, tileRamp(kPear), look);
}

static void ball(int ox, int oy, float size, int fruit, float cx, float cy, float r)
{
    Shape s = tileShape(size);
    addCircle(s, cx, cy, r);
    shadeMask(s, ox, oy, tileRamp(fruit), kDome);
}

// One fruit drawn in a size x size box with its top left at (ox, oy).
static void fruit(int kind, int ox, int oy, float size)
{
    Shape s = tileShape(size);
    switch (kind) {
    case kCherry:
        // Stems and leaf come first, so that the two balls cover the lower ends of the stems.
        stem(ox, oy, size, 9.5f, 19, 17, 4);
        stem(ox, oy, size, 22, 21, 17, 4);
        leaf(ox, oy, size, {{17, 4}, {21, 1}, {28, 1.5f}, {25, 6}, {19, 6}});
        ball(ox, oy, size, kCherry, 9.5f, 22, 7.5f);
        ball(ox, oy, size, kCherry, 22, 23.5f, 7.5f);
        return;
    case kLemon:
        addEllipse(s, 16, 16.5f, 12.5f, 10);
        addEllipse(s, 3.5f, 15, 3, 2.4f);
        addEllipse(s, 28.5f, 18, 3, 2.4f);
        shadeMask(s, ox, oy, tileRamp(kLemon), kDome);
        return;
    case kGrape: {
        stem(ox, oy, size, 16, 0.5f, 16, 6);
        leaf(ox, oy, size, {{16, 4}, {21, 0.5f}, {27, 1}, {23, 6}});
        // Rows of 4, 3, 2 and 1. Centres in a row are 7 apart and the radius is 4.4, so neighbours
        // overlap; shading each grape separately keeps it a distinct ball.
        const Pt grapes[] = {{6, 9},     {13, 9},  {20, 9},    {27, 9},    {9.5f, 15.5f},
                             {16.5f, 15.5f}, {23.5f, 15.5f}, {13, 22}, {20, 22}, {16.5f, 28}};
        for (const Pt &g : grapes)
            ball(ox, oy, size, kGrape, g.x, g.y, 4.4f);
        return;
    }
    case kOrange:
        ball(ox, oy, size, kOrange, 16, 17.5f, 13.5f);
        leaf(ox, oy, size, {{16, 4.5f}, {20, 1}, {27, 1.5f}, {23, 5.5f}});
        return;
    case kPear:
        addCircle(s, 16, 21.5f, 10);
        addCircle(s, 16, 10, 6.5f);
        // Bridges the two circles, with corners close to their edges at y = 11 and y = 18, so the
        // flanks run smoothly.
        addPolygon(s, {{10, 11}, {22, 11}, {25.5f, 18}, {6.5f, 18}});
        shadeMask(s, ox, oy, tileRamp(kPear), kDome);
        stem(ox, oy, size, 16, 4.5f, 18.5f, 0.8f);
        return;
    default: {
        // A wedge cut from the round fruit: its point down, green rind
        // along the arc at the top, pink flesh, dark seeds.
        auto wedge = [](float r) {
            std::vector<Pt> p = {{16, 31}};
            for (int i = 0; i <= 10; i++) {
                // y grows downwards, so -kPi / 2 points up. i = 0, 5 and 10 give the left edge,
                // the middle and the right edge of the arc.
                float a = -kPi / 2 + kWedgeHalf * (2.0f * i / 10 - 1);
                p.push_back({16 + r * std::cos(a), 31 + r * std::sin(a)});
            }
            return p;
        };
        addPolygon(s, wedge(30.5f));
        Look rind = kBevel;
        rind.bevel = 2.0f;
        shadeMask(s, ox, oy, tileRamp(kPear), rind);
        Shape flesh = tileShape(size);
        // Same point and angle as the rind but a radius 4 shorter, which leaves the green band at
        // the arc.
        addPolygon(flesh, wedge(26.5f));
        addCircle(flesh, 16, 31, 2.5f, false);
        Look soft = kBevel;
        soft.bevel = 2.0f;
        soft.outline = false;
        shadeMask(flesh, ox, oy, tileRamp(kMelon), soft);
        Shape seeds = tileShape(size);
        const Pt pips[] = {{16, 21}, {12.5f, 15}, {19.5f, 15}, {9, 9.5f}, {16, 9.5f}, {23, 9.5f}};
        for (const Pt &p : pips)
            addEllipse(seeds, p.x, p.y, 1.2f, 1.8f);
        fillMask(seeds, ox, oy, shade(kGrape, 0));
        return;
    }
    }
}

static void title()
{
    const Ramp ramps[] = {tileRamp(kCherry), tileRamp(kOrange), tileRamp(kLemon),
                          tileRamp(kPear),   tileRamp(kGrape),  tileRamp(kMelon)};
    // The 6 must match the number of ramps.
    drawTitleText(kTitleStrip.x + kTitleStrip.w / 2, kTitleStrip.y + 15, ramps, 6, border(0));
    fruit(kCherry, kTitleStrip.x, kTitleStrip.y + 4, 24);
    fruit(kPear, kTitleStrip.x + kTitleStrip.w - 23, kTitleStrip.y + 4, 24);
}

static void row()
{
    const int kinds[] = {kCherry, kLemon, kGrape, kOrange};
    for (int i = 0; i < 4; i++)
        fruit(kinds[i], kSmallPicture.x + 1 + i * 24, kSmallPicture.y + 3, 24);
}

// A wooden bowl heaped with fruit.
static void bowl()
{
    // Painted from back to front: the bowl comes after the fruit and hides the lower parts of the
    // orange, lemon and cherries.
    const Area &r = kLargePicture;
    fruit(kMelon, r.x + 36, r.y + 4, 40);
    fruit(kGrape, r.x + 6, r.y + 16, 34);
    fruit(kPear, r.x + 72, r.y + 12, 34);
    fruit(kOrange, r.x + 24, r.y + 28, 30);
    fruit(kLemon, r.x + 54, r.y + 30, 30);
    fruit(kCherry, r.x + 40, r.y + 38, 24);
    Shape body(r.w, r.h);
    addEllipse(body, 55, 52, 52, 27);
    // Clears the ellipse above y = 52, leaving its lower half as the bowl; the rim, from 50 to 56,
    // later covers the cut.
    addRoundRect(body, -1, -1, 111, 52, 0, false);
    addRoundRect(body, 40, 74, 70, 80, 2);
    Look look = kBevel;
    look.bevel = 4.0f;
    shadeMask(body, r.x, r.y, kWood, look);
    Shape rim(r.w, r.h);
    addRoundRect(rim, 2, 50, 108, 56, 3);
    shadeMask(rim, r.x, r.y, borderRamp(1, 4, 6, 8, 9), kBevel);
}

static void draw()
{
    drawEmptyCell(kBack);
    // Must precede the fruit, which is painted over these backgrounds; fruit t goes to slot t + 1.
    copyEmptyToSlots();
    for (int t = 0; t < kTiles; t++) {
        Area s = tileSlot(t + 1);
        fruit(t, s.x, s.y, kTile);
    }
    drawFlash(border(9), shade(kLemon, 3), kWhite);
    title();
    row();
    bowl();
    drawGameOver(borderRamp(0, 0, 1, 3, 5), textRamp(tileRamp(kLemon)), border(0));
}

const Theme kFrutas = {
    0x1E130A,
    {0x3C200C, 0xB47434, 0xFAE0B0},
    {kRedTile, 0xF6E040, kPurpleTile, kOrangeTile, 0x7CCA3A, 0xF8647E},
    0xFFFFFF,
    draw,
};
