// Inside the library only: the frame shown in a window that is not its size.
#pragma once

#include <X11/Xlib.h>

// True while the window is exactly Wancho x Walto: the frame goes to it
// pixel for pixel, as it always did, and nothing of this file is in the way.
extern bool viewPlain;

// desktopScale: the factor the window is asked at, 1 to 4: DEZIV1_SCALE when
// set, else the integer part of Xft.dpi / 96 from the resource database, else
// 1. A refused DEZIV1_SCALE is said in one line on standard error.
int desktopScale();
// openView: the window was asked at width x height. closeView: before the
// connection closes; the server's resources go with it.
void openView(int width, int height);
void closeView();
// resizeView: the window is now width x height (a ConfigureNotify); when that
// changes where the frame shows, the whole window is painted again.
void resizeView(int width, int height);

// frameIsShared: the frame lies in a shared segment the server reads in
// place (MIT-SHM on a local connection), so another segment would serve too.
bool frameIsShared();
// putFrame: the w x h rectangle at (sx, sy) of the frame to (tx, ty) of a
// drawable of the frame's depth, from the shared segment where there is one.
void putFrame(Drawable to, int tx, int ty, int sx, int sy, int w, int h);
// presentView: what present does while the view is not plain: the rectangle
// to (dx, dy) in frame coordinates, shown scaled and placed.
void presentView(int dx, int dy, int sx, int sy, int w, int h);
// holdView, releaseView: every show between them waits, and the release
// shows the whole frame and paints the black around it: one repaint.
void holdView();
void releaseView();

// directTarget: where direct drawing goes: the window, or while the view is
// not plain the server-side copy of what it shows in frame coordinates.
// directDrawn: the w x h frame rectangle at (x, y) was drawn there: show it.
// directTextDrawn: the same for direct text of `length` characters whose
// cells start at (x, y) in the current core font.
Drawable directTarget();
void directDrawn(int x, int y, int w, int h);
void directTextDrawn(int x, int y, int length);
// directFill: the whole frame area of the window in pixel value `pixel`.
void directFill(unsigned long pixel);

// frameX, frameY: a window position as a frame position, the border and the
// scale taken off; outside the picture it lies outside the frame.
int frameX(int windowX);
int frameY(int windowY);
