// Benchmarks of the library's frame-buffer writers and window copies and of
// the game's repaint and run marking, on a private Xvfb of one depth, each
// measured in the same run beside the plainest code that does the same work.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <benchmark/benchmark.h>

#include "datafiles.h"
#include "deziv1.h"
#include "koraxx.h"
#include "report.h"
#include "xserver.h"

constexpr int kTile = 32;
constexpr int kTileX = 0, kTileY = 34;                        // tile 1 of the sheet's strip
constexpr int kWellX = 146 + kTile * 3, kWellW = kTile * 6, kWellH = kTile * 14; // the well proper
constexpr int kCellX = kWellX + kTile * 2, kCellY = kTile * 6;  // a cell of the well
constexpr int kStripX = 210 + kTile * 3, kStripY = kTile * 2; // a piece's strip
constexpr int kStripW = kTile, kStripH = 3 * kTile;
constexpr int kScreenWidth = 1600, kScreenHeight = 1200;        // the server: a 2x window fits
constexpr int kCharX = 300, kCharY = 200, kChar = 'A';
constexpr int kBarX = 100, kBarY = 100, kBarSide = 100;
constexpr int kLineY = 240;
constexpr int kInk = 251;
constexpr int kKeyOn = 256;
constexpr int kSheetSlot = 1, kScratchSlot = 2;
constexpr int kSyncEvery = 64; // strips queued between two round trips
// Many short repetitions, interleaved at random, so that a subject and its
// floor meet the same changes of load on a shared machine.
constexpr const char *kMinSeconds = "0.03"; // per repetition
constexpr const char *kRepetitions = "15";  // the median of these is reported
constexpr const char *kSheetFile = kSheetFiles[0];

static PrivateX server; // static, so that exit() on an X error stops it too
static std::string sheetPath, otherSheetPath;  // tile sets 1 and 2
static XShmSegmentInfo shmInfo;
static XImage *shmImage;
static std::vector<unsigned char> tilePixels; // tile 1 as frame pixels, rows of kTile
static std::vector<unsigned char> frameCopy;
static std::vector<unsigned char> fileBytes;
static unsigned tileKey; // the index of the tile's corner: its background

// Calls fn with a value of the frame's pixel type, chosen once.
template <typename Fn> static void withPixel(Fn fn)
{
    switch (nbscreen) {
    case 1:
        fn(uint8_t{});
        break;
    case 2:
        fn(uint16_t{});
        break;
    default:
        fn(uint32_t{});
        break;
    }
}

static const unsigned char *tileSource(long &stride)
{
    const unsigned char *block = grafi[kSheetSlot];
    stride = block[0] | block[1] << 8;
    return block + 4 + kTileY * stride + kTileX;
}

static unsigned char *frameAt(int x, int y)
{
    return pvx + ((long)y * Wancho + x) * nbscreen;
}

// ---- the floors: plain code doing the same work --------------------------

// A size the compiler cannot see, so that the floors run with sizes known at
// run time only, as the library's loops do.
static volatile int opaqueSize;
static int opaque(int n)
{
    opaqueSize = n;
    return opaqueSize;
}

__attribute__((noinline)) static void copyRows(unsigned char *dst, long dstStride, const unsigned char *src,
                                               long srcStride, long rowBytes, int rows)
{
    for (int r = 0; r < rows; r++, dst += dstStride, src += srcStride)
        memcpy(dst, src, rowBytes);
}

// Unrolled as the library's copy is, so that neither speed hangs on where
// the loop happens to fall in the code.
template <typename T, bool Keyed>
__attribute__((noinline)) static void tableLoop(T *dst, long dstStride, const unsigned char *src,
                                                long srcStride, int w, int h, unsigned key)
{
    for (int r = 0; r < h; r++, dst += dstStride, src += srcStride)
#pragma GCC unroll 4
        for (int i = 0; i < w; i++) {
            if (Keyed && src[i] == key)
                continue;
            dst[i] = (T)I2COLOR[src[i]];
        }
}

template <typename T>
__attribute__((noinline)) static void storeAt(T *base, const long *offsets, int n, T value)
{
    for (int i = 0; i < n; i++)
        base[offsets[i]] = value;
}

