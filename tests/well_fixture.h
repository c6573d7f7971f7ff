// Fixture of the well and clearing tests: the screen with a test sheet, wells
// written as text, the well read back from the window, the stand-in device.
#pragma once

#include <string>
#include <vector>

#include <X11/Xlib.h>

// Opens the screen once per process with a test sheet in image block 1 and
// its palette mapped, buffered drawing, the cue files in a working directory
// of its own and, when the process runs on the stand-in device, sound open.
void openWell();

// The X pixel value the window shows for a pixel of palette index `index`
// copied from an image block.
unsigned long imagePixel(int index);
// The colour a window pixel value shows, and the colour of an entry of the
// test sheet's palette, as 0xRRGGBB.
unsigned long colourShown(unsigned long pixel);
unsigned long paletteColour(int index);
// True when two colours differ by at most a rounding step in each component.
bool sameColour(unsigned long a, unsigned long b);

// A well as text: 14 rows of 6 characters from row 2 down to row 15, lane 3
// at the left; '.' empty, '1' to '6' tiles, '*' a tile being removed.
using WellText = std::vector<std::string>;

// Pads a well given by its lowest rows to all 14 rows.
WellText fromBottom(const WellText &lowest);
// Resets the well (inicializar), then writes the rows and the hidden row 1.
void loadWell(const WellText &rows, const std::string &row1 = "......");
// The well proper and row 1 as the grid holds them.
WellText wellGrid();
std::string gridRow1();
// The well as the window shows it; '?' for a cell that is no tile picture.
WellText wellShown();
// The same, from an image of the window rectangle x 242..433, y 0..447.
WellText wellIn(XImage *image, int step = 1);
// The code whose tile picture fills the 32 x 32 window square at (x, y), or
// 0 when it is no tile picture.
int tileShown(int x, int y);
// The tiles the preview shows, in the roles of the next piece: middle,
// bottom, top (compare with zpi, zpi1, zpi2).
std::vector<int> previewShown();

// Lines of text for failure messages.
std::string show(const WellText &rows);

// Sound files of the working directory: each a run of its own byte.
constexpr unsigned char kMoveByte = 0x22, kRemovalByte = 0x44;
constexpr int kMoveLength = 40, kRemovalLength = 200;

// What reached the stand-in device since the last call of startSound().
bool soundOpen();
void startSound();
std::vector<long> soundWrites();
std::string soundBytes();
// Number of whole cue files of that byte and length among the writes.
int cuesOf(unsigned char byte, int length);
