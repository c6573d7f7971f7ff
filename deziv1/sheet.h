// The layout of a tile-set sheet, the picture in image block 1 from which
// every tile and screen picture is copied: the game reads it, the data-file
// generator (assets/) draws it.
#pragma once

// A rectangle of the sheet: top-left corner and size.
struct SheetArea {
    int x, y, w, h;
};

constexpr int kSheetTile = 32;                              // a tile-strip slot is 32 x 32
constexpr int kStripY = 34;                                 // top of the tile strip
constexpr int kLayoutW = 435, kLayoutH = 100;               // the least sheet that holds every region

constexpr SheetArea kTitleStrip = {0, 0, 212, 32};          // title sequence and game screen
constexpr SheetArea kSmallPicture = {226, 0, 98, 30};       // title sequence and game screen
constexpr SheetArea kLargePicture = {325, 8, 110, 80};      // title sequence and game screen
constexpr SheetArea kGameOverStrip = {0, 66, 225, 34};      // game over

// Tile-strip slot k (1..8): the picture of cell code k; 7 is the flash of a
// tile being removed, 8 the empty cell.
constexpr SheetArea tileSlot(int k)
{
    return {kSheetTile * (k - 1), kStripY, kSheetTile, kSheetTile};
}
constexpr int kFlashSlot = 7, kEmptySlot = 8;

static_assert(kLargePicture.x + kLargePicture.w == kLayoutW, "the large picture reaches furthest right");
static_assert(kGameOverStrip.y + kGameOverStrip.h == kLayoutH, "the game-over strip reaches lowest");
static_assert(tileSlot(kEmptySlot).x + kSheetTile <= kLayoutW, "the tile strip fits the sheet");
