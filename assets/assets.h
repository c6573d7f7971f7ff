// makeassets: the generator of the game's data files: the tile-set sheets,
// the font file and the sound effects, all drawn or synthesized here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../deziv1/datafiles.h"
#include "../deziv1/sheet.h"

// ---- the sheet and its palette ------------------------------------------

constexpr float kPi = 3.14159265f;
constexpr double kPiD = 3.14159265358979;

constexpr int kSheetW = kLayoutW + 1;   // even, so no scan-line padding
constexpr int kSheetH = kLayoutH;
constexpr int kTile = kSheetTile;

// Rectangles of the sheet, its regions among them.
using Area = SheetArea;

// Fixed palette layout of every sheet; all other entries repeat entry 0.
// Index 0 is black in every set: at depth 8 the screen is cleared to pixel
// value 0, black on common servers, and the pictures' background must match it.
constexpr int kBack = 0;          // screen background
constexpr int kWell = 25;         // the well's background, under every tile
constexpr int kTiles = 6;
constexpr int kShades = 4;        // outline, shadow, body, light
constexpr int kRampFirst = 1;     // ramps of tile colours: 1..24
constexpr int kBorder = 245;      // 245 (innermost, darkest) .. 254 (outermost, brightest)
constexpr int kBorderSteps = 10;
constexpr int kWhite = 255;       // highlights and the flash

// Palette index of shade s (0 outline .. 3 light) of tile colour t (0..5).
constexpr int shade(int t, int s) { return kRampFirst + t * kShades + s; }
// Palette index of border step i (0 innermost .. 9 outermost).
constexpr int border(int i) { return kBorder + i; }

// A colour of 6-bit components, as the library's palette holds them.
struct Rgb {
    unsigned char r, g, b;
};

extern unsigned char sheet[kSheetH][kSheetW];  // palette indices of the sheet being drawn
extern Rgb sheetPal[256];                      // its palette

// What a theme chooses; colours are 0xRRGGBB with 8-bit components. Its
// file is the sheet name of its place in main.cpp's kThemes.
struct Theme {
    uint32_t well;               // the empty cell, under every tile
    uint32_t borderStops[3];     // innermost, middle (index 249), outermost
    uint32_t tiles[kTiles];      // body colour of each tile's ramp
    uint32_t white;              // index 255
    void (*draw)();              // paints every region of the sheet
};

// Tile colours shared by several sets: identical colours share one colour
// cell at depth 8, so trying every set fills fewer cells. All are light
// enough to stand out from a dark well also to a viewer who lacks one kind
// of cone (a protanope sees red darker than others do).
constexpr uint32_t kRedTile = 0xFF5A4A;
constexpr uint32_t kBlueTile = 0x5A96FF;
constexpr uint32_t kGreenTile = 0x34B850;
constexpr uint32_t kYellowTile = 0xF4CC2E;
constexpr uint32_t kPurpleTile = 0xBE6EFF;
constexpr uint32_t kOrangeTile = 0xF4841F;
constexpr uint32_t kCyanTile = 0x3CD4E8;
constexpr uint32_t kMagentaTile = 0xE060DC;

// Clears the sheet to index 0 and builds the palette of a theme.
void beginSheet(const Theme &theme);
// Sets one pixel when it lies on the sheet.
void put(int x, int y, int index);
// Fills a rectangle of the sheet.
void fillRect(int x, int y, int w, int h, int index);

// ---- masks and shading -----------------------------------------------

// A picture's shape, one byte per pixel (0 outside). The rasterizers take
// design coordinates, pixels times scale (design units per pixel), so a
// shape designed in the 32 x 32 box of a tile can be drawn at any size.
struct Shape {
    int w = 0, h = 0;
    float scale = 1.0f;
    std::vector<unsigned char> m;
    Shape(int w_, int h_, float scale_ = 1.0f) : w(w_), h(h_), scale(scale_), m((size_t)w_ * h_, 0) {}
    bool at(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h && m[(size_t)y * w + x]; }
    void set(int x, int y, bool on)
    {
        if (x >= 0 && y >= 0 && x < w && y < h)
            m[(size_t)y * w + x] = on;
    }
};

struct Pt {
    float x, y;
};

// An empty shape of size x size pixels for a design in the 32 x 32 tile box.
inline Shape tileShape(float size)
{
    int n = (int)(size + 0.999f) + 1;
    return Shape(n, n, kTile / size);
}

