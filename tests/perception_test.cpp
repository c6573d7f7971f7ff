// The generated data files as a player perceives them. Every tile of every
// sheet stands out from the empty cell and from the other tiles of its set,
// with normal colour vision and with each of the three dichromacies; the
// words of the title and the game-over picture and the game screen's labels
// read at text contrast in the same four views; the five cues are equally
// loud to the ear, sound from their first milliseconds, are clean at both
// ends and move the right way; the title's "1" cannot be taken for an "l".
// Everything is measured from the PCX and raw files themselves.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafiles.h"
#include "deziv1.h"
#include "files.h"
#include "koraxx.h"
#include "loudness.h"
#include "sheet.h"
#include "vision.h"

namespace {

constexpr int kTile = 32;
constexpr int kCell = kTile * kTile;
constexpr int kStripY = 34; // top of the tile strip in the sheet
constexpr int kFlash = 7, kEmpty = 8;

// What a player must be able to tell apart.
constexpr double kMinContrast = 3.0;    // figure against the empty cell
constexpr double kMinShapeShare = 0.15; // share of the cell where two figures differ
constexpr double kMinColourDiff = 20.0; // CIEDE2000 of two figures' mean colours

std::string dataPath(const std::string &name)
{
    const char *d = getenv("DATA_DIR");
    return std::string(d ? d : "data") + "/" + name;
}

// A PCX sheet of 8-bit run-length encoded scan lines and a 256-entry
// palette at the end, decoded here from the file's bytes.
struct Sheet {
    int w = 0, h = 0;
    std::vector<unsigned char> index;
    unsigned char pal[256][3] = {};
    // The colour of a pixel as the game shows it: the palette's 6 bits.
    Linear at(int x, int y) const
    {
        const unsigned char *c = pal[index[(size_t)y * w + x]];
        return linearOf((c[0] >> 2) / 63.0, (c[1] >> 2) / 63.0, (c[2] >> 2) / 63.0);
    }
    // True where the pixel shows palette entry 0, the screen's background.
    bool background(int x, int y) const
    {
        const unsigned char *a = pal[index[(size_t)y * w + x]], *b = pal[0];
        return a[0] >> 2 == b[0] >> 2 && a[1] >> 2 == b[1] >> 2 && a[2] >> 2 == b[2] >> 2;
    }
    bool same(int x0, int y0, int x1, int y1) const
    {
        const unsigned char *a = pal[index[(size_t)y0 * w + x0]], *b = pal[index[(size_t)y1 * w + x1]];
        return a[0] >> 2 == b[0] >> 2 && a[1] >> 2 == b[1] >> 2 && a[2] >> 2 == b[2] >> 2;
    }
};

Sheet readSheet(int set)
{
    Sheet s;
    std::string f = readFile(dataPath(kSheetFiles[set - 1]));
    const auto *b = (const unsigned char *)f.data();
    if (f.size() < 128 + 769 || b[0] != 0x0A || b[3] != 8 || b[65] != 1 || b[f.size() - 769] != 0x0C)
        return s;
    int bpl = b[66] | b[67] << 8;
    s.w = (b[8] | b[9] << 8) - (b[4] | b[5] << 8) + 1;
    s.h = (b[10] | b[11] << 8) - (b[6] | b[7] << 8) + 1;
    s.index.assign((size_t)s.w * s.h, 0);
    size_t p = 128, end = f.size() - 769;
    for (int y = 0; y < s.h; y++)
        for (int x = 0; x < bpl && p < end;) {
            int n = 1, v = b[p++];
            if (v >= 0xC0 && p < end)
                n = v & 0x3F, v = b[p++];
            for (; n > 0 && x < bpl; n--, x++)
                if (x < s.w)
                    s.index[(size_t)y * s.w + x] = (unsigned char)v;
        }
    for (int i = 0; i < 256; i++)
        for (int c = 0; c < 3; c++)
            s.pal[i][c] = b[end + 1 + 3 * i + c];
    return s;
}

// A tile's figure: the pixels of slot k that differ from the empty cell.
std::vector<bool> figure(const Sheet &s, int k)
{
    std::vector<bool> m(kCell);
    for (int i = 0; i < kCell; i++)
        m[i] = !s.same(kTile * (k - 1) + i % kTile, kStripY + i / kTile, kTile * (kEmpty - 1) + i % kTile,
                       kStripY + i / kTile);
    return m;
}

// Median contrast of the figure's pixels against the empty cell beneath them.
double figureContrast(const Sheet &s, int k, View v)
{
    std::vector<bool> m = figure(s, k);
    std::vector<double> c;
    for (int i = 0; i < kCell; i++)
        if (m[i]) {
            Linear tile = seenBy(v, s.at(kTile * (k - 1) + i % kTile, kStripY + i / kTile));
            Linear empty = seenBy(v, s.at(kTile * (kEmpty - 1) + i % kTile, kStripY + i / kTile));
            c.push_back(contrastRatio(luminance(tile), luminance(empty)));
        }
    if (c.empty())
        return 1.0;
    std::nth_element(c.begin(), c.begin() + c.size() / 2, c.end());
    return c[c.size() / 2];
}

// The mean colour of a figure in linear light, as the viewer sees it.
Lab figureColour(const Sheet &s, int k, View v)
{
    std::vector<bool> m = figure(s, k);
    Linear sum = {0, 0, 0};
    int n = 0;
    for (int i = 0; i < kCell; i++)
        if (m[i]) {
            Linear c = seenBy(v, s.at(kTile * (k - 1) + i % kTile, kStripY + i / kTile));
            sum.r += c.r, sum.g += c.g, sum.b += c.b, n++;
        }
    return n ? labOf({sum.r / n, sum.g / n, sum.b / n}) : Lab{0, 0, 0};
}

double shapeShare(const Sheet &s, int a, int b)
{
    std::vector<bool> ma = figure(s, a), mb = figure(s, b);
    int differ = 0;
    for (int i = 0; i < kCell; i++)
        differ += ma[i] != mb[i];
    return (double)differ / kCell;
}

// ---- the colour helper against published values ------------------------

struct LabPair {
    Lab x, y;
    double dE;
};
// Test pairs of Sharma, Wu and Dalal (2005), with their CIEDE2000 values:
// hue near the blue region, neutral, large differences and the hue
// wrap-around at 0 and 360 degrees.
const LabPair kSharmaPairs[] = {
    {{50.0000, 2.6772, -79.7751}, {50.0000, 0.0000, -82.7485}, 2.0425},
    {{50.0000, 0.0000, 0.0000}, {50.0000, -1.0000, 2.0000}, 2.3669},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0009}, 7.1792},
    {{50.0000, 2.5000, 0.0000}, {73.0000, 25.0000, -18.0000}, 27.1492},
    {{50.0000, 2.5000, 0.0000}, {61.0000, -5.0000, 29.0000}, 22.8977},
    {{50.0000, 2.5000, 0.0000}, {56.0000, -27.0000, -3.0000}, 31.9030},
    {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
    {{2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}, 0.9082},
};