template <typename T>
__attribute__((noinline)) static void fillRows(T *dst, long dstStride, T value, int w, int h)
{
    for (int r = 0; r < h; r++, dst += dstStride)
        for (int i = 0; i < w; i++)
            dst[i] = value;
}

// ---- image copies -----------------------------------------------------------

static void putzTile(benchmark::State &state)
{
    SETIM = 0;
    for (auto _ : state) {
        putz(kSheetSlot, kCellX, kCellY, kTileX, kTileY, kTile, kTile);
        benchmark::ClobberMemory();
    }
}

static void putzKeyed(benchmark::State &state)
{
    SETIM = kKeyOn | (int)tileKey;
    for (auto _ : state) {
        putz(kSheetSlot, kCellX, kCellY, kTileX, kTileY, kTile, kTile);
        benchmark::ClobberMemory();
    }
    SETIM = 0;
}

static void tileMemcpy(benchmark::State &state)
{
    for (auto _ : state) {
        copyRows(frameAt(kCellX, kCellY), (long)Wancho * nbscreen, tilePixels.data(), kTile * nbscreen,
                 opaque(kTile) * nbscreen, opaque(kTile));
        benchmark::ClobberMemory();
    }
}

template <bool Keyed> static void tileTable(benchmark::State &state)
{
    long stride;
    const unsigned char *src = tileSource(stride);
    withPixel([&](auto pixel) {
        using T = decltype(pixel);
        T *dst = reinterpret_cast<T *>(frameAt(kCellX, kCellY));
        for (auto _ : state) {
            tableLoop<T, Keyed>(dst, Wancho, src, stride, opaque(kTile), opaque(kTile), tileKey);
            benchmark::ClobberMemory();
        }
    });
}

static void pcxDecode(benchmark::State &state)
{
    for (auto _ : state)
        loadblock(kScratchSlot, sheetPath.c_str());
}

static void fileRead(benchmark::State &state)
{
    for (auto _ : state) {
        FILE *f = fopen(sheetPath.c_str(), "rb");
        size_t got = f ? fread(fileBytes.data(), 1, fileBytes.size(), f) : 0;
        if (f)
            fclose(f);
        benchmark::DoNotOptimize(got);
    }
}

// ---- window copies ----------------------------------------------------------

static void frameMemcpy(benchmark::State &state)
{
    for (auto _ : state) {
        memcpy(pvx, frameCopy.data(), tamaBuffer);
        benchmark::ClobberMemory();
    }
}

// The window copies that wait for the server: each repetition runs the
// subject, then one round trip (XSync), so the server's share of the work
// lies inside the measured time. The subjects are named in kBenches.
template <void (*Subject)()> static void thenSync(benchmark::State &state)
{
    for (auto _ : state) {
        Subject();
        XSync(Midisplay, False);
    }
}

static void shmFrame()
{
    XShmPutImage(Midisplay, Miventana, Migc, shmImage, 0, 0, 0, 0, Wancho, Walto, False);
}

static void shmStrip()
{
    XShmPutImage(Midisplay, Miventana, Migc, shmImage, kStripX, kStripY, kStripX, kStripY, kStripW, kStripH,
                 False);
}

// The server's own share of a new tile set at 2x, with nothing of the
// library: the well put into a pixmap of the frame's size, and scaled from
// there to the window by RENDER with the nearest filter, as a scaled view
// does (where the visual has a RENDER format: not at depth 8).
static Pixmap wellPixmap;
static Picture wellSource, windowTarget;

static void shmWell()
{
    XShmPutImage(Midisplay, wellPixmap, Migc, shmImage, kWellX, 0, kWellX, 0, kWellW, kWellH, False);
}

static void renderWell()
{
    XRenderComposite(Midisplay, PictOpSrc, wellSource, None, windowTarget, 2 * kWellX, 0, 0, 0, 2 * kWellX, 0,
                     2 * kWellW, 2 * kWellH);
}

static void redrawzStrip()
{
    redrawz(kStripX, kStripY, kStripX, kStripY, kStripW, kStripH);
}

static void roundTrip(benchmark::State &state)
{
    for (auto _ : state)
        XSync(Midisplay, False);
}

