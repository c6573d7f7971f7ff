// XTEST key events.
#include "keys.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "koraxx.h"
#include "screen.h"
#include "xerrors.h"

// How long a window may take to be shown on a busy machine before it can
// have the focus.
constexpr double kViewableSeconds = 20;

// Uses the key that already carries the symbol, or else binds the symbol to a keycode without any.
// The new binding stays on the server after the call. Returns 0 when no keycode is free.
KeyCode keycodeFor(KeySym sym)
{
    Display *d = testDisplay();
    KeyCode code = XKeysymToKeycode(d, sym);
    if (code)
        return code;
    int lo, hi, per;
    XDisplayKeycodes(d, &lo, &hi);
    KeySym *map = XGetKeyboardMapping(d, lo, hi - lo + 1, &per);
    // The table holds per symbols for each keycode, beginning at lo, so a keycode's row starts at
    // (k - lo) * per. It is free only if the whole row is empty.
    for (int k = hi; k >= lo; k--) {
        bool unused = true;
        for (int j = 0; j < per; j++)
            if (map[(k - lo) * per + j] != NoSymbol)
                unused = false;
        if (unused) {
            // The same symbol with and without Shift, so the state of that key does not change
            // what is typed.
            KeySym syms[2] = {sym, sym};
            XChangeKeyboardMapping(d, k, 2, syms, 1);
            // The server must have the new binding before a key event uses the code.
            XSync(d, False);
            XFree(map);
            if (Midisplay) {
                // Let the library's connection see the new mapping.
                XSync(Midisplay, False);
            }
            return (KeyCode)k;
        }
    }
    XFree(map);
    return 0;
}

// Waits until the window can take the focus, then moves the pointer to (x, y) inside it and sets
// the focus. On a timeout the test is marked failed and neither is touched.
bool focusWindow(Window w, int x, int y)
{
    Display *d = testDisplay();
    // Requests the library still holds back, such as the one that maps the window, must reach the
    // server first, or the wait below could run out.
    if (Midisplay)
        XSync(Midisplay, False);
    // The server refuses the focus for a window not shown (BadMatch): one
    // just mapped, or one a window manager has not framed and shown yet.
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kViewableSeconds);
    for (;;) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable)
            break;
        if (std::chrono::steady_clock::now() > end) {
            char text[160];
            snprintf(text, sizeof text, "window 0x%lx was not viewable within %g s, so it cannot have the focus",
                     (unsigned long)w, kViewableSeconds);
            failTest(text);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XWarpPointer(d, None, w, 0, 0, 0, 0, x, y);
    // Should the window go away, the focus falls back to the window under the pointer.
    XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
    return true;
}

void sendKey(KeySym sym, bool press)
{
    Display *d = testDisplay();
    XTestFakeKeyEvent(d, keycodeFor(sym), press ? True : False, 0);
    // Waits until the server has handled the event, so keys sent one after another keep their
    // order and a following check does not run ahead of them.
    XSync(d, False);
}

void tapKey(KeySym sym)
{
    sendKey(sym, true);
    sendKey(sym, false);
}

// Keys for the control characters a line of text may hold; Latin-1
// characters are their own keysyms.
struct ControlKey {
    unsigned char ch;
    KeySym sym;
};
// These characters need an entry because their keysyms differ from their codes; keysymOf() passes
// the rest through unchanged.
static const ControlKey kControlKeys[] = {
    {'\r', XK_Return},
    {'\n', XK_Linefeed},
    {'\b', XK_BackSpace},
    {'\x1b', XK_Escape},
    {'\t', XK_Tab},
};

static KeySym keysymOf(unsigned char ch)
{
    for (const ControlKey &k : kControlKeys)
        if (k.ch == ch)
            return k.sym;
    return ch == ' ' ? XK_space : (KeySym)ch;
}

void typeText(const char *text)
{
    // Read as unsigned, so a Latin-1 character such as 0xE9 stays the keysym 0xE9 and does not
    // turn negative. The text must be Latin-1, one byte to a character.
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        KeySym sym = keysymOf(*p);
        // Capitals are typed as a person would, with Shift held round the small letter's key: 'A'
        // is 65, so the key tapped is 97, 'a'.
        bool upper = (*p >= 'A' && *p <= 'Z');
        if (upper)
            sendKey(XK_Shift_L, true);
        tapKey(upper ? (KeySym)(*p + 32) : sym);
        if (upper)
            sendKey(XK_Shift_L, false);
    }
}

void setNumLock(bool on)
{
    Display *d = testDisplay();
    // The key toggles, so the state is read before each tap. The second round checks the first tap
    // and taps once more if it did not bring the wanted state.
    for (int i = 0; i < 2; i++) {
        unsigned state = 0;
        XkbGetIndicatorState(d, XkbUseCoreKbd, &state);
        XkbStateRec s;
        XkbGetState(d, XkbUseCoreKbd, &s);
        // Which modifier bit Num Lock uses depends on the keyboard mapping, so it is looked up.
        unsigned numMask = XkbKeysymToModifiers(d, XK_Num_Lock);
        bool isOn = (s.locked_mods & numMask) != 0;
        if (isOn == on)
            return;
        tapKey(XK_Num_Lock);
    }
}

// Sends what a window manager sends when its close button is clicked. The client gets a message
// and decides itself how to end; its connection is not cut.
void sendCloseRequest(Window w)
{
    Display *d = testDisplay();
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window, whatever
    // events it has selected.
    XSendEvent(d, w, False, NoEventMask, &e);
    XSync(d, False);
}
