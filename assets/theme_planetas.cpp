// The tile set of space: a cratered red planet, a ringed planet, a crescent
// moon, a star, a comet and a spiral galaxy in the black, a blue border, a
// rocket and a planet with its moon.
#include <cmath>

#include "assets.h"

enum { kMars, kRinged, kMoon, kStar, kComet, kGalaxy };

static void crater(int ox, int oy, float size, int planet, float cx, float cy, float r)
{
    Shape s = tileShape(size);
    addCircle(s, cx, cy, r);
    // Lit from the top left, a hollow is dark at its top left rim.
    Ramp hollow = {{shade(planet, 0), shade(planet, 3), shade(planet, 1), shade(planet, 0), shade(planet, 1)}};
    Look look = kBevel;
    look.bevel = 1.5f;
    look.outline = false;
    shadeMask(s, ox, oy, hollow, look);
}

static void ring(int ox, int oy, float size, bool front)
{
    Shape s = tileShape(size);
    addEllipse(s, 16, 17, 15.5f, 5.5f);
    addEllipse(s, 16, 17, 11.5f, 3.0f, false);
    if (front)
        addRoundRect(s, -1, -1, 33, 17, 0, false);
    Look look = kBevel;
    look.bevel = 1.0f;
    shadeMask(s, ox, oy, tileRamp(kRinged), look);
}

// One body of the sky drawn in a size x size box with its top left at (ox, oy).
static void body(int kind, int ox, int oy, float size)
{
    Shape s = tileShape(size);
    switch (kind) {
    case kMars:
        addCircle(s, 16, 16, 13.5f);
        shadeMask(s, ox, oy, tileRamp(kMars), kDome);
        crater(ox, oy, size, kMars, 19, 10, 3.2f);
        crater(ox, oy, size, kMars, 11, 18, 2.6f);
        crater(ox, oy, size, kMars, 20, 22, 2.0f);
        return;
    case kRinged:
        ring(ox, oy, size, false);
        addCircle(s, 16, 16, 9.5f);
        shadeMask(s, ox, oy, tileRamp(kRinged), kDome);
        ring(ox, oy, size, true);
        return;
    case kMoon:
        addCircle(s, 15, 16, 14);
        addCircle(s, 22, 11, 12, false);
        shadeMask(s, ox, oy, tileRamp(kMoon), kBevel);
        return;
    case kStar:
        addPolygon(s, starPoints(16, 17, 5, 15.5f, 6.8f, -kPi / 2));
        shadeMask(s, ox, oy, tileRamp(kStar), kBevel);
        return;
    case kComet: {
        // A wedge of tail behind the head, dimmer than the head itself.
        addPolygon(s, {{15.5f, 4.0f}, {28.0f, 16.5f}, {2.0f, 30.0f}});
        Ramp dim = {{shade(kComet, 0), shade(kComet, 1), shade(kComet, 1), shade(kComet, 2), shade(kComet, 3)}};
        Look tail = kBevel;
        tail.bevel = 2.0f;
        shadeMask(s, ox, oy, dim, tail);
        Shape head = tileShape(size);
        addCircle(head, 22, 10, 7.5f);
        shadeMask(head, ox, oy, tileRamp(kComet), kDome);
        return;
    }
    default: {
        // Two arms wound around a bright core.
        for (int arm = 0; arm < 2; arm++)
            for (int i = 0; i < 40; i++) {
                float t = i / 40.0f;
                float a = arm * kPi + t * 3.4f;
                float rad = 2.5f + t * 12.5f;
                addCircle(s, 16 + rad * std::cos(a), 16 + rad * 0.85f * std::sin(a), 4.4f - 2.2f * t);
            }
        addCircle(s, 16, 16, 6.5f);
        Look look = kBevel;
        look.bevel = 2.0f;
        shadeMask(s, ox, oy, tileRamp(kGalaxy), look);
        Shape core = tileShape(size);
        addCircle(core, 16, 16, 3.5f);
        Look soft = kDome;
        soft.outline = false;
        Ramp bright = {{shade(kGalaxy, 3), shade(kGalaxy, 3), shade(kGalaxy, 3), kWhite, kWhite}};
        shadeMask(core, ox, oy, bright, soft);
        return;
    }
    }
}

