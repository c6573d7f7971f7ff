// The generated data files as the game and other programs see them: every
// tile-set sheet through our loader and through ImageMagick, the font file,
// the sound of every effect cue, and the generator's repeatability. The
// names are the game's own, from deziv1/datafiles.h.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../deziv1/datafiles.h"
#include "koraxx.h"
#include "procs.h"

namespace {

// Smallest size that holds every picture below: "large" ends at 325 + 110 = 435 and "game over" at
// 66 + 34 = 100. Sheets may be larger, so tests compare with at least.
constexpr int kLayoutW = 435, kLayoutH = 100;

struct Rect {
    const char *name;
    int x, y, w, h;
};
// The sheet layout the game copies from.
static const Rect kPictures[] = {
    //  name          x    y    w    h
    {"title",         0,   0, 212,  32},
    {"small",       226,   0,  98,  30},
    {"large",       325,   8, 110,  80},
    {"game over",     0,  66, 225,  34},
};
// Slots count from 1: slot 1 starts at x 0 and slot 8 at x 224. The tests take 1 to 6 as the
// tiles, 7 as the flash and 8 as the empty cell.
static Rect slot(int k) { return {"slot", 32 * (k - 1), 34, 32, 32}; }

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
    // Orders by red, then green, then blue. It has to agree with the equality above, because the
    // std::set counts below rely on equal colours collapsing into one element.
    bool operator<(const Rgb &o) const { return r != o.r ? r < o.r : g != o.g ? g < o.g : b < o.b; }
};

std::string dataDir()
{
    const char *d = getenv("DATA_DIR");
    return d ? d : "data";
}

std::string dataPath(const std::string &name) { return dataDir() + "/" + name; }
std::string sheetName(int set) { return kSheetFiles[set - 1]; }

// A file that cannot be opened and an empty file both give an empty vector, so callers check the
// size before they index.
std::vector<unsigned char> readFile(const std::string &path)
{
    std::vector<unsigned char> bytes;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    // An int, not a char, so that the byte 0xFF stays distinct from EOF.
    int c;
    while ((c = fgetc(f)) != EOF)
        bytes.push_back((unsigned char)c);
    fclose(f);
    return bytes;
}

// A sheet as our loader leaves it in slot 1: indices and 6-bit palette.
struct Sheet {
    // A width of 0 marks a sheet that failed to load. The palette is not filled in that case, so
    // tests check the width before they read colours.
    int w = 0, h = 0;
    std::vector<unsigned char> index;
    Rgb pal[256];
    Rgb at(int x, int y) const { return pal[index[(size_t)y * w + x]]; }
};

// Copies slot 1 out of the global tables, so a sheet stays valid when a later call loads another
// set into the same slot.
Sheet load(int set)
{
    Sheet s;
    loadblock(1, dataPath(sheetName(set)).c_str());
    if (!grafi[1] || !grafip[1])
        return s;
    // The block starts with width and height, two bytes each, low byte first, and the indices
    // follow at offset 4. A width of 436 is stored as 180, 1: 180 + 256.
    s.w = grafi[1][0] | grafi[1][1] << 8;
    s.h = grafi[1][2] | grafi[1][3] << 8;
    s.index.assign(grafi[1] + 4, grafi[1] + 4 + (size_t)s.w * s.h);
    for (int i = 0; i < 256; i++)
        s.pal[i] = {grafip[1][3 * i], grafip[1][3 * i + 1], grafip[1][3 * i + 2]};
    return s;
}

