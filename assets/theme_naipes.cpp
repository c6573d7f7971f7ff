// The tile set of card suits: heart, spade, diamond, club, a gold coin and a
// cup, each its own colour, on wine-red baize, a red and cream border, the
// four suits in a row and a hand of cards.
#include <cmath>

#include "assets.h"

enum { kHeart, kSpade, kDiamond, kClub, kCoin, kCup };

static void heartShape(Shape &s, float cy, bool on)
{
    addCircle(s, 10, cy, 7.2f, on);
    addCircle(s, 22, cy, 7.2f, on);
    addPolygon(s, {{3.2f, cy + 2.5f}, {28.8f, cy + 2.5f}, {16, cy + 18}}, on);
    addPolygon(s, {{10, cy - 2}, {22, cy - 2}, {28.8f, cy + 2.5f}, {3.2f, cy + 2.5f}}, on);
}

// One suit drawn in a size x size box with its top left at (ox, oy).
static void suit(int kind, int ox, int oy, float size)
{
    Shape s = tileShape(size);
    Look look = kBevel;
    look.bevel = size >= 24 ? 3.0f : 2.0f;
    switch (kind) {
    case kHeart:
        heartShape(s, 10, true);
        break;
    case kSpade:
        addPolygon(s, {{16, 1}, {29, 15}, {3, 15}});
        addCircle(s, 9.5f, 17, 7.0f);
        addCircle(s, 22.5f, 17, 7.0f);
        addPolygon(s, {{4, 14}, {28, 14}, {22, 22}, {10, 22}});
        addPolygon(s, {{16, 17}, {22, 30}, {10, 30}});
        break;
    case kDiamond:
        addPolygon(s, {{16, 0.5f}, {26, 16}, {16, 31.5f}, {6, 16}});
        break;
    case kClub:
        // Three round leaves with deep notches between them, unlike the
        // spade's straight flanks and the coin's full round.
        addCircle(s, 16, 7.5f, 6.6f);
        addCircle(s, 7.6f, 18.2f, 6.6f);
        addCircle(s, 24.4f, 18.2f, 6.6f);
        addCircle(s, 16, 16, 3.5f);
        addPolygon(s, {{16, 16}, {22, 30}, {10, 30}});
        break;
    case kCoin: {
        addCircle(s, 16, 16, 14.5f);
        shadeMask(s, ox, oy, tileRamp(kCoin), look);
        // An engraved ring and a raised sun in the middle.
        Shape groove = tileShape(size);
        addCircle(groove, 16, 16, 10.5f);
        addCircle(groove, 16, 16, 9.0f, false);
        fillMask(groove, ox, oy, shade(kCoin, 1));
        Shape sun = tileShape(size);
        addPolygon(sun, starPoints(16, 16, 8, 7.5f, 4.5f, 0));
        Look small = kBevel;
        small.bevel = 1.5f;
        shadeMask(sun, ox, oy, tileRamp(kCoin), small);
        return;
    }
    default:
        // A cup: bowl, stem and foot.
        addEllipse(s, 16, 8, 13, 5.5f);
        addEllipse(s, 16, 9, 12, 11);
        addRoundRect(s, -1, -1, 33, 8, 0, false);
        addEllipse(s, 16, 8, 13, 4);
        addRoundRect(s, 13.5f, 18, 18.5f, 27, 1);
        addEllipse(s, 16, 27.5f, 10, 3.5f);
        addEllipse(s, 16, 20, 4.5f, 2.0f);
        break;
    }
    shadeMask(s, ox, oy, tileRamp(kind), look);
}

static void title()
{
    const Ramp cream = borderRamp(3, 6, 8, 9, 9);
    drawTitleText(kTitleStrip.x + kTitleStrip.w / 2, kTitleStrip.y + 15, &cream, 1, border(0));
    suit(kHeart, kTitleStrip.x, kTitleStrip.y + 5, 22);
    suit(kSpade, kTitleStrip.x + kTitleStrip.w - 22, kTitleStrip.y + 5, 22);
}

static void row()
{
    for (int t = 0; t < 4; t++)
        suit(t, kSmallPicture.x + 1 + t * 24, kSmallPicture.y + 3, 24);
}

// A card: cream face, a thin frame, the big suit and a letter in a corner.
static void card(int ox, int oy, int kind, char letter)
{
    Shape face(44, 62);
    addRoundRect(face, 0, 0, 44, 62, 4);
    Look look = kBevel;
    look.bevel = 1.0f;
    shadeMask(face, ox, oy, borderRamp(3, 8, 9, 9, 9), look);
    suit(kind, ox + 8, oy + 15, 28);
    char text[2] = {letter, 0};
    fillMask(textMask(text, 1, false), ox + 3, oy + 3, shade(kind, 0));
}

static void hand()
{
    const Area &r = kLargePicture;
    card(r.x + 4, r.y + 2, kClub, 'J');
    card(r.x + 33, r.y + 9, kDiamond, 'Q');
    card(r.x + 62, r.y + 16, kHeart, 'A');
}

static void draw()
{
    drawEmptyCell(kBack);
    copyEmptyToSlots();
    for (int t = 0; t < kTiles; t++) {
        Area s = tileSlot(t + 1);
        suit(t, s.x, s.y, kTile);
    }
    drawFlash(border(9), shade(kCoin, 3), kWhite);
    title();
    row();
    hand();
    drawGameOver(borderRamp(0, 1, 2, 4, 6), textRamp(borderRamp(3, 6, 8, 9, 9)), border(0));
}

const Theme kNaipes = {
    0x2C0C1A,
    {0x44101C, 0xDC6272, 0xFFEEE2},
    {kRedTile, kPurpleTile, kOrangeTile, kGreenTile, kYellowTile, kBlueTile},
    0xFFFFFF,
    draw,
};