// The play loop's way: the strip is queued and the next poll sends it; a
// round trip now and then keeps the server's share of the work inside the
// measured time.
static void redrawzPoll(benchmark::State &state)
{
    long n = 0;
    for (auto _ : state) {
        redrawz(kStripX, kStripY, kStripX, kStripY, kStripW, kStripH);
        XPending(Midisplay);
        if (++n % kSyncEvery == 0)
            XSync(Midisplay, False);
    }
    XSync(Midisplay, False);
}

// The subject with the window at 1280x960, the frame shown at 2x as on a
// desktop of that scale or a full screen of that size; back at 640x480 after.
static void showAt(int width, int height)
{
    XResizeWindow(Midisplay, Miventana, width, height);
    XSync(Midisplay, False);
    dropevents();
    XSync(Midisplay, False);
}

template <void (*Subject)()> static void atScale2(benchmark::State &state)
{
    showAt(2 * Wancho, 2 * Walto);
    for (auto _ : state) {
        Subject();
        XSync(Midisplay, False);
    }
    showAt(Wancho, Walto);
}

static void redrawzAtScale2(benchmark::State &state)
{
    showAt(2 * Wancho, 2 * Walto);
    redrawzPoll(state);
    showAt(Wancho, Walto);
}

// A redraw of a frame that changed everywhere since the last: the frame
// as set up and the same with every byte's lowest bit flipped, in turn (a
// scaled view sends only what changed, so a frame drawn again unchanged
// would cost it nothing).
static std::vector<unsigned char> flippedCopy;
static void redrawChanged()
{
    static bool flipped;
    flipped = !flipped;
    memcpy(pvx, (flipped ? flippedCopy : frameCopy).data(), tamaBuffer);
    redraw();
}

// What the game does for keys 1 and 2: the other set's sheet read, its
// palette set and the well painted again with it.
static void switchSet()
{
    static bool other;
    other = !other;
    loadblock(kSheetSlot, (other ? otherSheetPath : sheetPath).c_str());
    paletablock(kSheetSlot);
    deziv1::repintar();
}

// The X work of blinea on a well without runs: two repaints.
static void repintarTwice()
{
    deziv1::repintar();
    deziv1::repintar();
}

// With the frame's height at 0 every putz stops at the end-of-buffer bound
// and redraw's XPutImage is empty, which Xlib does not send: what is left of
// repintar and blinea is their own work, so the marking pass shows.
template <void (*Fn)()> static void withoutFrame(benchmark::State &state)
{
    int height = Walto;
    Walto = 0;
    for (auto _ : state) {
        Fn();
        benchmark::ClobberMemory();
    }
    Walto = height;
}

// ---- primitives and text --------------------------------------------------

static void clearFrame(benchmark::State &state)
{
    for (auto _ : state) {
        clear(0);
        benchmark::ClobberMemory();
    }
}

static void frameMemset(benchmark::State &state)
{
    for (auto _ : state) {
        memset(pvx, 0, tamaBuffer);
        benchmark::ClobberMemory();
    }
}

template <int Scale> static void impriChar(benchmark::State &state)
{
    FONTX = FONTY = Scale;
    INK = kInk;
    PAPER = 0;
    for (auto _ : state) {
        impri(kCharX, kCharY, kChar);
        benchmark::ClobberMemory();
    }
}

template <int Scale> static void cellMemcpy(benchmark::State &state)
{
    int side = opaque(8 * Scale);
    for (auto _ : state) {
        copyRows(frameAt(kCharX, kCharY), (long)Wancho * nbscreen, tilePixels.data(), kTile * nbscreen,
                 side * nbscreen, side);
        benchmark::ClobberMemory();
    }
}

static void lineFlat(benchmark::State &state)
{
    INK = kInk;
    for (auto _ : state) {
        line(0, kLineY, Wancho - 1, kLineY);
        benchmark::ClobberMemory();
    }
}

static void lineSloped(benchmark::State &state)
{
    INK = kInk;
    for (auto _ : state) {
        line(0, 0, Wancho - 1, Walto - 1);
        benchmark::ClobberMemory();
    }
}

