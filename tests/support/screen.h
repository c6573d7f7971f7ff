// Reading back what the window shows, from a connection of the test's own.
#pragma once

#include <string>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

// Opens the library's 640x480 screen the first time it is called in a test
// process (the library opens one screen per run), keeping the depth line it
// prints out of the test's output; `printed` receives that line.
void openScreenOnce(std::string *printed = nullptr);

// The first window named `name` in the tree below w, or 0.
Window findWindowNamed(Display *d, Window w, const char *name);

// The test's own connection to $DISPLAY, opened on first use.
Display *testDisplay();
// Closes that connection; the next testDisplay() opens $DISPLAY again. A
// PrivateX calls it as it starts and as it stops.
void closeTestDisplay();

// The pixel the server gives for a colour of 6-bit components (0..63, as in
// the game's palettes), asked on the test's own connection: a read-only cell
// of the same colour, or the TrueColor value.
unsigned long serverPixel(const unsigned char *rgb);

// A rectangle of a window as the X server holds it. Every request the
// library has queued is sent and carried out first.
struct Grab {
    XImage *image = nullptr;
    int x = 0, y = 0;
    Grab(Window w, int x, int y, int width, int height);
    ~Grab();
    Grab(const Grab &) = delete;
    Grab &operator=(const Grab &) = delete;
    // Pixel value at window coordinates (wx, wy).
    unsigned long at(int wx, int wy) const { return XGetPixel(image, wx - x, wy - y); }
};

// Writes the window as a PNG (through a PPM and ImageMagick's convert, or
// the PPM alone when convert is missing). Returns the path written.
std::string saveWindowPng(Window w, const std::string &path);

// Writes a rectangle of the frame buffer (pvx) as a PNG the same way,
// through the current pixel tables.
std::string saveFramePng(const std::string &path);
