// Key state from X key events, line input with echo, and the mouse state.
#include <cstdio>
#include <cstdlib>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "koraxx.h"

constexpr int kLookupBytes = 256;   // text buffer handed to XLookupString
constexpr int kMaxLine = 38;        // characters inputc stores
constexpr int kMaxPrompt = 79;      // prompt characters counted for the echo position

constexpr int kReturn = 13;
constexpr int kEscape = 27;
constexpr int kBackSpace = 8;
constexpr int kLineFeed = 10;
constexpr int kBlank = 32;

constexpr unsigned kRightButton = 3;
constexpr int kMiddleOrRight = 2;

XEvent *Mievent;
signed char INKEY;
int INKEY2;
signed char NINKEY;
int NINKEY2;
int XMOUSE, YMOUSE;
int KMOUSE;
int CMOUSE;

static int MX, MY, MK;   // mouse state seen by the previous call of mouse
static XEvent xinkeyEvent;   // where Mievent points after xinkey

// The first byte of the key's text under the current mapping; 0 for a key
// that gives no text (modifiers, arrows, function keys).
static signed char keyChar()
{
    char text[kLookupBytes];
    KeySym unused;
    int n = XLookupString(&Mievent->xkey, text, kLookupBytes, &unused, nullptr);
    return n > 0 ? (signed char)text[0] : 0;
}

void do_KeyPress()
{
    INKEY = keyChar();
    INKEY2 = (int)Mievent->xkey.keycode;
    NINKEY = 0;
    NINKEY2 = 0;
}

void do_KeyRelease()
{
    NINKEY = keyChar();
    NINKEY2 = (int)Mievent->xkey.keycode;
    INKEY = 0;
    INKEY2 = 0;
}

int inkey()
{
    int k = INKEY;
    INKEY = 0;
    return k;
}

int inkey2()
{
    int k = INKEY2;
    INKEY2 = 0;
    return k;
}

int xinkey()
{
    XNextEvent(Midisplay, &xinkeyEvent);
    Mievent = &xinkeyEvent;
    if (xinkeyEvent.type == KeyPress)
        do_KeyPress();
    else if (xinkeyEvent.type == KeyRelease)
        do_KeyRelease();
    return inkey();
}

void inputc(int x, int y, const char *prompt)
{
    printc(x, y, prompt);
    int count = 0;
    while (count < kMaxPrompt && prompt[count])
        count++;
    int echo = x + count * FONTXX;
    int stored = 0;
    for (;;) {
        int k = xinkey();
        if (k == kReturn || k == kEscape)
            break;
        if (k == 0)
            continue;
        if (k == kBackSpace) {
            if (stored > 0) {
                echo -= FONTXX;
                stored--;
                impri(echo, y, kBlank);
            }
            continue;
        }
        impri(echo, y, k & 0xFF);
        // A full line keeps drawing each further key over the place just
        // after its last character, so the player still sees the key.
        if (stored < kMaxLine) {
            VARI[stored++] = (char)(k & 0xFF);
            echo += FONTXX;
        }
        if (k == kLineFeed)
            break;
    }
    VARI[stored] = 0;
}

int inputn(int x, int y, const char *prompt)
{
    inputc(x, y, prompt);
    return (int)atol(VARI);
}

void mouse(int type)
{
    switch (type) {
    case kMousePosition:
    case kMousePositionToo:
        // Key, button and motion events keep x and y at the same place.
        XMOUSE = Mievent->xbutton.x;
        YMOUSE = Mievent->xbutton.y;
        CMOUSE = 0;
        break;
    case kMousePress:
        KMOUSE = Mievent->xbutton.button == kRightButton ? kMiddleOrRight
                                                         : (int)Mievent->xbutton.button;
        CMOUSE = 0;
        break;
    case kMouseRelease:
        CMOUSE = 0;
        KMOUSE = 0;
        break;
    default:
        break;
    }
    if (XMOUSE != MX || YMOUSE != MY || KMOUSE != MK)
        CMOUSE = 1;
    MX = XMOUSE;
    MY = YMOUSE;
    MK = KMOUSE;
}

void mouses()
{
    fputs("rutina mouses no implementada", stdout);
}
