// The seed corpus of every fuzz target, made here from small pictures, fonts,
// score tables and samples of our own: `fuzz_seeds DIR` writes DIR/<target>/.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// A count byte is kRunMark plus the run length, so 63 is the longest run that fits: 0xC0 + 63 =
// 255.
constexpr int kRunMark = 0xC0;
constexpr int kMaxRun = 63;
constexpr int kPaletteMark = 12;
constexpr double kPi = 3.14159265358979323846;

static std::string outDir;
// Counts successful put calls for main's closing line. A full run gives 35: nine pictures for two
// targets, then 5 fonts, 6 score files and 6 tones.
static int written;

// Needs outDir set. Any failure ends the program, so a partial corpus comes with exit status 1.
// fclose is checked too, because buffered bytes may fail to reach the file only then.
static void put(const std::string &target, const std::string &name, const Bytes &bytes)
{
    std::filesystem::path dir = std::filesystem::path(outDir) / target;
    std::filesystem::create_directories(dir);
    std::string path = (dir / name).string();
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) ||
        fclose(f) != 0) {
        perror(path.c_str());
        exit(1);
    }
    written++;
}

// ---- PCX pictures ------------------------------------------------------------

static Bytes pcxHeader(int xmax, int ymax)
{
    // xmax and ymax are the last coordinates, one less than the size, stored low byte first in 16
    // bits.
    Bytes h(128, 0);
    h[0] = 10;   // maker
    h[1] = 5;    // version
    h[2] = 1;    // run-length encoded
    h[3] = 8;    // bits per pixel
    h[8] = (unsigned char)xmax;
    h[9] = (unsigned char)(xmax >> 8);
    h[10] = (unsigned char)ymax;
    h[11] = (unsigned char)(ymax >> 8);
    h[65] = 1;   // planes
    // The width xmax + 1 rounded up to even: xmax 4 gives 6, xmax 7 gives 8.
    int bytesPerLine = (xmax + 2) & ~1;
    h[66] = (unsigned char)bytesPerLine;
    h[67] = (unsigned char)(bytesPerLine >> 8);
    return h;
}

// Runs of up to 63 equal pixels; a lone pixel below 192 stands as itself.
static Bytes encode(const Bytes &pixels)
{
    // Pixels 5 5 5 200 become C3 05 C1 C8: a lone value from 192 up needs a count of one, or it
    // could be read as a count itself. Runs may cross row ends, since the rows arrive as one
    // sequence.
    Bytes out;
    for (size_t i = 0; i < pixels.size();) {
        size_t run = 1;
        while (i + run < pixels.size() && run < kMaxRun && pixels[i + run] == pixels[i])
            run++;
        if (run > 1 || pixels[i] >= kRunMark)
            out.push_back((unsigned char)(kRunMark + run));
        out.push_back(pixels[i]);
        i += run;
    }
    return out;
}

static Bytes palette(int seed)
{
    // Components are multiples of 4, so a loader that shifts them down to 6 bits loses nothing.
    Bytes p;
    for (int i = 0; i < 256; i++) {
        p.push_back((unsigned char)((i * 4 + seed) & 0xFC));
        p.push_back((unsigned char)((255 - i) & 0xFC));
        p.push_back((unsigned char)((i * 37 + seed * 11) & 0xFC));
    }
    return p;
}

// The width must be even, as rows are not padded here. The palette goes last because readers find
// it by counting 768 bytes back from the end.
static Bytes picture(int width, int height, const Bytes &pixels, int seed)
{
    Bytes f = pcxHeader(width - 1, height - 1);
    Bytes body = encode(pixels);
    f.insert(f.end(), body.begin(), body.end());
    f.push_back(kPaletteMark);
    Bytes p = palette(seed);
    f.insert(f.end(), p.begin(), p.end());
    return f;
}

// A tile sheet in small: bands of solid tiles with a lighter rim.
static Bytes tiles(int width, int height, int tile)
{
    Bytes px;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            // Bands run 16, 48, up to 176 and then repeat; with the rim the highest value is 184,
            // below the run mark.
            int k = 16 + 32 * ((x / tile) % 6);
            bool rim = x % tile == 0 || y % tile == 0;
            px.push_back((unsigned char)(rim ? k + 8 : k));
        }
    return px;
}

static Bytes gradient(int width, int height)
{
    // At the sizes used here neighbouring pixels differ and stay below 192, so encode emits one
    // byte per pixel, the opposite of tiles.
    Bytes px;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            px.push_back((unsigned char)(x * 7 + y * 3));
    return px;
}