TEST(Vision, ColourDifferenceMatchesThePublishedPairs)
{
    for (const LabPair &p : kSharmaPairs) {
        EXPECT_NEAR(deltaE2000(p.x, p.y), p.dE, 5e-5) << p.x.L << " " << p.x.a << " " << p.x.b;
        EXPECT_NEAR(deltaE2000(p.y, p.x), p.dE, 5e-5) << "reversed";
    }
}

TEST(Vision, SrgbPrimariesHaveTheirPublishedLabAndLuminance)
{
    struct Case {
        double r, g, b;
        Lab lab;
        double luminance;
    };
    const Case cases[] = {
        {1, 1, 1, {100.0, 0.0, 0.0}, 1.0},
        {1, 0, 0, {53.24, 80.09, 67.20}, 0.2126},
        {0, 1, 0, {87.73, -86.18, 83.18}, 0.7152},
        {0, 0, 1, {32.30, 79.19, -107.86}, 0.0722},
    };
    for (const Case &c : cases) {
        Linear l = linearOf(c.r, c.g, c.b);
        Lab lab = labOf(l);
        EXPECT_NEAR(lab.L, c.lab.L, 0.02);
        EXPECT_NEAR(lab.a, c.lab.a, 0.02);
        EXPECT_NEAR(lab.b, c.lab.b, 0.02);
        EXPECT_NEAR(luminance(l), c.luminance, 1e-4);
    }
    EXPECT_NEAR(contrastRatio(1.0, 0.0), 21.0, 1e-9);
    EXPECT_NEAR(linearOf(0.5), 0.21404, 1e-5);
}

