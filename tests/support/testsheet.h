// Tile-set sheets for tests: every region a solid palette index, so that the
// screen can be read back cell by cell.
#pragma once

#include <array>
#include <string>

// Palette indices of the regions of a test sheet.
constexpr int kTitleIndex = 20, kSmallIndex = 21, kLargeIndex = 22, kGameOverIndex = 23;

// The 256 colours of a test sheet, 0..63 per component. Tiles 1..8 use
// indices 1..8 and differ from sheet to sheet; 245..255 and the regions
// are the same in every sheet.
std::array<unsigned char, 768> testPalette(int sheet);

// Writes a PCX sheet in the layout of the game's tile sets: tile slot k
// (1..8) at (32 (k - 1), 34) filled with index k + tileOffset, the title
// strip, small and large pictures and game-over strip with the indices above.
bool writeTestSheet(const std::string &path, int sheet, int tileOffset = 0);