static void lineFill(benchmark::State &state)
{
    withPixel([&](auto pixel) {
        using T = decltype(pixel);
        T *dst = reinterpret_cast<T *>(frameAt(0, kLineY));
        for (auto _ : state) {
            fillRows<T>(dst, Wancho, (T)I2COLOR[kInk], Wancho, opaque(1));
            benchmark::ClobberMemory();
        }
    });
}

// The pixels of a line from corner to corner, one a column, row by row.
static void slopeStores(benchmark::State &state)
{
    std::vector<long> offsets(Wancho);
    for (int i = 0; i < Wancho; i++)
        offsets[i] = (long)i * (Walto - 1) / (Wancho - 1) * Wancho + i;
    withPixel([&](auto pixel) {
        using T = decltype(pixel);
        T *base = reinterpret_cast<T *>(pvx);
        for (auto _ : state) {
            storeAt<T>(base, offsets.data(), opaque(Wancho), (T)I2COLOR[kInk]);
            benchmark::ClobberMemory();
        }
    });
}

static void barSquare(benchmark::State &state)
{
    INK = kInk;
    for (auto _ : state) {
        bar(kBarX, kBarY, kBarX + kBarSide - 1, kBarY + kBarSide - 1);
        benchmark::ClobberMemory();
    }
}

static void barFill(benchmark::State &state)
{
    withPixel([&](auto pixel) {
        using T = decltype(pixel);
        T *dst = reinterpret_cast<T *>(frameAt(kBarX, kBarY));
        for (auto _ : state) {
            fillRows<T>(dst, Wancho, (T)I2COLOR[kInk], opaque(kBarSide), opaque(kBarSide));
            benchmark::ClobberMemory();
        }
    });
}

struct Bench {
    const char *name;
    void (*fn)(benchmark::State &);
};
static const Bench kBenches[] = {
    {"tile_memcpy", tileMemcpy},
    {"tile_table", tileTable<false>},
    {"putz", putzTile},
    {"tile_table_keyed", tileTable<true>},
    {"putz_keyed", putzKeyed},
    {"frame_memcpy", frameMemcpy},
    {"round_trip", roundTrip},
    {"shm_frame", thenSync<shmFrame>},
    {"redraw", thenSync<redraw>},
    {"repintar", thenSync<deziv1::repintar>},
    {"redraw_changed", thenSync<redrawChanged>},
    {"switch", thenSync<switchSet>},
    {"shm_strip", thenSync<shmStrip>},
    {"redrawz_sync", thenSync<redrawzStrip>},
    {"redrawz_poll", redrawzPoll},
    {"redraw_2x", atScale2<redrawChanged>},
    {"switch_2x", atScale2<switchSet>},
    {"redrawz_sync_2x", atScale2<redrawzStrip>},
    {"redrawz_poll_2x", redrawzAtScale2},
    {"frame_memset", frameMemset},
    {"clear", clearFrame},
    {"cell1_memcpy", cellMemcpy<1>},
    {"impri1", impriChar<1>},
    {"cell2_memcpy", cellMemcpy<2>},
    {"impri2", impriChar<2>},
    {"line_fill", lineFill},
    {"line_flat", lineFlat},
    {"slope_stores", slopeStores},
    {"line_sloped", lineSloped},
    {"bar_fill", barFill},
    {"bar", barSquare},
    {"file_read", fileRead},
    {"pcx_decode", pcxDecode},
    {"repintar_twice", thenSync<repintarTwice>},
    {"blinea", thenSync<deziv1::blinea>},
    {"repintar_dry", withoutFrame<deziv1::repintar>},
    {"blinea_dry", withoutFrame<deziv1::blinea>},
};
static const Bench kRenderBenches[] = {
    {"shm_well", thenSync<shmWell>},
    {"render_well_2x", atScale2<renderWell>},
};