TEST(Vision, DichromatsLoseTheirAxisAndKeepTheGreys)
{
    const Linear red = linearOf(0.9, 0.2, 0.2), green = linearOf(0.45, 0.5, 0.2);
    const Linear blue = linearOf(0.2, 0.3, 0.9), grey = linearOf(0.6, 0.6, 0.6);
    auto diff = [](View v, Linear a, Linear b) {
        return deltaE2000(labOf(seenBy(v, a)), labOf(seenBy(v, b)));
    };
    for (View v : kViews) {
        Linear g = seenBy(v, grey);
        EXPECT_NEAR(g.r, grey.r, 1e-5) << viewName(v);
        EXPECT_NEAR(g.g, grey.g, 1e-5) << viewName(v);
        EXPECT_NEAR(g.b, grey.b, 1e-5) << viewName(v);
    }
    // Red against olive is plain to normal vision and lost on the red-green
    // axis; the tritan view keeps it.
    EXPECT_GT(diff(kNormalView, red, green), 25.0);
    EXPECT_LT(diff(kDeutan, red, green), 12.0);
    EXPECT_LT(diff(kProtan, red, green), 12.0);
    EXPECT_GT(diff(kTritan, red, green), 20.0);
    // Protanopes see red darker; the blue-yellow axis is what tritanopes lose.
    EXPECT_LT(luminance(seenBy(kProtan, red)), 0.7 * luminance(red));
    EXPECT_GT(diff(kDeutan, blue, green), 30.0);
    EXPECT_EQ(std::string(viewName(kTritan)), "tritanopia");
}

// ---- tiles ---------------------------------------------------------------

class TileSet : public testing::TestWithParam<int> {
};

TEST_P(TileSet, EveryFigureStandsOutFromTheEmptyCell)
{
    Sheet s = readSheet(GetParam());
    ASSERT_GE(s.w, kTile * kEmpty);
    for (View v : kViews)
        for (int k = 1; k <= kFlash; k++) {
            std::vector<bool> m = figure(s, k);
            EXPECT_GT(std::count(m.begin(), m.end(), true), kCell / 4) << "tile " << k;
            double c = figureContrast(s, k, v);
            EXPECT_GE(c, kMinContrast) << "set " << GetParam() << " tile " << k << " under " << viewName(v);
        }
}

TEST_P(TileSet, EveryPairDiffersInShapeOrColour)
{
    Sheet s = readSheet(GetParam());
    ASSERT_GE(s.w, kTile * kEmpty);
    for (View v : kViews)
        for (int a = 1; a <= 6; a++)
            for (int b = a + 1; b <= 6; b++) {
                double shape = shapeShare(s, a, b);
                double colour = deltaE2000(figureColour(s, a, v), figureColour(s, b, v));
                EXPECT_TRUE(shape >= kMinShapeShare || colour >= kMinColourDiff)
                    << "set " << GetParam() << " tiles " << a << " and " << b << " under " << viewName(v)
                    << ": shapes " << 100 * shape << " % apart, colours " << colour;
            }
}

INSTANTIATE_TEST_SUITE_P(Sheets, TileSet, testing::Range(1, kSheetCount + 1));

// ---- words -----------------------------------------------------------------

constexpr double kTextContrast = 4.5;   // the usual least contrast of text
constexpr double kMinLetterShare = 0.9; // of the glyphs' pixels that must stand out
constexpr double kMaxStrayShare = 0.1;  // of the plate's standing-out pixels away from the words
constexpr double kMinPlateShare = 0.9;  // of the strip the plate covers
constexpr int kPlateEdge = 4;           // the bevel round the plate, left out
constexpr int kShadowReach = 2;         // a drop shadow lies this far down and right
constexpr int kOffCentre = 3;           // how far from centred the words may stand