// Stars seen through the well: a few faint points, no grid.
static const Pt kFaintStars[] = {{5, 7}, {22, 4}, {13, 19}, {27, 25}, {7, 28}};

static void emptyCell()
{
    drawEmptyCell(-1);
    Area e = tileSlot(kEmptySlot);
    for (int i = 0; i < 5; i++)
        put(e.x + (int)kFaintStars[i].x, e.y + (int)kFaintStars[i].y, border(i % 2 ? 1 : 2));
}

static void starField(const Area &r, int count, unsigned seed)
{
    for (int i = 0; i < count; i++) {
        seed = seed * 1103515245u + 12345u;
        int x = (int)((seed >> 16) % (unsigned)r.w);
        seed = seed * 1103515245u + 12345u;
        int y = (int)((seed >> 16) % (unsigned)r.h);
        put(r.x + x, r.y + y, i % 5 == 0 ? kWhite : border(3 + i % 4));
    }
}

static void title()
{
    const Ramp letters = borderRamp(1, 4, 7, 8, 9);
    starField(kTitleStrip, 24, 7);
    drawTitleText(kTitleStrip.x + kTitleStrip.w / 2, kTitleStrip.y + 15, &letters, 1, border(1));
    body(kRinged, kTitleStrip.x - 2, kTitleStrip.y + 3, 26);
    body(kStar, kTitleStrip.x + kTitleStrip.w - 23, kTitleStrip.y + 5, 22);
}

// A rocket flying to the right on a tail of fire.
static void rocket()
{
    const Area &r = kSmallPicture;
    starField(r, 14, 3);
    Shape flame(r.w, r.h);
    addPolygon(flame, {{30, 9}, {2, 15}, {30, 21}});
    addPolygon(flame, {{30, 11}, {12, 8}, {24, 15}, {12, 22}, {30, 19}});
    shadeMask(flame, r.x, r.y, tileRamp(kStar), kBevel);
    Shape core(r.w, r.h);
    addPolygon(core, {{30, 12}, {14, 15}, {30, 18}});
    fillMask(core, r.x, r.y, kWhite);
    Shape fins(r.w, r.h);
    addPolygon(fins, {{30, 4}, {44, 10}, {44, 20}, {30, 26}});
    shadeMask(fins, r.x, r.y, tileRamp(kMars), kBevel);
    Shape hull(r.w, r.h);
    addEllipse(hull, 58, 15, 30, 8);
    addRoundRect(hull, 28, 8, 60, 22, 3);
    shadeMask(hull, r.x, r.y, tileRamp(kMoon), kDome);
    Shape nose(r.w, r.h);
    addEllipse(nose, 58, 15, 30, 8);
    addRoundRect(nose, 0, 0, 76, 30, 0, false);
    shadeMask(nose, r.x, r.y, tileRamp(kMars), kDome);
    Shape window(r.w, r.h);
    addCircle(window, 60, 15, 4.5f);
    shadeMask(window, r.x, r.y, tileRamp(kComet), kDome);
}

// A ringed planet with a moon and a comet among the stars.
static void sky()
{
    const Area &r = kLargePicture;
    starField(r, 40, 11);
    body(kRinged, r.x + 8, r.y + 6, 70);
    body(kMars, r.x + 78, r.y + 50, 24);
    body(kMoon, r.x + 80, r.y + 6, 22);
    body(kComet, r.x + 2, r.y + 54, 22);
    sparkle(r.x + 72, r.y + 70, 2, kWhite);
}

static void draw()
{
    emptyCell();
    copyEmptyToSlots();
    for (int t = 0; t < kTiles; t++) {
        Area s = tileSlot(t + 1);
        body(t, s.x, s.y, kTile);
    }
    drawFlash(border(8), shade(kStar, 3), kWhite);
    title();
    rocket();
    sky();
    drawGameOver(borderRamp(0, 1, 2, 4, 6), textRamp(tileRamp(kStar)), border(0));
}

const Theme kPlanetas = {
    0x060A1E,
    {0x0E1848, 0x4A7AE0, 0xD0E8FF},
    {0xFF6E3C, 0xE8C468, 0xB4C8DC, kYellowTile, kCyanTile, kMagentaTile},
    0xFFFFFF,
    draw,
};