// The results table: each row a benchmark, with the ratio to its floor and
// a goal either as a largest ratio or as a largest time.
struct Row {
    const char *id;
    const char *what;
    const char *bench;
    const char *floor;   // benchmark the ratio is taken against, or nullptr
    const char *against; // that floor in words
    double maxRatio;     // goal as a ratio, 0 for none
    double maxUs;        // goal as a time, 0 for none
};
// The goals in words where a bare number would not say it.
struct GoalText {
    const char *id, *text;
};
static const GoalText kGoalTexts[] = {
    {"redrawz_poll", "under one round trip"},
};
static const Row kTable[] = {
    // id                  what                                                    bench               floor               against                              ratio  us
    {"tile_memcpy",       "floor: memcpy of one tile's 32 destination rows",     "tile_memcpy",      nullptr,            "",                                  0,     0},
    {"tile_table",        "floor: plain pixel-table loop, one 32x32 tile",       "tile_table",       "tile_memcpy",      "memcpy of the tile's rows",         0,     0},
    {"putz_memcpy",       "putz, one 32x32 tile",                                "putz",             "tile_memcpy",      "memcpy of the tile's rows",         0,     0},
    {"putz_table",        "putz, one 32x32 tile",                                "putz",             "tile_table",       "plain pixel-table loop",            1.5,   0},
    {"tile_table_keyed",  "floor: plain keyed pixel-table loop, one tile",       "tile_table_keyed", "tile_memcpy",      "memcpy of the tile's rows",         0,     0},
    {"putz_key_memcpy",   "putz with the colour key, one tile",                  "putz_keyed",       "tile_memcpy",      "memcpy of the tile's rows",         0,     0},
    {"putz_key_table",    "putz with the colour key, one tile",                  "putz_keyed",       "tile_table_keyed", "plain keyed pixel-table loop",      1.5,   0},
    {"frame_memcpy",      "floor: memcpy of the whole frame",                    "frame_memcpy",     nullptr,            "",                                  0,     0},
    {"round_trip",        "floor: XSync alone (one round trip)",                 "round_trip",       nullptr,            "",                                  0,     0},
    {"shm_frame",         "floor: XShmPutImage of the whole frame + XSync",      "shm_frame",        "frame_memcpy",     "memcpy of the frame",               0,     0},
    {"redraw_shm",        "redraw + XSync",                                      "redraw",           "shm_frame",        "XShmPutImage of the frame",         1.5,   0},
    {"redraw_memcpy_ref", "redraw + XSync, for reference",                       "redraw",           "frame_memcpy",     "memcpy of the frame",               0,     0},
    {"repintar",          "repintar (84 tiles + redraw) + XSync",                "repintar",         "shm_frame",        "XShmPutImage of the frame",         0,     1000},
    {"shm_strip",         "floor: XShmPutImage of a 32x96 strip + XSync",        "shm_strip",        "round_trip",       "one round trip",                    0,     0},
    {"redrawz_sync",      "redrawz 32x96 + XSync",                               "redrawz_sync",     "shm_strip",        "XShmPutImage of the strip",         0,     0},
    {"redrawz_poll",      "redrawz 32x96 + XPending, XSync every 64",            "redrawz_poll",     "round_trip",       "one round trip",                    1.0,   0},
    {"redraw_changed",    "redraw of a frame changed everywhere + XSync",        "redraw_changed",   "shm_frame",        "XShmPutImage of the frame",         0,     0},
    {"redraw_2x",         "redraw of a frame changed everywhere, at 2x + XSync", "redraw_2x",        "redraw_changed",   "the same at 1x",                    0,     0},
    {"switch",            "tile-set switch (loadblock, paletablock, repintar) + XSync", "switch",    "shm_frame",        "XShmPutImage of the frame",         0,     0},
    {"switch_2x",         "tile-set switch at 2x (1280x960 window) + XSync",     "switch_2x",        "switch",           "the same at 1x",                    0,     0},
    {"shm_well",          "floor: XShmPutImage of the well (192x448) into a pixmap + XSync", "shm_well", "shm_frame",  "XShmPutImage of the frame",         0,     0},
    {"render_well_2x",    "floor: RENDER's nearest 2x of the well to the window + XSync", "render_well_2x", "shm_frame", "XShmPutImage of the frame",       0,     0},
    {"redrawz_sync_2x",   "redrawz 32x96 at 2x (moved piece) + XSync",           "redrawz_sync_2x",  "redrawz_sync",     "redrawz 32x96 + XSync at 1x",       1.5,   0},
    {"redrawz_poll_2x",   "redrawz 32x96 at 2x + XPending, XSync every 64",      "redrawz_poll_2x",  "redrawz_poll",     "the same at 1x",                    1.5,   0},
    {"frame_memset",      "floor: memset of the whole frame",                    "frame_memset",     nullptr,            "",                                  0,     0},
    {"clear",             "clear, buffered, whole frame",                        "clear",            "frame_memset",     "memset of the frame",               2,     0},
    {"cell1_memcpy",      "floor: memcpy of an 8x8 cell's rows",                 "cell1_memcpy",     nullptr,            "",                                  0,     0},
    {"impri1",            "impri, scale 1 (8x8 cell)",                           "impri1",           "cell1_memcpy",     "memcpy of the cell's rows",         0,     0},
    {"cell2_memcpy",      "floor: memcpy of a 16x16 cell's rows",                "cell2_memcpy",     nullptr,            "",                                  0,     0},
    {"impri2",            "impri, scale 2 (16x16 cell)",                         "impri2",           "cell2_memcpy",     "memcpy of the cell's rows",         0,     0},
    {"line_fill",         "floor: plain fill of 640 pixels of a row",            "line_fill",        nullptr,            "",                                  0,     0},
    {"line_flat",         "line, 640 pixels along a row",                        "line_flat",        "line_fill",        "plain fill of 640 pixels",          2,     0},
    {"slope_stores",      "floor: plain stores to 640 pixels, one a column",     "slope_stores",     nullptr,            "",                                  0,     0},
    {"line_sloped",       "line, corner to corner (640 pixels)",                 "line_sloped",      "slope_stores",     "plain stores to the same pixels",   0,     0},
    {"bar_fill",          "floor: plain fill of 100 rows of 100 pixels",         "bar_fill",         nullptr,            "",                                  0,     0},
    {"bar",               "bar 100x100",                                         "bar",              "bar_fill",         "plain fill of the same rows",       0,     0},
    {"file_read",         "floor: fopen + fread of tazu1.pcx",                   "file_read",        nullptr,            "",                                  0,     0},
    {"pcx_decode",        "loadblock of tazu1.pcx (PCX decoding, 436x100)",      "pcx_decode",       "file_read",        "fread of the whole file",           3,     0},
    {"repintar_twice",    "floor: repintar twice + XSync",                       "repintar_twice",   nullptr,            "",                                  0,     0},
    {"blinea",            "blinea, full well without runs, + XSync",             "blinea",           "repintar_twice",   "repintar twice + XSync",            0,     0},
    {"repintar_dry",      "floor: repintar with frame height 0 (no pixels, no request)", "repintar_dry", nullptr,  "",                                  0,     0},
    {"blinea_dry",        "blinea without runs, frame height 0",                 "blinea_dry",       "repintar_dry",     "repintar with frame height 0",      0,     0},
};