// A picture of the sheet that carries words: where it is, what it says in
// the built-in glyphs at which enlargement, and whether the words stand on
// a plate that fills the picture (or on the screen's background among
// other drawings).
struct Words {
    const char *name;
    SheetArea area;
    const char *text;
    int scale;
    bool tight; // one blank column between glyphs instead of two
    bool plate;
};
const Words kWords[] = {
    // name        area            text             scale tight  plate
    {"game over", kGameOverStrip, "FIN DEL JUEGO", 2,    false, true},
    // The title's 1 is drawn anew (TitleTest); the five letters before it
    // are the glyphs enlarged.
    {"title",     kTitleStrip,    "Deziv",         4,    true,  false},
};

// The words as the glyphs enlarged by plain repetition, trimmed to their
// ink, and one point in the middle of every enlarged glyph pixel: a smoothed
// enlargement moves only the corners of those squares, so the points are
// where the letters are, however they were smoothed.
struct Glyphs {
    int w = 0, h = 0;
    std::vector<bool> on;
    std::vector<std::pair<int, int>> points;
    bool at(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h && on[(size_t)y * w + x]; }
};

Glyphs glyphsOf(const Words &t)
{
    constexpr int kGlyph = 8;
    int pitch = t.tight ? kGlyph - 1 : kGlyph, skip = t.tight ? 1 : 0;
    int n = (int)strlen(t.text), s = t.scale;
    auto ink = [&](int x, int y) {
        int c = x / pitch, j = x % pitch + skip;
        return c < n && y < kGlyph && (font8x8[(unsigned char)t.text[c] * kGlyph + y] & (0x80 >> j));
    };
    int x0 = n * pitch, x1 = -1, y0 = kGlyph, y1 = -1;
    for (int y = 0; y < kGlyph; y++)
        for (int x = 0; x < n * pitch; x++)
            if (ink(x, y))
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    Glyphs g;
    g.w = (x1 - x0 + 1) * s, g.h = (y1 - y0 + 1) * s;
    g.on.assign((size_t)g.w * g.h, false);
    for (int y = 0; y < g.h; y++)
        for (int x = 0; x < g.w; x++)
            g.on[(size_t)y * g.w + x] = ink(x0 + x / s, y0 + y / s);
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++)
            if (ink(x, y))
                g.points.push_back({(x - x0) * s + s / 2, (y - y0) * s + s / 2});
    return g;
}

// The colour the picture shows most: the one behind its words.
Linear behindWords(const Sheet &s, const SheetArea &a)
{
    std::vector<int> count(256, 0);
    for (int y = a.y; y < a.y + a.h; y++)
        for (int x = a.x; x < a.x + a.w; x++)
            count[s.index[(size_t)y * s.w + x]]++;
    int most = (int)(std::max_element(count.begin(), count.end()) - count.begin());
    const unsigned char *c = s.pal[most];
    return linearOf((c[0] >> 2) / 63.0, (c[1] >> 2) / 63.0, (c[2] >> 2) / 63.0);
}

// Where the words are read and how well: the place of the glyphs whose
// pixels most often stand out from the colour behind, and that share.
struct Reading {
    int x = 0, y = 0;
    double share = 0;
};

class WordsTest : public testing::TestWithParam<int> {
};

