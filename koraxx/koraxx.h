// koraxx: the graphics and input library: window and frame buffer, palette,
// image blocks, primitives, bitmap text, keys and mouse, clock and waits.
#pragma once

#include <cstdint>
#include <cstdio>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

// ---- shared -------------------------------------------------------------

// VARI: 80-byte text buffer: the window name for mode, the digits of printn,
// the line typed into inputc, the header bytes read by loadfont.
extern char VARI[80];
// pf: the one file handle of the score file, the image loaders and the font
// loader; each opens, uses and closes it within one call.
extern FILE *pf;
// open_regular: open(2) of a regular file only, never blocking; -1 for
// anything else (missing, a directory, a FIFO, a device), which callers
// treat as a missing file. fopen_regular: the same as a stream for "rb".
int open_regular(const char *path, int flags);
FILE *fopen_regular(const char *path);

// ---- display window and frame buffer ----------------------------------

extern Display *Midisplay;       // the connection, opened on $DISPLAY by mode
extern int Mipantalla;           // default screen number
extern Window Miventana;         // the program's only window
extern GC Migc;                  // the default GC of the default screen
extern Visual *Mivisual;         // default visual
extern int Midepth;              // default depth, in bits
extern Colormap Mimapa;          // default colormap
extern XSetWindowAttributes Miattr;  // attributes given to XCreateWindow
// The events the window selects: every core event mask, from KeyPress up to
// OwnerGrabButton, but PointerMotionHint and ResizeRedirect.
constexpr long kEventMask = ((OwnerGrabButtonMask << 1) - 1) & ~(PointerMotionHintMask | ResizeRedirectMask);
extern unsigned long Mimask;     // attribute mask; mode ORs its bits into it

extern int Wancho;               // frame width in pixels: 640 or 320
extern int Walto;                // frame height in pixels: 480 or 200
extern int nbscreen;             // bytes per pixel: 1 (depth 8), 2 (15, 16), 4 (others)
extern int tamaBuffer;           // frame size in bytes: nbscreen * Wancho * Walto
extern unsigned char *pixmapBuffer;  // the frame's pixels: a shared segment, or the heap, taken by mode
extern unsigned char *pvx;       // base of the frame buffer as writers use it
extern XImage *offscreenBuffer;  // ZPixmap image wrapping pixmapBuffer

// Write cursors for 1-, 2- and 4-byte pixels, with their end marks (pvx +
// tamaBuffer), kept for callers: every frame-buffer writer sets the pair of
// its pixel width to the frame before it writes. The library itself never
// reads them.
extern unsigned char *pv, *pv1;
extern uint16_t *pvs, *pvs1;
extern uint32_t *pvi, *pvi1;

// SETBUFFER: 1 draws into the frame buffer; any other value draws straight
// on the window. Starts at 0.
extern int SETBUFFER;

extern Font Mifont;              // core font of direct-mode text
extern int FONTXX;               // core font cell width in pixels
extern int FONTYY;               // core font cell height; baseline offset of direct text

// What the desktop shows of the window, set by the program before mode opens
// it; null or 0 leaves the property out. mode also gives the window
// _NET_WM_PID and WM_CLIENT_MACHINE, all before mapping it.
extern const char *WMINSTANCE;       // WM_CLASS instance name
extern const char *WMCLASS;          // WM_CLASS class name
extern const unsigned long *WMICON;  // _NET_WM_ICON: per size width, height, 0xAARRGGBB pixels
extern long WMICONLEN;               // number of values in WMICON
// The atoms of the window manager's close request, WM_PROTOCOLS and
// WM_DELETE_WINDOW, which mode puts on the window beside WM_HINTS.
extern Atom Miprotocols;
extern Atom Midelete;

