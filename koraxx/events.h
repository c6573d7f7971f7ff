// Inside the library only: what the event verbs share with the window, the
// text drawn straight on it and the line input.
#pragma once

#include <X11/Xlib.h>

// True from the moment mode has the window and its frame buffer until the
// screen is closed: only then may a wait answer events.
extern bool windowOpen;

// repaint: the whole frame buffer to the window, then the text drawn straight
// on the window since the last whole copy, in the order it was drawn: the
// window shows again what it showed.
void repaint();
// forgetDirectText: the window no longer shows the text drawn on it (a
// whole-frame copy or a direct clear went over it).
void forgetDirectText();
// replayDirectText: draws that text again, each with its own colours.
void replayDirectText();
// closeInputMethod: lets go of the input context and method before the
// connection closes.
void closeInputMethod();