// Relative luminance of a 6-bit colour, 0 to 1.
double luminance(const Rgb &c)
{
    // Undoes the sRGB curve. Component 2 gives 0.032 and takes the linear branch; 3 gives 0.048
    // and takes the power branch.
    auto lin = [](int v) {
        double s = v / 63.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

double contrast(const Rgb &a, const Rgb &b)
{
    // The order of the arguments does not matter. The result runs from 1 for equal luminance to
    // 1.05 / 0.05 = 21 for black on white, and the 0.05 keeps the divisor above zero.
    double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::vector<double> lumaOf(const Sheet &s, const Rect &r)
{
    // Row by row, so the same position in two slots has the same index; the tile comparison
    // depends on that.
    std::vector<double> l;
    for (int y = r.y; y < r.y + r.h; y++)
        for (int x = r.x; x < r.x + r.w; x++)
            l.push_back(luminance(s.at(x, y)));
    return l;
}

double mean(const std::vector<double> &v)
{
    double sum = 0;
    for (double x : v)
        sum += x;
    return v.empty() ? 0 : sum / v.size();
}

// Output of a shell command, as bytes.
std::vector<unsigned char> run(const std::string &cmd)
{
    // Holds standard output only, and the exit status is not reported. A command that fails shows
    // up as missing or short output, which callers detect by parsing it or checking its size.
    std::vector<unsigned char> out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    int c;
    while ((c = fgetc(p)) != EOF)
        out.push_back((unsigned char)c);
    pclose(p);
    return out;
}

// 6-bit component as the file stores it in 8 bits.
int eight(int c) { return (c << 2) | (c >> 4); }

class SheetTest : public testing::TestWithParam<int> {};

TEST_P(SheetTest, LoaderDecodesTheLayoutSize)
{
    Sheet s = load(GetParam());
    EXPECT_GE(s.w, kLayoutW);
    EXPECT_GE(s.h, kLayoutH);
}

TEST_P(SheetTest, PicturesAndTilesAreNotBlank)
{
    Sheet s = load(GetParam());
    ASSERT_GE(s.w, kLayoutW);
    std::vector<Rect> rects(std::begin(kPictures), std::end(kPictures));
    // Slot 8 is left out because the empty cell is allowed to be plain.
    for (int k = 1; k <= 7; k++)
        rects.push_back(slot(k));
    for (const Rect &r : rects) {
        std::set<Rgb> colours;
        int painted = 0;
        for (int y = r.y; y < r.y + r.h; y++)
            for (int x = r.x; x < r.x + r.w; x++) {
                colours.insert(s.at(x, y));
                // Compares colours rather than indices, so a pixel whose index merely repeats the
                // colour of index 0 still counts as background.
                painted += !(s.at(x, y) == s.pal[0]);
            }
        EXPECT_GE(colours.size(), 4u) << r.name << " at " << r.x << "," << r.y;
        // A fifth of the area: for a 32 by 32 tile that is 1024 / 5 = 204 pixels.
        EXPECT_GE(painted, r.w * r.h / 5) << r.name << " at " << r.x << "," << r.y;
    }
}

// Each tile drawn over the empty cell: the pixels where it differs from it.
std::vector<bool> silhouette(const Sheet &s, int k)
{
    // The result has 1024 flags in row order; flag i belongs to the pixel at column i % 32, row i
    // / 32.
    Rect t = slot(k), e = slot(8);
    std::vector<bool> m;
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++)
            m.push_back(!(s.at(t.x + x, t.y + y) == s.at(e.x + x, e.y + y)));
    return m;
}

// Luminance normalised to the tile's own mean and spread: what is left of a
// tile for a player who tells no colours apart.
std::vector<double> grey(const Sheet &s, int k)
{
    std::vector<double> l = lumaOf(s, slot(k));
    double m = mean(l), var = 0;
    for (double v : l)
        var += (v - m) * (v - m);
    double sd = std::sqrt(var / l.size());
    // A tile of one flat luminance has no spread; it becomes all zeros instead of dividing by
    // zero.
    for (double &v : l)
        v = sd > 0 ? (v - m) / sd : 0;
    return l;
}

TEST_P(SheetTest, TilesDifferInShapeAndColour)
{
    Sheet s = load(GetParam());
    ASSERT_GE(s.w, kLayoutW);
    for (int a = 1; a <= 6; a++)
        for (int b = a + 1; b <= 6; b++) {
            std::vector<double> ga = grey(s, a), gb = grey(s, b);
            int shapeDiff = 0;
            // Counts pixels more than one standard deviation apart. Tiles that differ just in
            // overall brightness or contrast normalise to the same values and score 0 here.
            for (size_t i = 0; i < ga.size(); i++)
                shapeDiff += std::fabs(ga[i] - gb[i]) > 1.0;
            EXPECT_GE(shapeDiff, 40) << "tiles " << a << " and " << b << " look alike in grey";
            // Mean colour of each tile's own pixels.
            std::vector<bool> ma = silhouette(s, a), mb = silhouette(s, b);
            double ca[3] = {}, cb[3] = {};
            int na = 0, nb = 0;
            for (int i = 0; i < 1024; i++) {
                Rgb pa = s.at(slot(a).x + i % 32, slot(a).y + i / 32);
                Rgb pb = s.at(slot(b).x + i % 32, slot(b).y + i / 32);
                // Averaging over the silhouette keeps the background that tiles share from pulling
                // their mean colours together.
                if (ma[i])
                    ca[0] += pa.r, ca[1] += pa.g, ca[2] += pa.b, na++;
                if (mb[i])
                    cb[0] += pb.r, cb[1] += pb.g, cb[2] += pb.b, nb++;
            }
            // Both counts are divisors below, so a tile identical to the empty cell must stop the
            // test here.
            ASSERT_GT(na, 0);
            ASSERT_GT(nb, 0);
            double d = 0;
            // Straight-line distance in 6-bit units. Means 8 apart in red alone just pass, while 4
            // apart in all three components gives 6.9 and fails.
            for (int c = 0; c < 3; c++)
                d += std::pow(ca[c] / na - cb[c] / nb, 2);
            EXPECT_GE(std::sqrt(d), 8.0) << "tiles " << a << " and " << b << " share a colour";
        }
}

TEST_P(SheetTest, FlashIsBrightAndEmptyCellIsQuiet)
{
    Sheet s = load(GetParam());
    ASSERT_GE(s.w, kLayoutW);
    double flash = mean(lumaOf(s, slot(7))), empty = mean(lumaOf(s, slot(8)));
    EXPECT_GT(flash, 0.5);
    for (int k = 1; k <= 6; k++) {
        double tile = mean(lumaOf(s, slot(k)));
        EXPECT_GT(flash, tile) << "tile " << k;
        EXPECT_LT(empty, tile) << "tile " << k;
        std::vector<bool> m = silhouette(s, k);
        EXPECT_GE(std::count(m.begin(), m.end(), true), 1024 / 4) << "tile " << k;
    }
}

TEST_P(SheetTest, BorderLabelsAndPreviewColours)
{
    Sheet s = load(GetParam());
    ASSERT_GE(s.w, kLayoutW);
    // The end pointer is exclusive, so this takes indices 245 to 255; any duplicate colour makes
    // the set smaller than 11.
    std::set<Rgb> special(s.pal + 245, s.pal + 256);
    EXPECT_EQ(special.size(), 11u) << "indices 245..255 must be distinct colours";
    // The ten border lines change steadily from the inside (245) outwards.
    int rising = 0, falling = 0;
    // Ten lines give nine neighbouring pairs, and all nine must go the same way. A pair of equal
    // luminance counts for neither direction and so fails the check.
    for (int i = 245; i < 254; i++) {
        rising += luminance(s.pal[i + 1]) > luminance(s.pal[i]);
        falling += luminance(s.pal[i + 1]) < luminance(s.pal[i]);
    }
    EXPECT_TRUE(rising == 9 || falling == 9);
    for (int i : {249, 250, 251, 254})
        EXPECT_GE(contrast(s.pal[i], s.pal[0]), 4.5) << "label colour " << i << " on index 0";
    for (int i : {246, 247, 248})
        EXPECT_FALSE(s.pal[i] == s.pal[0]) << "preview box colour " << i;
}

TEST_P(SheetTest, FileIsStandardPcx)
{
    std::vector<unsigned char> f = readFile(dataPath(sheetName(GetParam())));
    // The 128-byte header and the 769-byte palette block must both fit, or the fixed offsets used
    // below would fall outside the data.
    ASSERT_GT(f.size(), 128u + 769u);
    EXPECT_EQ(f[0], 0x0A);   // manufacturer
    EXPECT_EQ(f[1], 5);      // version with a 256-colour palette
    EXPECT_EQ(f[2], 1);      // run-length encoding
    EXPECT_EQ(f[3], 8);      // bits per pixel
    EXPECT_EQ(f[65], 1);     // planes
    int xmin = f[4] | f[5] << 8, ymin = f[6] | f[7] << 8;
    // The stored maximum is inclusive, hence the + 1: 0 to 435 is a width of 436.
    int w = (f[8] | f[9] << 8) - xmin + 1, h = (f[10] | f[11] << 8) - ymin + 1;
    int bpl = f[66] | f[67] << 8;
    EXPECT_EQ(xmin, 0);
    EXPECT_EQ(ymin, 0);
    EXPECT_EQ(bpl % 2, 0);
    EXPECT_GE(bpl, w);
    // The palette block is this marker byte followed by 256 * 3 = 768 colour bytes.
    EXPECT_EQ(f[f.size() - 769], 0x0C);
    // Read as a standard reader does: every byte from 0xC0 up is a run, and
    // no run may carry over into the next scan line.
    Sheet s = load(GetParam());
    // The loader's width is the bytes per line. ImageMagickSeesTheSamePicture wants the same width
    // from the image size, so the two tests together leave no room for a padding column.
    ASSERT_EQ(s.w, bpl);
    ASSERT_EQ(s.h, h);
    size_t p = 128, end = f.size() - 769;
    for (int y = 0; y < h; y++) {
        int x = 0;
        while (x < bpl) {
            ASSERT_LT(p, end);
            int n = 1, v = f[p++];
            // The low six bits are the count: 0xC5 0x07 is five pixels of 7. An index of 0xC0 or
            // more needs the run form even when single, so 245 is stored as 0xC1 0xF5.
            if (v >= 0xC0) {
                n = v & 0x3F;
                ASSERT_LT(p, end);
                v = f[p++];
            }
            ASSERT_LE(x + n, bpl) << "run crosses the end of line " << y;
            for (int i = 0; i < n; i++, x++)
                ASSERT_EQ(s.index[(size_t)y * s.w + x], v) << "at " << x << "," << y;
        }
    }
    // Leftover bytes between the last line and the palette marker fail here.
    EXPECT_EQ(p, end);
}

TEST_P(SheetTest, ImageMagickSeesTheSamePicture)
{
    std::string path = dataPath(sheetName(GetParam()));
    Sheet s = load(GetParam());
    ASSERT_GE(s.w, kLayoutW);
    std::vector<unsigned char> size = run("identify -format '%w %h' '" + path + "'");
    int w = 0, h = 0;
    ASSERT_EQ(sscanf(std::string(size.begin(), size.end()).c_str(), "%d %d", &w, &h), 2);
    EXPECT_EQ(w, s.w);
    EXPECT_EQ(h, s.h);
    std::vector<unsigned char> rgb = run("convert '" + path + "' -depth 8 rgb:-");
    // Three bytes per pixel; a short result from a failed convert must stop the test before the
    // loop indexes it.
    ASSERT_EQ(rgb.size(), (size_t)w * h * 3);
    int wrong = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            Rgb c = s.at(x, y);
            const unsigned char *m = &rgb[((size_t)y * w + x) * 3];
            // ImageMagick reports 8-bit values, so the loader's 6-bit ones are widened first: 19
            // becomes 76 + 1 = 77 and 63 becomes 255. Every mismatch is counted, but no more than
            // three are printed.
            if ((m[0] != eight(c.r) || m[1] != eight(c.g) || m[2] != eight(c.b)) && wrong++ < 3)
                ADD_FAILURE() << "pixel " << x << "," << y;
        }
    EXPECT_EQ(wrong, 0);
}

TEST_P(SheetTest, ImageMagickReadsTheSamePalette)
{
    std::string path = dataPath(sheetName(GetParam()));
    Sheet s = load(GetParam());
    ASSERT_GE(s.w, kLayoutW);
    std::vector<unsigned char> out = run("identify -verbose '" + path + "'");
    std::string text(out.begin(), out.end());
    size_t at = text.find("Colormap:");
    ASSERT_NE(at, std::string::npos);
    const char *p = text.c_str() + at + strlen("Colormap:");
    // ImageMagick 6 prints an entry as "0: ( 77, 28, 20) #4D1C14 ...", ImageMagick 7 adds the
    // alpha: "0: (77,28,20,1) #4D1C14 ..."; a PCX palette has none, so it is not read.
    for (int i = 0; i < 256; i++) {
        int n, r, g, b, used = 0;
        // The %n conversion stores the characters consumed but is not counted in the return value,
        // so a full match is 4.
        ASSERT_EQ(sscanf(p, " %d: ( %d, %d, %d%n", &n, &r, &g, &b, &used), 4) << "entry " << i;
        EXPECT_TRUE(p[used] == ')' || p[used] == ',') << "entry " << i;
        EXPECT_EQ(n, i);
        EXPECT_EQ(r, eight(s.pal[i].r)) << "entry " << i;
        EXPECT_EQ(g, eight(s.pal[i].g)) << "entry " << i;
        EXPECT_EQ(b, eight(s.pal[i].b)) << "entry " << i;
        // Skips the rest of the entry, whose format varies, and leaves p at the newline that the
        // leading space of the next scan passes over.
        p = strchr(p + used, '\n');
        ASSERT_NE(p, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, SheetTest, testing::Range(1, kSheetCount + 1));

// Few colours per sheet, and few over all six with the 16 default colours,
// so that a depth-8 colormap holds every set the player switches through.
TEST(Sheets, PalettesFitOneColormap)
{
    std::set<Rgb> all;
    for (int k = 0; k < 16; k++)
        all.insert({tleta[3 * k], tleta[3 * k + 1], tleta[3 * k + 2]});
    for (int set = 1; set <= kSheetCount; set++) {
        Sheet s = load(set);
        ASSERT_GE(s.w, kLayoutW);
        std::set<Rgb> mine(s.pal, s.pal + 256);
        EXPECT_LE(mine.size(), 37u) << sheetName(set);
        all.insert(mine.begin(), mine.end());
    }
    EXPECT_LE(all.size(), 200u);
}

TEST(FontFile, LoadsTheBuiltInGlyphs)
{
    std::vector<unsigned char> f = readFile(dataPath(kFontFile));
    ASSERT_EQ(f.size(), 2050u);
    EXPECT_EQ(f[0], 'S');
    memset(tabla, 0xA5, sizeof tabla);
    loadfont(dataPath(kFontFile).c_str());
    EXPECT_EQ(memcmp(tabla, font8x8, sizeof tabla), 0);
}

struct SoundCase {
    const char *file;
    size_t minBytes, maxBytes;
};
// 8000 bytes a second; the cues heard during play fit the device's 2048.
static const SoundCase kSounds[] = {
    //  cue            min    max
    {kCueFiles[0],    6400, 9600},   // 1: title
    {kCueFiles[1],     200, 2048},   // 2: move
    {kCueFiles[2],     200, 2048},   // 3: speed-up
    {kCueFiles[3],    2000, 4000},   // 4: removal
    {kCueFiles[4],    6400, 9600},   // 5: game over
};
static_assert(sizeof kSounds / sizeof kSounds[0] == kCueCount, "every cue of datafiles.h");

class SoundTest : public testing::TestWithParam<SoundCase> {};

TEST_P(SoundTest, LengthLevelsAndEnds)
{
    const SoundCase &c = GetParam();
    std::vector<unsigned char> s = readFile(dataPath(c.file));
    // Must come first: every minimum is at least 200, which keeps the front, back and 16-sample
    // checks below in range.
    ASSERT_GE(s.size(), c.minBytes);
    ASSERT_LE(s.size(), c.maxBytes);
    // Starts and ends at the centre and swells from it, so neither end clicks.
    EXPECT_NEAR(s.front(), 128, 3);
    EXPECT_NEAR(s.back(), 128, 3);
    for (int i = 0; i < 16; i++) {
        // The allowed distance from the centre grows by 5 per sample: 3 at the very end, 78 at the
        // sixteenth sample.
        EXPECT_LE(std::abs(s[i] - 128), 3 + 5 * i) << "sample " << i;
        EXPECT_LE(std::abs(s[s.size() - 1 - i] - 128), 3 + 5 * i) << "sample " << i << " from the end";
    }
    double sum = 0;
    int peak = 0, run = 0, longest = 0;
    for (size_t i = 0; i < s.size(); i++) {
        sum += s[i];
        peak = std::max(peak, std::abs(s[i] - 128));
        // Counts repeats after the first sample, so the limit of 2 allows three equal samples in a
        // row at 0 or 255. A jump from 0 to 255 starts again at zero.
        run = (s[i] == 0 || s[i] == 255) && i > 0 && s[i] == s[i - 1] ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    EXPECT_NEAR(sum / s.size(), 128.0, 4.0) << "centred on 128";
    EXPECT_GE(peak, 40) << "loud enough to hear";
    EXPECT_LE(longest, 2) << "runs at the extremes";
}

INSTANTIATE_TEST_SUITE_P(Effects, SoundTest, testing::ValuesIn(kSounds),
                         [](const testing::TestParamInfo<SoundCase> &i) {
                             // Test names may not contain a dot, so "inicio.raw" becomes "inicio".
                             std::string n = i.param.file;
                             return n.substr(0, n.find('.'));
                         });

// Runs the generator into a fresh directory; the directory, or "" on failure.
// What making every data file may take on a busy machine before it counts as stuck.
constexpr double kGenerateSeconds = 240;

std::string generate()
{
    char tmpl[] = "/tmp/assets_test.XXXXXX";
    if (!mkdtemp(tmpl))
        return "";
    const char *tool = getenv("MAKEASSETS");
    if (!tool)
        return "";
    return reap(spawn({tool, tmpl}, {}, "", ""), kGenerateSeconds) == 0 ? tmpl : "";
}

void removeDir(const std::string &dir)
{
    // Passing an error code keeps remove_all from throwing on file system errors, so a failed
    // cleanup does not fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

TEST(Generator, WritesTheSameBytesEveryRun)
{
    std::string a = generate(), b = generate();
    ASSERT_NE(a, "");
    ASSERT_NE(b, "");
    for (const char *f : kDataFiles) {
        std::vector<unsigned char> built = readFile(dataPath(f));
        EXPECT_FALSE(built.empty()) << f;
        EXPECT_EQ(readFile(a + "/" + f), built) << f;
        EXPECT_EQ(readFile(b + "/" + f), built) << f;
    }
    removeDir(a);
    removeDir(b);
}

}  // namespace
