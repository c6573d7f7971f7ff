// The well grid, the falling piece and the preview: spawn, test, draw, place, reset, repaint.
#include <cstdlib>
#include <cstring>

#include "deziv1.h"
#include "koraxx.h"
#include "sheet.h"

namespace deziv1 {

// The walls are the lanes beside the well proper and the floor the row below it.
constexpr int kLeftWall = kFirstLane - 1, kRightWall = kLastLane + 1, kFloor = kBottomRow + 1;

static_assert(kLanes == 12 && kRows == 18, "the well grid is 12 lanes of 18 cells");
static_assert(kFloor < kRows && kRightWall < kLanes, "walls and floor lie inside the grid");

// A cell on the screen is one tile of the sheet's strip.
constexpr int kTile = kSheetTile;
// Cell (L, R) is drawn at (kCellX + 32 L, 32 (R - 2)); piece place x at kPieceX + 32 x.
constexpr int kCellX = 146, kPieceX = 210;

// The preview shows the next piece as a piece at this place, outside the well.
constexpr int kPreviewX = 10, kPreviewY = 7;

constexpr int kSpawnX = 3, kSpawnY = 0;

// Ten nested outlines around the well, sharing the top edge, in INK 254 down to 245.
constexpr int kBorderLines = 10, kBorderInk = 255;
constexpr int kBorderLeft = 232, kBorderRight = 444, kBorderBottom = 457;

// Tiles 1..6 from the low byte of rand(); 256 / 43 leaves tile 6 two chances short.
constexpr int kTileDraw = 43;

signed char cu[kLanes * kRows];
int pi, pi1, pi2;
int zpi, zpi1, zpi2;
int x, y;
int xx, yy;
int y1;

static_assert(sizeof cu == 216, "one byte per cell");

static signed char &cell(int lane, int row)
{
    return cu[lane * kRows + row];
}

static int newTile()
{
    return (rand() & 255) / kTileDraw + 1;
}

static void drawTile(signed char code, int dx, int dy)
{
    SheetArea slot = tileSlot(code);
    putz(kSheet, dx, dy, slot.x, slot.y, slot.w, slot.h);
}

void npieza()
{
    // rand() draws from the generator srandom seeds: the C library keeps
    // one generator for both.
    srandom(Ctime());
    x = xx = kSpawnX;
    y = yy = kSpawnY;
    y1 = kJustSpawned;
    pi = zpi;
    pi1 = zpi1;
    pi2 = zpi2;
    zpi = newTile();
    zpi1 = newTile();
    zpi2 = newTile();
    ipieza(kPreviewX, kPreviewY, zpi, zpi1, zpi2);
    fxsound(kMoveCue);
}

signed char gpieza(int px, int py)
{
    // The piece's own tiles count as occupied: callers take it out first.
    bool blocked = cell(px + 2, py + 1) != kEmpty;
    blocked |= cell(px + 2, py + 2) != kEmpty;
    blocked |= cell(px + 2, py + 3) != kEmpty;
    return blocked ? 1 : 0;
}

void ipieza(int px, int py, signed char middle, signed char bottom, signed char top)
{
    int dx = kPieceX + kTile * px;
    drawTile(middle, dx, kTile * py);
    drawTile(bottom, dx, kTile * (py + 1));
    // At the spawn place the top tile lies above the frame: putz draws
    // nothing there and redrawz leaves that part of the strip out.
    drawTile(top, dx, kTile * (py - 1));
    redrawz(dx, kTile * (py - 1), dx, kTile * (py - 1), kTile, 3 * kTile);
}

void ppieza(int px, int py, signed char middle, signed char bottom, signed char top)
{
    ipieza(px, py, middle, bottom, top);
    cell(px + 2, py + 2) = middle;
    cell(px + 2, py + 3) = bottom;
    cell(px + 2, py + 1) = top;
}

void inicializar()
{
    memset(cu, kEmpty, sizeof cu);
    for (int row = kTopRow; row <= kBottomRow; row++)
        cell(kLeftWall, row) = cell(kRightWall, row) = kWall;
    for (int lane = kLeftWall; lane <= kRightWall; lane++)
        cell(lane, kFloor) = kWall;
    for (int i = 1; i <= kBorderLines; i++) {
        INK = kBorderInk - i;
        box(kBorderLeft + i, 0, kBorderRight - i, kBorderBottom - i);
    }
    repintar();
}

void repintar()
{
    // Text drawn later, such as the score, goes on palette index 0.
    PAPER = 0;
    for (int row = kTopRow; row <= kBottomRow; row++)
        for (int lane = kFirstLane; lane <= kLastLane; lane++)
            drawTile(cell(lane, row), kCellX + kTile * lane, kTile * (row - kTopRow));
    redraw();
}

} // namespace deziv1
