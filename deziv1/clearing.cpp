// Match clearing: runs of three or more flash and vanish, the tiles above fall, cascades repeat.
#include "deziv1.h"
#include "koraxx.h"

namespace deziv1 {

// A run's neighbours lie one step either way along a direction, as grid offsets.
constexpr int kDirections[] = {
    kRows,     // horizontal: lane - 1 and lane + 1
    1,         // vertical: row - 1 and row + 1
    kRows + 1, // diagonal: (lane - 1, row - 1) and (lane + 1, row + 1)
    kRows - 1, // anti-diagonal: (lane + 1, row - 1) and (lane - 1, row + 1)
};

constexpr int kPointsPerTile = 100;
constexpr int kFlashTicks = 10; // 0.4 s for the flash picture, then as long empty

unsigned char cu1[kLanes * kRows];

static_assert(sizeof cu1 == sizeof cu, "the marks have the shape of the well grid");

static int at(int lane, int row)
{
    return lane * kRows + row;
}

// Marks every tile of every run; reads cu only, so the order of visits does not matter.
static void markRuns()
{
    for (int lane = kFirstLane; lane <= kLastLane; lane++)
        for (int row = kTopRow; row <= kBottomRow; row++)
            cu1[at(lane, row)] = 0;
    for (int row = kTopRow; row <= kBottomRow; row++)
        for (int lane = kFirstLane; lane <= kLastLane; lane++) {
            int c = at(lane, row);
            signed char v = cu[c];
            if (v == kEmpty)
                continue;
            for (int d : kDirections)
                if (cu[c - d] == v && cu[c + d] == v)
                    cu1[c - d] = cu1[c] = cu1[c + d] = 1;
        }
}

// Gives every marked cell of the well proper the code; true when there was one.
static bool setMarked(signed char code)
{
    bool any = false;
    for (int lane = kFirstLane; lane <= kLastLane; lane++)
        for (int row = kTopRow; row <= kBottomRow; row++)
            if (cu1[at(lane, row)]) {
                cu[at(lane, row)] = code;
                any = true;
            }
    return any;
}

static void flash()
{
    fxsound(kRemovalCue);
    setMarked(kRemoving);
    repintar();
    espera(kFlashTicks);
    setMarked(kEmpty);
    repintar();
    espera(kFlashTicks);
    setMarked(kRemoving);
}

// Removes every cell holding 7: the lane above it moves down one row and
// an empty cell enters from row 0, which is never written.
static void collapse()
{
    for (int lane = kFirstLane; lane <= kLastLane; lane++)
        for (int row = kBottomRow; row >= kTopRow;) {
            if (cu[at(lane, row)] != kRemoving) {
                row--;
                continue;
            }
            addPoints(kPointsPerTile);
            for (int n = row; n >= 1; n--)
                cu[at(lane, n)] = cu[at(lane, n - 1)];
        }
}

void blinea()
{
    bool again;
    do {
        markRuns();
        again = setMarked(kRemoving);
        repintar();
        if (again)
            flash();
        collapse();
        repintar();
    } while (again);
}

} // namespace deziv1