TEST_P(WordsTest, LettersReadAtTextContrastInEveryView)
{
    Sheet s = readSheet(GetParam());
    ASSERT_GE(s.w, kLayoutW);
    ASSERT_GE(s.h, kLayoutH);
    for (const Words &t : kWords) {
        const SheetArea &a = t.area;
        Glyphs g = glyphsOf(t);
        ASSERT_LE(g.w, a.w) << t.name;
        int inked = (int)g.points.size();
        if (t.plate) {
            int covered = 0;
            for (int y = a.y; y < a.y + a.h; y++)
                for (int x = a.x; x < a.x + a.w; x++)
                    covered += !s.background(x, y);
            EXPECT_GE(covered, kMinPlateShare * a.w * a.h) << "set " << GetParam() << ": the " << t.name
                                                           << " plate fills its picture";
        }
        for (View v : kViews) {
            double behind = luminance(seenBy(v, behindWords(s, a)));
            std::vector<bool> stands((size_t)a.w * a.h);
            for (int y = 0; y < a.h; y++)
                for (int x = 0; x < a.w; x++)
                    stands[(size_t)y * a.w + x] =
                        contrastRatio(luminance(seenBy(v, s.at(a.x + x, a.y + y))), behind) >= kTextContrast;
            Reading best;
            for (int oy = 0; oy + g.h <= a.h; oy++)
                for (int ox = 0; ox + g.w <= a.w; ox++) {
                    int seen = 0;
                    for (auto [x, y] : g.points)
                        seen += stands[(size_t)(oy + y) * a.w + ox + x];
                    if ((double)seen / inked > best.share)
                        best = {ox, oy, (double)seen / inked};
                }
            std::string where = "set " + std::to_string(GetParam()) + ", " + t.name + " under " + viewName(v);
            EXPECT_GE(best.share, kMinLetterShare) << where << ": share of the letters at 4.5:1";
            if (!t.plate)
                continue;
            EXPECT_LE(std::abs(2 * best.x + g.w - a.w), 2 * kOffCentre) << where << ": words centred";
            EXPECT_LE(std::abs(2 * best.y + g.h - a.h), 2 * kOffCentre) << where << ": words centred";
            // Nothing else on the plate stands out like the words: their
            // glyphs and drop shadow are all that reads on it.
            int standing = 0, stray = 0;
            for (int y = kPlateEdge; y < a.h - kPlateEdge; y++)
                for (int x = kPlateEdge; x < a.w - kPlateEdge; x++) {
                    if (!stands[(size_t)y * a.w + x])
                        continue;
                    bool word = false;
                    for (int d = 0; d <= kShadowReach && !word; d++)
                        for (int e = -1; e <= 1 && !word; e++)
                            word = g.at(x - best.x - d + e, y - best.y - d) ||
                                   g.at(x - best.x - d, y - best.y - d + e);
                    standing++, stray += !word;
                }
            EXPECT_LE(stray, kMaxStrayShare * standing) << where << ": other marks stand out on the plate";
        }
    }
}

// The labels and numbers of the game screen are written in the sheet's
// colours on palette entry 0.
TEST_P(WordsTest, GameScreenLabelsReadInEveryView)
{
    Sheet s = readSheet(GetParam());
    ASSERT_GE(s.w, kLayoutW);
    auto colour = [&](int i) {
        const unsigned char *c = s.pal[i];
        return linearOf((c[0] >> 2) / 63.0, (c[1] >> 2) / 63.0, (c[2] >> 2) / 63.0);
    };
    for (View v : kViews)
        for (int ink : {249, 250, 251, 254})
            EXPECT_GE(contrastRatio(luminance(seenBy(v, colour(ink))), luminance(seenBy(v, colour(0)))),
                      kTextContrast)
                << "set " << GetParam() << " label colour " << ink << " under " << viewName(v);
}

INSTANTIATE_TEST_SUITE_P(Sheets, WordsTest, testing::Range(1, kSheetCount + 1));

// ---- sounds ----------------------------------------------------------------

constexpr int kRate = 8000;
constexpr int kCentre = 128;
constexpr double kMaxLevelSpread = 2.0; // dB(A) between the loudest and the quietest cue
constexpr int kOnsetSamples = 16;       // 2 ms: a cue sounds from its start
constexpr double kOnsetShare = 0.1;     // of its peak: 20 dB below, plainly heard
constexpr int kHeadroom = 125;          // deviation from the centre never reached: no clipping
constexpr int kEndSamples = 24;         // 3 ms at each end fade from and to silence
constexpr double kEndRise = 4.5;        // steps per sample that a fade may climb
constexpr double kThird = 1.25;         // a major third: the least step that reads as a move

std::vector<double> readCue(const char *file)
{
    std::string f = readFile(dataPath(file));
    std::vector<double> s;
    for (unsigned char c : f)
        s.push_back((c - kCentre) / 128.0);
    return s;
}