// mode: 2 or 3 closes the screen; 10 opens a 640x480 frame; any other number
// 320x200. The window is the frame times the desktop's scale (DEZIV1_SCALE,
// else Xft.dpi / 96, else 1); whatever size it is given later, the frame
// shows at the largest whole scale that fits, or shrunk, centred on black.
// Opening prints the depth line; no display is fatal (status 1).
void mode(int m);
// redraw: copies the whole frame buffer to the window (no flush). From a
// shared frame it goes out at once, and the library's next frame-buffer
// write waits until the server has read it; code that writes through pvx
// itself calls XSync first.
void redraw();
// redrawz: copies the w x h rectangle at (sx, sy) of the frame buffer to
// (dx, dy) of the window; it cuts off the parts outside the frame itself.
void redrawz(int dx, int dy, int sx, int sy, int w, int h);
// showz: redrawz, then sends it to the server at once, for a picture that
// must show before the caller sleeps or blocks. With no window open (before
// mode, after mode(2)) it does nothing and the frame is not touched.
void showz(int dx, int dy, int sx, int sy, int w, int h);
// windowshown: 1 while mode's window and frame buffer are open, else 0.
int windowshown();
// clear: buffered, fills the frame with the I2COLOR entry of colour's low
// byte; direct, clears the window to it, leaving the frame buffer alone.
void clear(int colour);
// setfont: loads one of "8x16", "9x15", "6x10", "7x14" into Migc, or the
// "6x*" fallback, and sets FONTXX, FONTYY, FONTX, FONTY.
void setfont(const char *name);

// ---- palette and colour mapping ---------------------------------------

extern unsigned char pal[800];        // current palette, 3 bytes (R, G, B: 0..63) per entry
extern const unsigned char tleta[48]; // the 16 default colours
extern unsigned long ICOLOR[256];     // X pixel allocated for each palette entry
extern unsigned long I2COLOR[256];    // value frame-buffer writers store, narrowed to their pixel width
extern unsigned char COLOR[16];       // colour value that shows each default colour
extern XColor Micolor;                // the one colour request record
extern XGCValues Migcv;               // foreground and background handed to XChangeGC
extern int INK;                       // foreground colour, 0 to 255
extern int PAPER;                     // background colour, 0 to 255

// igetcolors, paletapal: map all 256 entries of pal into ICOLOR and I2COLOR.
void igetcolors();
void paletapal();
// paleta: the 16 default colours into entries 0..15 of pal, then map all.
void paleta();
// getcolors: allocate the 16 default colours and fill COLOR.
void getcolors();
// getcolorblock: lowest palette index equal to default colour n, or 255.
int getcolorblock(int n);
// setcolor: gives Migc the colours of INK and PAPER, unless they did not change.
void setcolor();
// fade: does nothing.
void fade();

// ---- image blocks and PCX loading -------------------------------------

extern unsigned char *grafi[16];   // image block of each slot: 4-byte size header, then pixels
extern unsigned char *grafip[16];  // palette of each slot (771 bytes), or null
extern int SETIM;                  // putz colour key: 256 or more skips index SETIM & 255
extern int CX, CY;                 // where loadpcx draws

// loadblock: decodes a PCX file into a slot (0..15) and its palette, which
// it also leaves in pal, unmapped. A file that is missing, unreadable, not
// regular or shorter than a header changes nothing; a picture too large for
// memory empties the slot and shows error 8.
void loadblock(int slot, const char *path);
// putz: copies a w x h rectangle at (sx, sy) of a block, cut to the block, to
// (dx, dy) of the frame buffer, leaving out the pixels of SETIM's key colour.
void putz(int slot, int dx, int dy, int sx, int sy, int w, int h);
// putblock: copies a whole block to (x, y), every pixel.
void putblock(int slot, int x, int y);
// loadpcx: maps the file's palette and draws it into the frame at (CX, CY);
// a missing file changes nothing.
void loadpcx(const char *path);
// paletablock: puts a slot's palette into pal and maps it.
void paletablock(int slot);
// getz, getblock: not implemented; they say so on standard output.
void getz();
void getblock();

// ---- drawing primitives -----------------------------------------------

// plot: sets one pixel to INK; outside the frame nothing.
void plot(int x, int y);
// point: does nothing.
void point();
// line: both ends included; the same pixels whichever end comes first.
void line(int x1, int y1, int x2, int y2);
// box: outline of a rectangle.
void box(int x1, int y1, int x2, int y2);
// bar: filled rectangle (buffered: corners limited to the frame).
void bar(int x1, int y1, int x2, int y2);

// ---- bitmap font, text and messages -----------------------------------

extern unsigned char tabla[2040];          // 255 glyphs of 8 rows, bit 7 leftmost
extern const unsigned char font8x8[2040];  // the built-in glyphs, used without a font file
extern int FONTX;                          // horizontal scale of bitmap text
extern int FONTY;                          // vertical scale of bitmap text