static std::vector<Figure> figures(const MedianReporter &r)
{
    std::vector<Figure> out;
    for (const Row &row : kTable) {
        if (medianUs(r, row.bench) <= 0)
            continue; // left out by --benchmark_filter
        Figure f;
        f.id = row.id;
        f.what = row.what;
        f.unit = "us";
        f.value = medianUs(r, row.bench);
        if (row.floor) {
            double floor = medianUs(r, row.floor);
            f.against = row.against;
            f.ratio = floor > 0 ? f.value / floor : 0;
        }
        if (row.maxRatio > 0) {
            char goal[48];
            snprintf(goal, sizeof goal, "at most %.1fx", row.maxRatio);
            f.goal = goal;
            for (const GoalText &g : kGoalTexts)
                if (f.id == g.id)
                    f.goal = g.text;
            f.met = f.ratio > 0 && f.ratio <= row.maxRatio;
        } else if (row.maxUs > 0) {
            char goal[48];
            snprintf(goal, sizeof goal, "under %.0f us", row.maxUs);
            f.goal = goal;
            f.met = f.value > 0 && f.value < row.maxUs;
        }
        out.push_back(f);
    }
    // blinea without runs is one marking pass, two repaints and a scan for
    // removed tiles; the repaints are measured beside it.
    double dry = medianUs(r, "blinea_dry"), repaint = medianUs(r, "repintar_dry");
    if (dry > 0 && repaint > 0) {
        Figure pass;
        pass.id = "blinea_pass";
        pass.what = "marking pass and scans: blinea - 2 repintar, height 0 (+-1 us)";
        pass.unit = "us";
        pass.value = dry - 2 * repaint;
        out.push_back(pass);
    }
    return out;
}