double rms(const std::vector<double> &s, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; i++)
        sum += s[i] * s[i];
    return to > from ? std::sqrt(sum / (to - from)) : 0;
}

// Pitch of a stretch of sound in Hz by autocorrelation, or 0 when the
// stretch has no clear period (noise, silence).
double pitchOf(const std::vector<double> &s, size_t from, size_t n)
{
    constexpr int kMinLag = 3, kMaxLag = kRate / 80;
    std::vector<double> r(kMaxLag + 2, 0);
    double best = 0;
    for (int lag = kMinLag; lag <= kMaxLag + 1; lag++) {
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = from; i + lag < from + n; i++)
            xy += s[i] * s[i + lag], xx += s[i] * s[i], yy += s[i + lag] * s[i + lag];
        r[lag] = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
        best = std::max(best, r[lag]);
    }
    if (best < 0.6)
        return 0;
    // The shortest lag that correlates nearly as well as the best is the
    // period; its multiples correlate as well and would read an octave low.
    for (int lag = kMinLag + 1; lag <= kMaxLag; lag++)
        if (r[lag] >= 0.9 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
            double a = r[lag - 1], b = r[lag], c = r[lag + 1];
            double shift = a - 2 * b + c != 0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0;
            return kRate / (lag + shift);
        }
    return 0;
}

// The pitches heard through a cue, window by window, where it is loud
// enough and has a pitch at all.
std::vector<double> melody(const std::vector<double> &s)
{
    constexpr size_t kWindow = 256, kHop = 128;
    double loudest = 0;
    for (size_t i = 0; i + kWindow <= s.size(); i += kHop)
        loudest = std::max(loudest, rms(s, i, i + kWindow));
    std::vector<double> p;
    for (size_t i = 0; i + kWindow <= s.size(); i += kHop)
        if (rms(s, i, i + kWindow) >= 0.25 * loudest)
            if (double f = pitchOf(s, i, kWindow))
                p.push_back(f);
    return p;
}

struct Cue {
    const char *file;
    size_t bytes; // 8000 a second
};
const Cue kCues[] = {
    {kCueFiles[deziv1::kStartCue - 1], 8000},      // the title: a second
    {kCueFiles[deziv1::kMoveCue - 1], 480},        // each move and spawn: well inside the device's 2048
    {kCueFiles[deziv1::kSpeedUpCue - 1], 1600},    // each speed-up press: also inside it
    {kCueFiles[deziv1::kRemovalCue - 1], 3200},    // tiles removed
    {kCueFiles[deziv1::kGameOverCue - 1], 8800},   // the end of a game
};
static_assert(sizeof kCues / sizeof kCues[0] == kCueCount, "every cue of datafiles.h");

void PrintTo(const Cue &c, std::ostream *os)
{
    *os << c.file;
}

// The pitches of a cue as text, for a failure message.
std::string heard(const std::vector<double> &p)
{
    std::string text;
    for (double f : p)
        text += std::to_string((int)std::lround(f)) + " Hz ";
    return text;
}

// The generator's A-weighting in dB at f Hz, 0 dB at 1 kHz.
double aWeight(double f)
{
    return 10 * std::log10(aWeightPower(f));
}

// A-weighted RMS level of a whole cue in dB of full scale, as the generator
// measures it when it sets the cue's level.
double aWeightedLevel(const std::vector<double> &s)
{
    return 20 * std::log10(aWeightedRms(s, kRate));
}

TEST(Cues, AWeightingHasItsPublishedValues)
{
    // IEC 61672-1 table: -19.1 dB at 100 Hz, -16.1 at 125, -3.2 at 500, 0
    // at 1 kHz, +1.3 at 2.5 kHz, +1.0 at 4 kHz.
    const double table[][2] = {{100, -19.1}, {125, -16.1}, {500, -3.2}, {1000, 0.0}, {2500, 1.3}, {4000, 1.0}};
    for (const auto &[f, db] : table)
        EXPECT_NEAR(aWeight(f), db, 0.1) << f << " Hz";
    // A full-scale 1 kHz sine is -3 dB; the same at 125 Hz 16.1 dB softer to the ear.
    std::vector<double> sine(8000), low(8000);
    for (int i = 0; i < 8000; i++)
        sine[i] = std::sin(2 * M_PI * 1000 * i / kRate), low[i] = std::sin(2 * M_PI * 125 * i / kRate);
    EXPECT_NEAR(aWeightedLevel(sine), -3.01, 0.05);
    EXPECT_NEAR(aWeightedLevel(low), -3.01 - 16.1, 0.15);
    EXPECT_EQ(aWeightedRms({}, kRate), 0.0);
}

