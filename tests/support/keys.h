// Sending keys and pointer events through XTEST, from the test's own connection.
#pragma once

#include <X11/Xlib.h>

// A keycode that gives the keysym; an unused keycode is mapped to it when the
// server's keyboard has none.
KeyCode keycodeFor(KeySym sym);
// Gives the window the input focus and puts the pointer in it, once it is
// viewable; fails the running test and returns false when it does not become so.
bool focusWindow(Window w, int x = 10, int y = 10);
void sendKey(KeySym sym, bool press);
// Press and release.
void tapKey(KeySym sym);
// Types the text's characters one by one (Latin-1 letters, digits, blank;
// \r Return, \n Linefeed, \b BackSpace, \x1b Escape, \t Tab).
void typeText(const char *text);
// Turns Num Lock on or off by tapping it until its state matches.
void setNumLock(bool on);
// The close request (WM_DELETE_WINDOW) as a window manager sends it to the window.
void sendCloseRequest(Window w);