// loadfont: fills tabla from a font file (with or without the 10-byte header,
// which goes to VARI). A file that is missing, unreadable or not regular
// puts the built-in glyphs (font8x8) there instead; an empty one changes nothing.
void loadfont(const char *path);
// impri: one character with its cell's top left at (x, y).
void impri(int x, int y, int ch);
// printc: a string (buffered: at most 80 characters on one line).
void printc(int x, int y, const char *str);
// printn: a signed decimal number, built in VARI.
void printn(int x, int y, int n);
// The error codes that have a message of their own; any other code draws a
// generic one.
constexpr int kFileNotFound = 2, kOutOfMemory = 8, kInvalidData = 13;
// error: the message of an error code at (0, 0).
void error(int code);

// ---- keyboard, line input and mouse -----------------------------------

extern XEvent *Mievent;     // the event being handled
extern signed char INKEY;   // character of the last key pressed, 0 for none
extern int INKEY2;          // keycode of the last key pressed, 0 for none
extern signed char NINKEY;  // character of the last key released
extern int NINKEY2;         // keycode of the last key released
extern int XMOUSE, YMOUSE;  // pointer position in frame pixels, the window's scale and border taken off
extern int KMOUSE;          // button: 0 none, 1 left, 2 middle or right, any other (4, 5: the wheel) its X number
extern int CMOUSE;          // 1 when mouse saw a change
extern int WMCLOSE;         // 1 once the window manager asked to close the window; stays 1
extern XIM Miim;            // the X input method of line input, or null (opened by inputc)
extern XIC Miic;            // its input context for the window, focused only while inputc runs

// do_KeyPress, do_KeyRelease: store the key of the event at Mievent (its
// first character and its keycode) and clear the other pair.
void do_KeyPress();
void do_KeyRelease();
// inkey: the last pressed character, sign-extended, and clears it; never waits.
int inkey();
// inkey2: the last pressed keycode, and clears it.
int inkey2();
// xinkey: waits for the next X event, handles a key event, returns inkey().
int xinkey();
// inputc: prompt at (x, y), then a typed line with echo into VARI (at most 38).
void inputc(int x, int y, const char *prompt);
// inputn: inputc, then the line as a number.
int inputn(int x, int y, const char *prompt);
// The type codes mouse acts on: the pointer position (3 and 9), a button
// pressed, a button released; any other code only notes a change.
constexpr int kMousePosition = 3, kMousePositionToo = 9, kMousePress = 4, kMouseRelease = 5;
// mouse: updates the mouse state from the event at Mievent.
void mouse(int type);
// mouses: not implemented; says so on standard output.
void mouses();

// The event verbs: every X event the program takes goes through one of
// them, so that in every screen an Expose repaints the window from the frame
// buffer (with the text drawn straight on the window over it) and a close
// request from the window manager sets WMCLOSE. Events meant for the input
// method go to it first.
// takeevent: at most one pending event, Mievent pointing at it; keys go to
// do_KeyPress and do_KeyRelease. Never waits. The play loop's step.
void takeevent();
// waitevent: waits for the next event and handles it as takeevent does;
// false when the input method took it.
bool waitevent();
// pace: sends what was drawn, then sleeps up to us microseconds (a second
// and more too; none for 0 or less), cut short by an event already queued or
// arriving meanwhile.
void pace(long us);
// dropevents: discards every queued event unread; an Expose among them
// still repaints and a close request still sets WMCLOSE.
void dropevents();
// takeexposures: takes only Expose events and close requests out of the
// queue and answers them; keys and every other event stay queued. The busy
// waits call it while they run.
void takeexposures();

// ---- clock and waits ----------------------------------------------------

// Ctime: hundredths of a second, (seconds of the day AND 4095) * 100 + us / 10000.
int Ctime();
// waitx, espera: busy wait of n ticks of 4 hundredths; n outside 0..125 returns at once.
// While the window is open they answer Expose and close requests once a
// hundredth (takeexposures); keys stay queued.
void waitx(int n);
void espera(int n);
// waits: busy wait of n seconds, 0..5.
void waits(int n);
// waitm: sleeps us microseconds.
void waitm(int us);
// monotonic: seconds on a clock that only goes forward, whatever happens to
// the system clock; the difference of two readings is the time between them.
// For every elapsed time measured outside the game's rules, which keep the
// time of day (Ctime and its waits, the play loop's pacing).
double monotonic();

// ---- sound placeholders -------------------------------------------------

// Sbeep: does nothing (the game's sound is korasnd's).
void Sbeep(short n);
// sonido: does nothing.
void sonido();
