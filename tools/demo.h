// The demo player's parts: reading the game's window, choosing a move, pressing keys.
#pragma once

#include <cstdint>
#include <string>

#include <X11/Xlib.h>

// ---- the well as the window shows it ----------------------------------------

constexpr int kWellLanes = 6;    // lanes 3 to 8 of the game's grid, 0 here at the left
constexpr int kWellRows = 14;    // rows 2 to 15, 0 here at the top
constexpr int kSpawnLane = 2;    // the third lane, where every piece appears
constexpr int kPieceTiles = 3;   // a piece is a vertical stack of three, listed top first

// One look at the window: a fingerprint of every picture that matters. Equal
// fingerprints are equal pictures; what the pictures show is never needed.
struct View {
    uint64_t cell[kWellLanes][kWellRows];
    uint64_t next[kPieceTiles];   // the preview of the next piece, top first
    uint64_t frame;               // the border beside the well, where the game-over strip lands
};

// The connection to $DISPLAY; X errors (a window that went away) are ignored.
extern Display *dpy;

// openDisplay: connects and checks for XTEST; says why on standard error when not.
bool openDisplay();
// findGameWindow: the window named "Deziv1", topmost first, or 0.
Window findGameWindow();
// windowViewable, windowGone: the window's state as the server sees it now.
bool windowViewable(Window w);
bool windowGone(Window w);
// look: reads the well, the preview and the frame of the game screen; false
// when the window could not be read.
bool look(Window w, View &v);
// saveShot: writes the window as a PNG (through a PPM and convert, which runs
// in the background); false when the window could not be read or is still
// one colour all over.
bool saveShot(Window w, const std::string &png);
// finishShots: waits for the conversions still running; returns how many PNGs were written.
int finishShots();

// focusGame: keys go to the game's window.
void focusGame(Window w);
// tap: press and release of the key that gives the keysym.
void tap(KeySym sym);
// typeLine: the text's lower-case letters and digits, then Return.
void typeLine(const char *text);

// ---- choosing a move ----------------------------------------------------------

// The well as tile classes: 0 empty, any other number a tile; equal numbers are equal tiles.
struct Grid {
    int c[kWellLanes][kWellRows];
};

struct Move {
    int lane;    // where the piece should fall
    int turns;   // presses of 8, each moving every tile up one place, the top one to the bottom
};

// chooseMove: the best lane and turn for a piece (tile classes, top first)
// standing in lane `from` with its top tile in row `top`.
Move chooseMove(const Grid &g, const int piece[kPieceTiles], int from, int top);
// turned: the piece's tiles after n presses of 8, top first. One press makes
// the middle tile the top one, the bottom tile the middle one.
template <typename T>
void turned(const T piece[kPieceTiles], int n, T out[kPieceTiles])
{
    for (int i = 0; i < kPieceTiles; i++)
        out[i] = piece[(i + n) % kPieceTiles];
}