// Equally loud as the ear weighs them: the A-weighted RMS of every cue
// within 2 dB of every other. A plain RMS would let a low cue (the game's
// end, its notes near 300 Hz) sound several dB softer than the bright ones.
TEST(Cues, AllFiveAreEquallyLoudToTheEar)
{
    double low = 0, high = -1e9;
    std::string levels;
    for (const Cue &c : kCues) {
        std::vector<double> s = readCue(c.file);
        ASSERT_FALSE(s.empty()) << c.file;
        double level = aWeightedLevel(s);
        low = std::min(low, level), high = std::max(high, level);
        levels += std::string(c.file) + " " + std::to_string(level) + " dB(A)  ";
    }
    EXPECT_LE(high - low, kMaxLevelSpread) << levels;
    EXPECT_GE(low, -24.0) << "loud enough to hear: " << levels;
}

class CueTest : public testing::TestWithParam<Cue> {
};

TEST_P(CueTest, KeepsItsLengthAndNeitherClipsNorClicks)
{
    const Cue &c = GetParam();
    std::string bytes = readFile(dataPath(c.file));
    EXPECT_EQ(bytes.size(), c.bytes);
    ASSERT_GT(bytes.size(), 2u * kEndSamples);
    int peak = 0;
    for (unsigned char b : bytes)
        peak = std::max(peak, std::abs(b - kCentre));
    EXPECT_LT(peak, kHeadroom);
    for (int i = 0; i < kEndSamples; i++) {
        int first = (unsigned char)bytes[i], last = (unsigned char)bytes[bytes.size() - 1 - i];
        EXPECT_LE(std::abs(first - kCentre), 2 + kEndRise * i) << "sample " << i;
        EXPECT_LE(std::abs(last - kCentre), 2 + kEndRise * i) << "sample " << i << " from the end";
    }
}

// A cue that begins with silence delays what the player hears: each one
// rises to within 20 dB of its peak in its first 2 ms.
TEST_P(CueTest, SoundsFromItsFirstMilliseconds)
{
    const Cue &c = GetParam();
    std::vector<double> s = readCue(c.file);
    ASSERT_FALSE(s.empty());
    double peak = 0;
    for (double v : s)
        peak = std::max(peak, std::fabs(v));
    size_t onset = 0;
    while (onset < s.size() && std::fabs(s[onset]) < kOnsetShare * peak)
        onset++;
    EXPECT_LE(onset, (size_t)kOnsetSamples) << c.file << " is silent for " << onset * 1000.0 / kRate << " ms";
}

// Removing tiles is the reward heard most often: it climbs and comes to rest
// higher than it began. The end of a game goes down.
TEST(Cues, RemovalRisesAndGameOverFalls)
{
    const char *removal = kCueFiles[deziv1::kRemovalCue - 1], *gameOver = kCueFiles[deziv1::kGameOverCue - 1];
    std::vector<double> up = melody(readCue(removal));
    ASSERT_GE(up.size(), 3u) << removal << " has too little pitch to follow";
    EXPECT_GE(up.back(), kThird * up.front()) << heard(up);
    EXPECT_GE(*std::max_element(up.end() - 2, up.end()), *std::max_element(up.begin(), up.end() - 2))
        << "ends on its highest note: " << heard(up);
    std::vector<double> down = melody(readCue(gameOver));
    ASSERT_GE(down.size(), 3u) << gameOver << " has too little pitch to follow";
    EXPECT_LE(kThird * down.back(), down.front()) << heard(down);
}