// ---- set-up ----------------------------------------------------------------

// Tiles 1 to 6 as (lane + 2 row) mod 6: neighbours differ by 1, 2, 3 and 5
// along the four directions, so the full well holds no run of three.
static void fillWell()
{
    using namespace deziv1;
    memset(cu, 8, sizeof cu);
    for (int row = 2; row <= 15; row++)
        cu[2 * kRows + row] = cu[9 * kRows + row] = 15;
    for (int lane = 2; lane <= 9; lane++)
        cu[lane * kRows + 16] = 15;
    for (int lane = 3; lane <= 8; lane++)
        for (int row = 2; row <= 15; row++)
            cu[lane * kRows + row] = (signed char)((lane + 2 * row) % 6 + 1);
}

static bool openShm()
{
    if (!XShmQueryExtension(Midisplay))
        return false;
    shmImage = XShmCreateImage(Midisplay, Mivisual, Midepth, ZPixmap, nullptr, &shmInfo, Wancho, Walto);
    if (!shmImage)
        return false;
    shmInfo.shmid =
        shmget(IPC_PRIVATE, (size_t)shmImage->bytes_per_line * shmImage->height, IPC_CREAT | 0600);
    if (shmInfo.shmid < 0)
        return false;
    shmInfo.shmaddr = shmImage->data = static_cast<char *>(shmat(shmInfo.shmid, nullptr, 0));
    shmInfo.readOnly = True;
    bool attached = shmInfo.shmaddr != (char *)-1 && XShmAttach(Midisplay, &shmInfo);
    XSync(Midisplay, False);
    // Marked for removal now, so that it goes away with the last detach
    // whatever way the program ends.
    shmctl(shmInfo.shmid, IPC_RMID, nullptr);
    if (!attached)
        return false;
    memcpy(shmImage->data, pvx,
           tamaBuffer < shmImage->bytes_per_line * shmImage->height
               ? tamaBuffer
               : shmImage->bytes_per_line * shmImage->height);
    return true;
}

static bool openRender()
{
    int event, error;
    XRenderPictFormat *format = nullptr;
    if (Midepth != 8 && XRenderQueryExtension(Midisplay, &event, &error))
        format = XRenderFindVisualFormat(Midisplay, Mivisual);
    if (!format)
        return false;
    wellPixmap = XCreatePixmap(Midisplay, Miventana, Wancho, Walto, Midepth);
    XShmPutImage(Midisplay, wellPixmap, Migc, shmImage, 0, 0, 0, 0, Wancho, Walto, False);
    wellSource = XRenderCreatePicture(Midisplay, wellPixmap, format, 0, nullptr);
    windowTarget = XRenderCreatePicture(Midisplay, Miventana, format, 0, nullptr);
    XRenderSetPictureFilter(Midisplay, wellSource, FilterNearest, nullptr, 0);
    XTransform half = {{{XDoubleToFixed(0.5), 0, 0}, {0, XDoubleToFixed(0.5), 0}, {0, 0, XDoubleToFixed(1)}}};
    XRenderSetPictureTransform(Midisplay, wellSource, &half);
    XSync(Midisplay, False);
    return true;
}

static void closeShm()
{
    if (!shmImage)
        return;
    XShmDetach(Midisplay, &shmInfo);
    XSync(Midisplay, False);
    shmdt(shmInfo.shmaddr);
    shmImage->data = nullptr;
    XDestroyImage(shmImage);
    shmImage = nullptr;
}