static void pictures()
{
    std::vector<std::pair<std::string, Bytes>> files = {
        {"tiles-24x8", picture(24, 8, tiles(24, 8, 4), 1)},
        {"gradient-16x6", picture(16, 6, gradient(16, 6), 2)},
        {"wide-70x2", picture(70, 2, tiles(70, 2, 10), 4)},
        {"header-only", pcxHeader(7, 3)},
        {"claims-65536-square", pcxHeader(0xFFFF, 0xFFFF)},
        {"shorter-than-header", Bytes(40, 10)},
    };
    // Xmax 4: five pixels a row, stored as six.
    Bytes odd = pcxHeader(4, 2);
    // Built by hand because picture() takes xmax from the stored width and would claim 5 here.
    Bytes oddBody = encode(gradient(6, 3));
    odd.insert(odd.end(), oddBody.begin(), oddBody.end());
    odd.push_back(kPaletteMark);
    Bytes oddPalette = palette(3);
    odd.insert(odd.end(), oddPalette.begin(), oddPalette.end());
    files.push_back({"odd-width-5x3", odd});
    // Ends inside a run: the value of the run is missing.
    Bytes cut = pcxHeader(11, 3);
    // The last byte, 0xC5, announces five pixels. The loadblock target's reference decoder reads
    // the absent value as 255.
    cut.insert(cut.end(), {1, 2, 3, kRunMark + 5});
    files.push_back({"cut-in-a-run", cut});
    // Pixels, then a palette that is not at a 768-byte boundary of the body.
    Bytes shortPalette = picture(8, 2, gradient(8, 2), 5);
    // 913 bytes shrink to 613, so the whole file is shorter than a palette.
    shortPalette.resize(shortPalette.size() - 300);
    files.push_back({"short-palette", shortPalette});
    for (const auto &f : files) {
        put("loadblock", f.first, f.second);
        put("loadpcx", f.first, f.second);
    }
}

// ---- font files ------------------------------------------------------------

static Bytes glyphs(int seed)
{
    // 255 glyphs of 8 rows make 2040 bytes; the mask 0x7E keeps the outer columns blank.
    Bytes g;
    for (int c = 0; c < 255; c++)
        for (int r = 0; r < 8; r++)
            g.push_back((unsigned char)((c * 5 + r * seed) & 0x7E));
    return g;
}

static void fonts()
{
    Bytes plain = glyphs(3);
    plain[0] = 0;   // never the header mark
    Bytes withHeader = {0x53, 'K', 'F', 'O', 'N', 'T', 1, 0, 8, 8};
    Bytes g = glyphs(5);
    withHeader.insert(withHeader.end(), g.begin(), g.end());
    Bytes shortHeader = {0x53, 'K', 'F'};
    Bytes longer = plain;
    longer.insert(longer.end(), 300, 0x55);
    put("loadfont", "plain-2040", plain);
    put("loadfont", "header-2050", withHeader);
    // 62 whole glyphs and four rows of the next.
    put("loadfont", "plain-500", Bytes(plain.begin(), plain.begin() + 500));
    put("loadfont", "header-cut", shortHeader);
    put("loadfont", "longer-than-a-table", longer);
}

// ---- score files -----------------------------------------------------------

static Bytes scoreFile(const std::vector<std::pair<std::string, int32_t>> &ranks)
{
    // Names are transposed: character i of rank r lies at 20 + 6i + r, so the second letter of
    // rank 1 is byte 27. Names are cut to seven characters, which leaves the eighth cell zero.
    Bytes f(68, 0);
    for (size_t r = 0; r < ranks.size() && r < 5; r++) {
        // Unsigned, so that negative scores split into their two's complement bytes; 9100 is
        // stored as 8C 23 00 00.
        uint32_t v = (uint32_t)ranks[r].second;
        for (int b = 0; b < 4; b++)
            f[4 * r + b] = (unsigned char)(v >> (8 * b));
        const std::string &name = ranks[r].first;
        for (size_t i = 0; i < name.size() && i < 7; i++)
            f[20 + 6 * i + r] = (unsigned char)name[i];
    }
    return f;
}

static void scores()
{
    Bytes table = scoreFile({{"ana", 9100}, {"bruno", 4300}, {"carmen", 2200}, {"dani", 800},
                             {"eli", 100}});
    put("cargar_puntos", "table-68", table);
    put("cargar_puntos", "scores-only-20", Bytes(table.begin(), table.begin() + 20));
    put("cargar_puntos", "cut-in-a-score-7", Bytes(table.begin(), table.begin() + 7));
    // 41 bytes are the scores, three full rows of name cells and half of the fourth.
    put("cargar_puntos", "cut-in-the-names-41", Bytes(table.begin(), table.begin() + 41));
    Bytes longer = table;
    longer.insert(longer.end(), 32, 'x');
    put("cargar_puntos", "longer-100", longer);
    put("cargar_puntos", "extremes-68",
        scoreFile({{"max", INT32_MAX}, {"min", INT32_MIN}, {"neg", -1}, {"zero", 0},
                   {"\xff\xfe\xa0", 1}}));
}

// ---- raw samples -----------------------------------------------------------

static Bytes tone(size_t n, double hz)
{
    // Unsigned 8-bit samples around 128, from 28 to 228, so the cast never wraps.
    Bytes s;
    for (size_t i = 0; i < n; i++)
        s.push_back((unsigned char)(128 + 100 * std::sin(2 * kPi * hz * (double)i / 8000)));
    return s;
}

// The pitch depends on the length (7999 gives 639 Hz, 8000 gives 640), so the longer tones are not
// mere extensions of the shorter.
static void samples()
{
    // Around the 8000-byte write size, and more than two writes.
    for (size_t n : {1, 100, 7999, 8000, 8001, 16001})
        put("play_raw", "tone-" + std::to_string(n), tone(n, 440 + n % 300));
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    outDir = argv[1];
    pictures();
    fonts();
    scores();
    samples();
    printf("fuzz_seeds: %d files in %s\n", written, outDir.c_str());
    return 0;
}