INSTANTIATE_TEST_SUITE_P(Effects, CueTest, testing::ValuesIn(kCues),
                         [](const testing::TestParamInfo<Cue> &i) {
                             std::string n = i.param.file;
                             return n.substr(0, n.find('.'));
                         });

// ---- the title -------------------------------------------------------------

constexpr int kTitleW = 212, kTitleH = 32;
constexpr int kGlyphH = 28;     // a capital or a digit, shadow left out
constexpr int kStrokeReach = 6; // how far a flag or a foot stands out from the stem

// The title strip's lettering: every pixel not in the screen's background
// colour, grouped into pieces that touch; the piece of each pixel.
std::vector<int> titlePieces(const Sheet &s, int &count)
{
    std::vector<int> piece(kTitleW * kTitleH, -1);
    count = 0;
    for (int start = 0; start < kTitleW * kTitleH; start++) {
        if (piece[start] >= 0 || s.background(start % kTitleW, start / kTitleW))
            continue;
        std::vector<int> todo = {start};
        piece[start] = count;
        while (!todo.empty()) {
            int p = todo.back();
            todo.pop_back();
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    int x = p % kTitleW + dx, y = p / kTitleW + dy;
                    if (x < 0 || y < 0 || x >= kTitleW || y >= kTitleH)
                        continue;
                    int q = y * kTitleW + x;
                    if (piece[q] < 0 && !s.background(x, y)) {
                        piece[q] = count;
                        todo.push_back(q);
                    }
                }
        }
        count++;
    }
    return piece;
}

class TitleTest : public testing::TestWithParam<int> {
};

// The last character of "Deziv1" is the tall piece furthest to the right.
// An l and the small glyph's 1 have only a short serif at the top of the
// stem; the title's 1 has a flag that slants down to the left, well clear of
// the stem, and a foot on both sides.
TEST_P(TitleTest, TheOneHasAFlagAndAFoot)
{
    Sheet s = readSheet(GetParam());
    ASSERT_GE(s.w, kTitleW);
    int count = 0;
    std::vector<int> piece = titlePieces(s, count);
    int one = -1, oneLeft = -1, top = 0;
    for (int k = 0; k < count; k++) {
        int x0 = kTitleW, y0 = kTitleH, y1 = -1;
        for (int p = 0; p < kTitleW * kTitleH; p++)
            if (piece[p] == k)
                x0 = std::min(x0, p % kTitleW), y0 = std::min(y0, p / kTitleW),
                y1 = std::max(y1, p / kTitleW);
        if (y1 - y0 + 1 >= kGlyphH && x0 > oneLeft)
            one = k, oneLeft = x0, top = y0;
    }
    ASSERT_GE(one, 0) << "no tall character in the title";
    auto left = [&](int y) {
        for (int x = 0; x < kTitleW; x++)
            if (piece[y * kTitleW + x] == one)
                return x;
        return kTitleW;
    };
    auto right = [&](int y) {
        for (int x = kTitleW - 1; x >= 0; x--)
            if (piece[y * kTitleW + x] == one)
                return x;
        return -1;
    };
    // The stem between the flag and the foot.
    int stemLeft = kTitleW, stemRight = -1;
    for (int y = top + 18; y <= top + 21; y++)
        stemLeft = std::min(stemLeft, left(y)), stemRight = std::max(stemRight, right(y));
    int flag = kTitleW, flagRow = top;
    for (int y = top; y < top + 18; y++)
        if (left(y) <= flag)
            flag = left(y), flagRow = y;
    EXPECT_GE(stemLeft - flag, kStrokeReach) << "flag of set " << GetParam();
    EXPECT_GE(flagRow - top, kStrokeReach) << "the flag slants down, set " << GetParam();
    int footLeft = kTitleW, footRight = -1;
    for (int y = top + 23; y < top + kGlyphH; y++)
        footLeft = std::min(footLeft, left(y)), footRight = std::max(footRight, right(y));
    EXPECT_GE(stemLeft - footLeft, kStrokeReach) << "foot of set " << GetParam();
    EXPECT_GE(footRight - stemRight, kStrokeReach) << "foot of set " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Sheets, TitleTest, testing::Range(1, kSheetCount + 1));

}  // namespace
