// The tile set of dice: the faces one to six, each die its own colour, on green
// felt, a mahogany and gold border, tumbling dice and two dice in relief.
#include <algorithm>
#include <cmath>

#include "assets.h"

enum { kRed, kBlue, kIvory, kYellow, kPurple, kCyan };

constexpr float kLow = 7.9f, kMid = 16.0f, kHigh = 24.1f;   // pip rows and columns
constexpr float kPipRadius = 4.05f;
constexpr float kSixPipRadius = 3.5f;   // six pips in a column of three need room
constexpr float kPipEdge = 0.9f;        // width of the shadow ring around a pip

// The pips of each face, in the 32 x 32 design box.
static std::vector<Pt> pipsOf(int face)
{
    switch (face) {
    case 1: return {{kMid, kMid}};
    case 2: return {{kLow, kLow}, {kHigh, kHigh}};
    case 3: return {{kLow, kLow}, {kMid, kMid}, {kHigh, kHigh}};
    case 4: return {{kLow, kLow}, {kHigh, kLow}, {kLow, kHigh}, {kHigh, kHigh}};
    case 5: return {{kLow, kLow}, {kHigh, kLow}, {kMid, kMid}, {kLow, kHigh}, {kHigh, kHigh}};
    default: return {{kLow, kLow}, {kHigh, kLow}, {kLow, kMid}, {kHigh, kMid}, {kLow, kHigh}, {kHigh, kHigh}};
    }
}

// Light dice get dark pips, dark dice white ones (the dice in relief).
static bool lightDie(int colour) { return colour == kIvory || colour == kYellow; }

// A die seen from above, turned by angle (radians) about its centre. Its
// pips are holes through which the ink behind it (hole) shows, each in a
// ring of shadow, so the count is part of the die's outline and tells the
// faces apart whatever their colours look like.
static void die(int face, int colour, int ox, int oy, float size, float angle, int hole)
{
    Shape s = tileShape(size), rim = tileShape(size), pip = tileShape(size);
    float c = std::cos(angle), sn = std::sin(angle);
    float r = face == 6 ? kSixPipRadius : kPipRadius, edge = r + kPipEdge;
    for (int y = 0; y < s.h; y++)
        for (int x = 0; x < s.w; x++) {
            float px = (x + 0.5f) * s.scale - 16, py = (y + 0.5f) * s.scale - 16;
            float u = c * px + sn * py + 16, v = -sn * px + c * py + 16;
            float qx = std::clamp(u, 8.0f, 24.0f), qy = std::clamp(v, 8.0f, 24.0f);
            bool inside = u >= 1 && u <= 31 && v >= 1 && v <= 31 &&
                          (u - qx) * (u - qx) + (v - qy) * (v - qy) <= 49.0f;
            s.set(x, y, inside);
            for (const Pt &p : pipsOf(face)) {
                float du = u - p.x, dv = v - p.y;
                float d2 = du * du + dv * dv;
                if (d2 <= r * r)
                    pip.set(x, y, true);
                if (d2 <= edge * edge)
                    rim.set(x, y, true);
            }
        }
    Look look = kBevel;
    look.bevel = size >= 24 ? 3.0f : 2.0f;
    shadeMask(s, ox, oy, tileRamp(colour), look);
    fillMask(rim, ox, oy, shade(colour, 1));
    fillMask(pip, ox, oy, hole);
}

// One face of a die in relief: the parallelogram o + s u + t v for s and t
// in 0..1, in one ink, with its pips.
static void face(int ox, int oy, Pt o, Pt u, Pt v, int ink, int pipInk, int outline, int count)
{
    float det = u.x * v.y - u.y * v.x;
    int x0 = (int)std::floor(std::min({o.x, o.x + u.x, o.x + v.x, o.x + u.x + v.x}));
    int x1 = (int)std::ceil(std::max({o.x, o.x + u.x, o.x + v.x, o.x + u.x + v.x}));
    int y0 = (int)std::floor(std::min({o.y, o.y + u.y, o.y + v.y, o.y + u.y + v.y}));
    int y1 = (int)std::ceil(std::max({o.y, o.y + u.y, o.y + v.y, o.y + u.y + v.y}));
    std::vector<Pt> pips = pipsOf(count);
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) {
            float px = x + 0.5f - o.x, py = y + 0.5f - o.y;
            float s = (px * v.y - py * v.x) / det, t = (u.x * py - u.y * px) / det;
            if (s < 0 || s > 1 || t < 0 || t > 1)
                continue;
            float edge = std::min({s, 1 - s, t, 1 - t}) * std::min(std::hypot(u.x, u.y), std::hypot(v.x, v.y));
            int inkHere = edge < 1.0f ? outline : ink;
            for (const Pt &p : pips) {
                float ds = s - p.x / kTile, dt = t - p.y / kTile;
                if (ds * ds + dt * dt <= 0.011f)
                    inkHere = pipInk;
            }
            put(ox + x, oy + y, inkHere);
        }
}

// A die in relief: top, left and right faces showing 1, 2 and 3.
static void cube(int colour, int ox, int oy, float cx, float top, float edge)
{
    float w = edge * 0.87f, h = edge * 0.5f;
    int pipInk = lightDie(colour) ? shade(colour, 0) : kWhite;
    int outline = shade(colour, 0);
    face(ox, oy, {cx, top}, {w, h}, {-w, h}, shade(colour, 3), pipInk, outline, 1);
    face(ox, oy, {cx - w, top + h}, {w, h}, {0, edge}, shade(colour, 2), pipInk, outline, 2);
    face(ox, oy, {cx, top + 2 * h}, {w, -h}, {0, edge}, shade(colour, 1), pipInk, outline, 3);
}

static void title()
{
    const Ramp ivory = tileRamp(kIvory);
    drawTitleText(kTitleStrip.x + kTitleStrip.w / 2, kTitleStrip.y + 15, &ivory, 1, border(0));
    die(5, kRed, kTitleStrip.x, kTitleStrip.y + 5, 22, -0.25f, kBack);
    die(3, kBlue, kTitleStrip.x + kTitleStrip.w - 22, kTitleStrip.y + 5, 22, 0.2f, kBack);
}

static void tumble()
{
    die(6, kRed, kSmallPicture.x + 2, kSmallPicture.y + 2, 27, -0.3f, kBack);
    die(2, kIvory, kSmallPicture.x + 35, kSmallPicture.y + 2, 27, 0.15f, kBack);
    die(4, kBlue, kSmallPicture.x + 68, kSmallPicture.y + 2, 27, -0.1f, kBack);
}

static void relief()
{
    const Area &r = kLargePicture;
    cube(kRed, r.x, r.y, 36, 4, 34);
    cube(kIvory, r.x, r.y, 84, 30, 24);
}

static void draw()
{
    drawEmptyCell(kBack);
    copyEmptyToSlots();
    for (int t = 0; t < kTiles; t++) {
        Area s = tileSlot(t + 1);
        die(t + 1, t, s.x, s.y, kTile, 0, kWell);
    }
    drawFlash(border(9), shade(kYellow, 3), kWhite);
    title();
    tumble();
    relief();
    drawGameOver(borderRamp(0, 1, 2, 4, 6), textRamp(tileRamp(kIvory)), border(0));
}

const Theme kDados = {
    0x041C0F,
    {0x301808, 0xC47C3A, 0xF8DC8C},
    {kRedTile, kBlueTile, 0xEEE6D2, kYellowTile, kPurpleTile, kCyanTile},
    0xFFFFFF,
    draw,
};
