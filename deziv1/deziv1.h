// deziv1: the game's globals and operations: the well and the piece, match
// clearing, the score table, the effect cues and the play loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The game's names live in a namespace of their own: short globals such as
// x, y, t and y1 (a function of the C maths library) would otherwise clash
// with the system headers.
namespace deziv1 {

// ---- the well and the falling piece ------------------------------------

// Well grid: 12 lanes of 18 cells, cell (lane L, row R) at L * 18 + R.
// 1..6 tiles, 7 a tile being removed, 8 empty, 15 wall and floor.
constexpr int kLanes = 12, kRows = 18;
extern signed char cu[kLanes * kRows];

constexpr signed char kRemoving = 7, kEmpty = 8, kWall = 15;   // cell codes besides tiles 1..6
// Lanes and rows of the well proper, the only cells ever drawn.
constexpr int kFirstLane = 3, kLastLane = 8;
constexpr int kTopRow = 2, kBottomRow = 15;
constexpr int kJustSpawned = 300;   // y1 after a spawn: no row has that number
constexpr int kSheet = 1;           // image block that holds the tile-set sheet

extern int pi, pi1, pi2;     // current piece: middle, bottom and top tile
extern int zpi, zpi1, zpi2;  // next piece, same roles
extern int x, y;             // place of the piece: lane x + 2, rows y + 1 to y + 3
extern int xx, yy;           // place at which the piece was last drawn
extern int y1;               // y before the latest gravity step; 300 after a spawn

// npieza: the next piece becomes current at (3, 0), a new next piece is drawn
// in the preview, the move cue sounds. The piece is not put into the grid.
void npieza();
// gpieza: 1 when any of the three cells of place (x, y) is occupied, else 0.
signed char gpieza(int x, int y);
// ipieza: draws three tiles at place (x, y) and copies their strip to the window.
void ipieza(int x, int y, signed char middle, signed char bottom, signed char top);
// ppieza: ipieza, then writes the three codes into the grid.
void ppieza(int x, int y, signed char middle, signed char bottom, signed char top);
// inicializar: resets the grid, draws the well border, repaints the well.
void inicializar();
// repintar: draws every cell of the well proper and copies the whole frame.
void repintar();

// ---- match clearing and cascades ----------------------------------------

extern unsigned char cu1[kLanes * kRows];  // marks of the current pass, same indexing as cu

// blinea: flashes (with the removal cue) and removes every run of three or
// more, lets the tiles above fall, 100 points a tile, until the well is stable.
void blinea();

// ---- high-score table ------------------------------------------------------

extern int32_t puntos[6];        // scores of ranks 1..5, best first; [5] is scratch
extern unsigned char nombres[48];  // six 8-character slots, transposed: byte 6 * i + r

// cargar_puntos: loads the table from tazu.pun (start-up); anything but a
// regular file, or a file behind a link the player could not have made,
// reads as missing. Entries an earlier run left in the player's store of
// entries waiting to be saved are merged into the file and the table.
void cargar_puntos();
// anotar: a score that beats the fifth, with the name typed into VARI, at
// rank 5 and moved up to its place; noted for the next save.
void anotar(int32_t score);
// guardar_puntos: keeps this run's new entries in the player's store, then,
// with the file's other writers excluded (it waits while they save, with a
// message on the screen), merges everything that waits there into the table
// as the file holds it, writes it back and keeps the merged table in
// memory. False, with the table in memory as it was and the entries still
// waiting, when it cannot be written.
bool guardar_puntos();
// terminar_puntos: the last try at quit for entries no save could write,
// with no message; what still waits in the store goes with the next start,
// and one console line names the entries only this run held. Nothing when
// nothing waits.
void terminar_puntos();
// puntuar: name entry when the score beats the fifth, the file rewritten,
// then the table screen for 2.8 s, skipped once the window was asked to
// close. Returns with SETBUFFER at 1.
void puntuar(int32_t score);

// ---- effect cues -----------------------------------------------------------

// The cues fxsound plays, by number.
constexpr int kStartCue = 1;     // the title picture
constexpr int kMoveCue = 2;      // a spawn, a move, a cycle
constexpr int kSpeedUpCue = 3;   // the drop key
constexpr int kRemovalCue = 4;   // runs start to flash
constexpr int kGameOverCue = 5;  // game over

// fxsound: plays cue 1..5 (start, move, speed-up, removal, game over); only
// the low byte of the argument counts; anything else does nothing.
void fxsound(int cue);

// ---- game flow and play loop ----------------------------------------------

extern int32_t pu;     // the score
extern int32_t velo1;  // fall delay in hundredths
extern int32_t ti;     // clock at the latest gravity step
extern int32_t ti1;    // clock after which the next gravity step is due
extern int32_t t;      // key read in the current iteration
extern int32_t zz;     // 1 when the tiles were cycled in this iteration

// avance: once Ctime has passed ti1, the gravity step, due again velo1
// hundredths later: the piece a row down, or its landing with spawn, landing
// points, match clearing and the speed table.
void avance();
// fallDelay: the fall delay in hundredths for a score, from the speed table.
int32_t fallDelay(int32_t score);
// addPoints: adds to the score and draws it beside the well, as each landing
// and each removed tile do; the drop key's points show with the next of those.
void addPoints(int32_t points);

// The window icon at a few sizes, as _NET_WM_ICON holds it; written by the
// data generator with the icon files.
extern const unsigned long windowIcon[];
extern const long windowIconLongs;   // number of values in windowIcon

// startUp: sound, window, score table, font, first sheet, the title banner.
void startUp();
// titleSequence: the three title pictures, 0.8 s each, with the start cue;
// after the window's close request (WMCLOSE) only the wait under way ends.
void titleSequence();
// gameScreen: labels, pictures, the reset well, the preview box, the first
// piece; every pending X event is discarded. Nothing after a close request.
void gameScreen();
// playLoop: runs the game until game over (returns false) or until Escape
// was read or the window was asked to close (returns true).
bool playLoop();
// gameOver: the cue, the game-over picture, the score table.
void gameOver();
// quit: closes the sound device and the display.
void quit();

}  // namespace deziv1
