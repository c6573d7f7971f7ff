// The tile set of shapes: bevelled toy blocks (square, ball, triangle, rhombus,
// cross, ring) on slate, a steel border, a row of blocks and a tower of blocks.
#include <algorithm>
#include <cmath>

#include "assets.h"

enum { kSquare, kBall, kTriangle, kRhombus, kCross, kRing };

static Look chunky(float size)
{
    Look look = kBevel;
    look.bevel = size >= 24 ? 4.0f : 2.5f;
    return look;
}

// One block drawn in a size x size box with its top left at (ox, oy).
static void block(int kind, int ox, int oy, float size)
{
    Shape s = tileShape(size);
    switch (kind) {
    case kSquare:
        addRoundRect(s, 3, 3, 29, 29, 2.5f);
        break;
    case kBall:
        addCircle(s, 16, 16, 14);
        shadeMask(s, ox, oy, tileRamp(kind), kDome);
        return;
    case kTriangle:
        addPolygon(s, {{16, 1.5f}, {31, 29}, {1, 29}});
        break;
    case kRhombus:
        addPolygon(s, {{16, 0.5f}, {30.5f, 16}, {16, 31.5f}, {1.5f, 16}});
        break;
    case kCross: {
        // Slim arms, so that the cross keeps clear of the rhombus's outline;
        // a narrower bevel leaves them a flat top.
        addRoundRect(s, 12, 1, 20, 31, 1.5f);
        addRoundRect(s, 1, 12, 31, 20, 1.5f);
        Look look = chunky(size);
        look.bevel = std::min(look.bevel, 2.5f);
        shadeMask(s, ox, oy, tileRamp(kind), look);
        return;
    }
    default:
        addCircle(s, 16, 16, 14.5f);
        addCircle(s, 16, 16, 6.5f, false);
        break;
    }
    shadeMask(s, ox, oy, tileRamp(kind), chunky(size));
}

static void title()
{
    const Ramp ramps[] = {tileRamp(kSquare), tileRamp(kBall), tileRamp(kTriangle),
                          tileRamp(kRhombus), tileRamp(kCross), tileRamp(kRing)};
    drawTitleText(kTitleStrip.x + kTitleStrip.w / 2, kTitleStrip.y + 15, ramps, 6, border(0));
    block(kTriangle, kTitleStrip.x + 1, kTitleStrip.y + 5, 21);
    block(kRing, kTitleStrip.x + kTitleStrip.w - 22, kTitleStrip.y + 5, 21);
}

static void row()
{
    for (int t = 0; t < kTiles; t++)
        block(t, kSmallPicture.x + 1 + t * 16, kSmallPicture.y + 7, 16);
}

// A tower of blocks: a plank on two squares, a roof and a cross on it, a
// ball and a ring on the ground beside.
static void tower()
{
    const Area &r = kLargePicture;
    block(kSquare, r.x + 4, r.y + 48, 32);
    block(kSquare, r.x + 46, r.y + 48, 32);
    Shape plank(r.w, r.h);
    addRoundRect(plank, 5, 40, 77, 51, 2);
    shadeMask(plank, r.x, r.y, tileRamp(kRhombus), chunky(32));
    block(kTriangle, r.x + 8, r.y + 9, 34);
    block(kCross, r.x + 48, r.y + 17, 24);
    block(kBall, r.x + 82, r.y + 54, 26);
    block(kRing, r.x + 84, r.y + 28, 24);
}

static void draw()
{
    drawEmptyCell(kBack);
    copyEmptyToSlots();
    for (int t = 0; t < kTiles; t++) {
        Area s = tileSlot(t + 1);
        block(t, s.x, s.y, kTile);
    }
    drawFlash(border(9), shade(kRhombus, 3), kWhite);
    title();
    row();
    tower();
    drawGameOver(borderRamp(0, 0, 1, 3, 5), textRamp(tileRamp(kRhombus)), border(0));
}

const Theme kFormas = {
    0x151B28,
    {0x222A3C, 0x6E80A0, 0xE8F0FA},
    {kRedTile, kBlueTile, kGreenTile, kYellowTile, kMagentaTile, kCyanTile},
    0xFFFFFF,
    draw,
};
