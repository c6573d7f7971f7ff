// Lettering from the built-in 8x8 glyphs, smoothed when enlarged, for the
// title strip and the game-over strip.
#include <algorithm>
#include <cstring>

#include "assets.h"
#include "koraxx.h"

constexpr const char *kGameName = "Deziv1";
constexpr const char *kGameOverText = "FIN DEL JUEGO";
constexpr int kGlyph = 8;

// One step of the Scale2x enlargement: diagonals stay diagonal instead of
// turning into stairs of big squares.
static Shape scale2x(const Shape &s)
{
    Shape d(s.w * 2, s.h * 2);
    for (int y = 0; y < s.h; y++)
        for (int x = 0; x < s.w; x++) {
            bool b = s.at(x, y - 1), dd = s.at(x - 1, y), e = s.at(x, y);
            bool f = s.at(x + 1, y), h = s.at(x, y + 1);
            bool e0 = e, e1 = e, e2 = e, e3 = e;
            if (b != h && dd != f) {
                e0 = dd == b ? dd : e;
                e1 = b == f ? f : e;
                e2 = dd == h ? dd : e;
                e3 = h == f ? f : e;
            }
            d.set(2 * x, 2 * y, e0);
            d.set(2 * x + 1, 2 * y, e1);
            d.set(2 * x, 2 * y + 1, e2);
            d.set(2 * x + 1, 2 * y + 1, e3);
        }
    return d;
}

// Scale3x, the three-times member of the same family.
static Shape scale3x(const Shape &s)
{
    Shape d(s.w * 3, s.h * 3);
    for (int y = 0; y < s.h; y++)
        for (int x = 0; x < s.w; x++) {
            bool a = s.at(x - 1, y - 1), b = s.at(x, y - 1), c = s.at(x + 1, y - 1);
            bool dd = s.at(x - 1, y), e = s.at(x, y), f = s.at(x + 1, y);
            bool g = s.at(x - 1, y + 1), h = s.at(x, y + 1), i = s.at(x + 1, y + 1);
            bool o[9];
            std::fill(o, o + 9, e);
            if (b != h && dd != f) {
                o[0] = dd == b ? dd : e;
                o[1] = (dd == b && e != c) || (b == f && e != a) ? b : e;
                o[2] = b == f ? f : e;
                o[3] = (dd == b && e != g) || (dd == h && e != a) ? dd : e;
                o[5] = (b == f && e != i) || (h == f && e != c) ? f : e;
                o[6] = dd == h ? dd : e;
                o[7] = (dd == h && e != i) || (h == f && e != g) ? h : e;
                o[8] = h == f ? f : e;
            }
            for (int k = 0; k < 9; k++)
                d.set(3 * x + k % 3, 3 * y + k / 3, o[k]);
        }
    return d;
}

Shape textMask(const char *text, int scale, bool tight)
{
    // The glyphs keep their ink in columns 1..6; tight spacing drops column 0.
    int pitch = tight ? kGlyph - 1 : kGlyph, skip = tight ? 1 : 0;
    int n = (int)strlen(text);
    Shape m(n * pitch, kGlyph);
    for (int c = 0; c < n; c++) {
        const unsigned char *g = &font8x8[(unsigned char)text[c] * kGlyph];
        for (int r = 0; r < kGlyph; r++)
            for (int j = skip; j < kGlyph; j++)
                if (g[r] & (0x80 >> j))
                    m.set(c * pitch + j - skip, r, true);
    }
    if (scale == 1)
        return m;
    if (scale == 3)
        return scale3x(m);
    if (scale == 4)
        return scale2x(scale2x(m));
    return scale2x(m);
}

// Smallest rectangle around the set pixels of a mask.
static Area inkBox(const Shape &m)
{
    int x0 = m.w, y0 = m.h, x1 = -1, y1 = -1;
    for (int y = 0; y < m.h; y++)
        for (int x = 0; x < m.w; x++)
            if (m.at(x, y)) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// A mask of letters centred on (cx, cy) with a drop shadow to the lower
// right; the glyphs, pitch pixels apart, take the ramps in turn. The
// letters have no outline: every pixel of a stroke is in one of the
// ramp's inks, which must all stand out from what lies behind the word.
static void letters(const Shape &m, int glyphs, int pitch, int cx, int cy, const Ramp *ramps, int count,
                    int shadow, float bevel)
{
    Area b = inkBox(m);
    int ox = cx - b.x - b.w / 2, oy = cy - b.y - b.h / 2;
    if (shadow >= 0) {
        fillMask(m, ox + 2, oy + 2, shadow);
        fillMask(m, ox + 1, oy + 1, shadow);
    }
    Look look = kBevel;
    look.bevel = bevel;
    look.outline = false;
    for (int c = 0; c < glyphs; c++) {
        Shape one(m.w, m.h);
        for (int y = 0; y < m.h; y++)
            for (int x = c * pitch; x < (c + 1) * pitch && x < m.w; x++)
                one.set(x, y, m.at(x, y));
        shadeMask(one, ox, oy, ramps[c % count], look);
    }
}

// The game's name in the title's large letters. Enlarged, the glyph 1 is
// hard to tell from an l, so it is drawn anew at that size: a long flag
// slanting down to the left and a broad foot.
static Shape titleMask()
{
    constexpr int kScale = 4, kPitch = (kGlyph - 1) * kScale;
    Shape m = textMask(kGameName, kScale, true);
    int one = (int)(strchr(kGameName, '1') - kGameName);
    addRoundRect(m, (float)one * kPitch, 0, (float)(one + 1) * kPitch, (float)m.h, 0, false);
    Shape glyph(kPitch, m.h);
    addRoundRect(glyph, 8, 0, 16, 28, 0);
    addPolygon(glyph, {{8, 0}, {16, 0}, {16, 6}, {4, 15}, {0, 11}});
    addRoundRect(glyph, 1, 23, 23, 28, 0);
    addMask(m, glyph, one * kPitch, 0);
    return m;
}

void drawTitleText(int cx, int cy, const Ramp *ramps, int count, int shadow)
{
    constexpr int kPitch = (kGlyph - 1) * 4;
    Ramp bright[kTiles];
    count = std::min(count, kTiles);
    for (int i = 0; i < count; i++)
        bright[i] = textRamp(ramps[i]);
    letters(titleMask(), (int)strlen(kGameName), kPitch, cx, cy, bright, count, shadow, 2.5f);
}

void drawGameOver(const Ramp &plate, const Ramp &ramp, int shadow)
{
    const Area &r = kGameOverStrip;
    Shape board(r.w, r.h);
    addRoundRect(board, 0, 0, (float)r.w, (float)r.h, 3);
    Look look = kBevel;
    look.bevel = 3.0f;
    shadeMask(board, r.x, r.y, plate, look);
    // Centred on the plate's own middle; the shadow sits outside the words'
    // box and is left out of the centring.
    letters(textMask(kGameOverText, 2, false), (int)strlen(kGameOverText), kGlyph * 2, r.x + r.w / 2,
            r.y + r.h / 2, &ramp, 1, shadow, 1.5f);
}