// Keeps the benchmarks on the processor they started on (the X server,
// started before, stays free): on a shared machine the pixel loops' times
// moved by up to 1.6x as the process went from one processor to another.
static int stayOnThisCpu()
{
    int cpu = sched_getcpu();
    if (cpu < 0)
        return -1;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

static bool setUp(const std::string &data)
{
    sheetPath = data + "/" + kSheetFile;
    otherSheetPath = data + "/" + kSheetFiles[1];
    snprintf(VARI, sizeof VARI, "Deziv1 bench");
    mode(10);
    SETBUFFER = 1;
    loadfont((data + "/" + kFontFile).c_str());
    loadblock(kSheetSlot, sheetPath.c_str());
    if (!grafi[kSheetSlot]) {
        fprintf(stderr, "cannot read %s\n", sheetPath.c_str());
        return false;
    }
    paletablock(kSheetSlot);

    long stride;
    const unsigned char *src = tileSource(stride);
    tileKey = src[0];
    tilePixels.assign((size_t)kTile * kTile * nbscreen, 0);
    withPixel([&](auto pixel) {
        using T = decltype(pixel);
        T *dst = reinterpret_cast<T *>(tilePixels.data());
        for (int r = 0; r < kTile; r++)
            for (int i = 0; i < kTile; i++)
                dst[r * kTile + i] = (T)I2COLOR[src[r * stride + i]];
    });

    fillWell();
    signed char before[sizeof deziv1::cu];
    memcpy(before, deziv1::cu, sizeof before);
    deziv1::pu = 0;
    deziv1::blinea();
    if (memcmp(before, deziv1::cu, sizeof before) != 0 || deziv1::pu != 0) {
        fprintf(stderr, "the benchmark's well holds a run\n");
        return false;
    }
    XSync(Midisplay, False);
    int height = Walto;
    unsigned long request = NextRequest(Midisplay);
    Walto = 0;
    deziv1::repintar();
    Walto = height;
    if (NextRequest(Midisplay) != request) {
        fprintf(stderr, "a repaint of a frame of height 0 still sends a request\n");
        return false;
    }

    frameCopy.assign(pvx, pvx + tamaBuffer);
    flippedCopy = frameCopy;
    for (unsigned char &b : flippedCopy)
        b ^= 1;
    FILE *f = fopen(sheetPath.c_str(), "rb");
    fseek(f, 0, SEEK_END);
    fileBytes.resize(ftell(f));
    fclose(f);
    if (!openShm()) {
        fprintf(stderr, "MIT-SHM is not available on this display\n");
        return false;
    }
    return true;
}

int main(int argc, char **argv)
{
    // Repetitions of different benchmarks are interleaved, so that a change
    // of load on the machine spreads over all of them rather than one.
    std::vector<char *> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    argc = (int)args.size();
    args.push_back(nullptr);
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    const char *envDepth = getenv("KORA_DEPTH");
    int depth = std::stoi(option(argc, argv, "depth", envDepth ? envDepth : "24"));
    std::string data = option(argc, argv, "data", "build/data");
    std::string tsv = option(argc, argv, "tsv", "");
    double minSeconds = std::stod(option(argc, argv, "min-time", kMinSeconds));
    int repetitions = std::stoi(option(argc, argv, "repetitions", kRepetitions));

    // Room for the window at 2x, wholly on the screen.
    if (!server.start(depth, kScreenWidth, kScreenHeight))
        return 1;
    int cpu = stayOnThisCpu();
    if (!setUp(data))
        return 1;
    std::vector<Bench> benches(std::begin(kBenches), std::end(kBenches));
    if (openRender())
        benches.insert(benches.end(), std::begin(kRenderBenches), std::end(kRenderBenches));
    for (const Bench &b : benches)
        benchmark::RegisterBenchmark(b.name, b.fn)
            ->UseRealTime()
            ->MinTime(minSeconds)
            ->Repetitions(repetitions)
            ->ReportAggregatesOnly(true);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::vector<Figure> table = figures(reporter);
    char title[128];
    snprintf(title, sizeof title,
             "Frame and window, depth %d (%d byte(s) a pixel), medians of %d, on processor %d", depth,
             nbscreen, repetitions, cpu);
    printFigures(title, table);
    bool written = tsv.empty() || writeFigures(tsv, table);
    closeShm();
    mode(2);
    server.stop();
    return written ? 0 : 1;
}
