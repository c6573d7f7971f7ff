// Checking bitmap text on the window against the built-in glyphs.
#pragma once

#include <string>

#include "gamerun.h"

// True when the window shows `text` at (x, y) drawn with the built-in glyphs
// at the given scale, every set bit in palette index `ink` and every clear
// bit in `paper` of the game's current sheet. `why` receives the first
// mismatch.
bool textShown(const GameRun &game, int x, int y, const std::string &text, int ink, int paper, int scale,
               std::string *why = nullptr);