// Shape rasterizers: a pixel belongs to the shape when its centre does; on
// false the shape is cut out of the mask instead.
void addCircle(Shape &k, float cx, float cy, float r, bool on = true);
void addEllipse(Shape &k, float cx, float cy, float rx, float ry, bool on = true);
void addPolygon(Shape &k, const std::vector<Pt> &poly, bool on = true);
void addRoundRect(Shape &k, float x0, float y0, float x1, float y1, float r, bool on = true);
void addCapsule(Shape &k, float x0, float y0, float x1, float y1, float r, bool on = true);
void addMask(Shape &k, const Shape &other, int dx, int dy, bool on = true);
// Regular star or polygon around (cx, cy): n points, outer and inner radius,
// first point at angle a0 (radians, 0 to the right, growing clockwise).
std::vector<Pt> starPoints(float cx, float cy, int n, float ro, float ri, float a0);
std::vector<Pt> ngonPoints(float cx, float cy, int n, float r, float a0);

// The five inks of a shaded shape: outline, shadow, body, light, highlight.
struct Ramp {
    int ink[5];
};
// Ramp of tile colour t with the common white highlight.
Ramp tileRamp(int t);
// Ramp from border steps (a neutral of the theme), darkest step first.
Ramp borderRamp(int outline, int shadow, int body, int light, int highlight);

// How a shape is lit: a bevel of the given width around a flat top, or a
// dome over the whole shape; light from the top left.
struct Look {
    float bevel = 3.0f;     // width of the slopes in pixels
    bool dome = false;      // true: rounded like a ball instead of a bevel
    bool outline = true;    // edge pixels in the outline ink
    float gloss = 0.94f;    // light level above which the highlight ink shows
};
constexpr Look kBevel = {3.0f, false, true, 0.94f};
constexpr Look kDome = {0.0f, true, true, 0.93f};

// Paints a mask at (ox, oy) of the sheet, shaded with a ramp.
void shadeMask(const Shape &k, int ox, int oy, const Ramp &ramp, const Look &look);
// Paints a mask at (ox, oy) of the sheet in one ink.
void fillMask(const Shape &k, int ox, int oy, int index);
// Faceted cut: the polygon (around centre c) split into a flat table of the
// given relative size and one slanted facet per edge, lit from the top left.
void shadeFacets(const std::vector<Pt> &poly, Pt c, float table, int ox, int oy, const Ramp &ramp);
// A four-pointed white twinkle of arm length r.
void sparkle(int x, int y, int r, int index);

// ---- lettering -----------------------------------------------------------

// Shape of a text in the built-in 8x8 glyphs, as they are (scale 1) or
// smoothed to 2x, 3x or 4x;
// tight keeps one blank column between glyphs instead of two.
Shape textMask(const char *text, int scale, bool tight);
// The game's name centred on (cx, cy), its letters shaded in turn with the
// bright part (body, light, highlight) of the given ramps, on the screen's
// background. The game-over strip: a plate shaded with one ramp, the words
// on it in every ink of the other; the theme picks the two so that each
// ink of the words stands out from the plate's body at text contrast.
void drawTitleText(int cx, int cy, const Ramp *ramps, int count, int shadow);
// The inks of a ramp that stay as bright as its body: a word is read by its
// whole stroke, so no part of a light letter may sink to its darker shades.
Ramp textRamp(const Ramp &r);
// One ink for every part of a dark letter.
Ramp flatRamp(int ink);
void drawGameOver(const Ramp &plate, const Ramp &letters, int shadow);

// ---- common pieces of a theme ----------------------------------------

// The empty cell: the well's colour with a seam of the given ink at its
// right and bottom edges (none for a negative ink), so the well shows a grid.
void drawEmptyCell(int seam);
// The empty-cell picture is drawn first; tiles copy it as their background.
void copyEmptyToSlots();
// Flash picture: a bright burst in white and the given light inks.
void drawFlash(int glow, int rays, int core);

// ---- the themes, one a tile set -----------------------------------------

extern const Theme kJoyas, kFrutas, kPlanetas, kFormas, kDados, kNaipes;

// ---- output files ------------------------------------------------------

// Writes the sheet as an 8-bit run-length encoded PCX with its palette.
bool writePcx(const char *path);
// Writes the font file: a 10-byte header and the built-in glyph table.
bool writeFont(const char *path);
// Writes the sound of every effect cue into a directory.
bool writeSounds(const char *dir);
// Writes the icon as PNG files under DIR/icons/hicolor/<size>x<size>/apps.
bool writeIcons(const char *dir);
// Writes the window icon, at a few sizes, as a C++ source of the game.
bool writeWindowIcon(const char *path);
