// Key state from X key events, line input with echo through the X input
// method, and the mouse state.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "events.h"
#include "koraxx.h"
#include "scale.h"

constexpr int kLookupBytes = 256;   // text buffer handed to XLookupString
constexpr int kMaxLine = 38;        // characters inputc stores
constexpr int kMaxPrompt = 79;      // prompt characters counted for the echo position

constexpr int kReturn = 13;
constexpr int kEscape = 27;
constexpr int kBackSpace = 8;
constexpr int kLineFeed = 10;
constexpr int kBlank = 32;

constexpr int kTextBytes = 64;      // text Xutf8LookupString gives at once
constexpr unsigned kLatin1End = 0x100;   // code points a stored byte can hold
constexpr int kRefusalTicks = 5;    // how long a refused character's cell flashes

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
XIM Miim;
XIC Miic;

static bool methodTried;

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
    waitevent();
    return inkey();
}

// The input method of the user's locale, or failing that Xlib's own, which
// composes dead keys by the locale's rules. The locale's character type is
// taken only while the method opens: XLookupString fixes its character set
// from the locale of its first call, and the play loop's keys stay Latin-1
// bytes; nothing the program prints depends on it either.
static void openInputMethod()
{
    if (methodTried)
        return;
    methodTried = true;
    std::string before = setlocale(LC_CTYPE, nullptr);
    if (setlocale(LC_CTYPE, "") && XSupportsLocale()) {
        if (XSetLocaleModifiers(""))
            Miim = XOpenIM(Midisplay, nullptr, nullptr, nullptr);
        if (!Miim && XSetLocaleModifiers("@im=none"))
            Miim = XOpenIM(Midisplay, nullptr, nullptr, nullptr);
    }
    if (Miim) {
        Miic = XCreateIC(Miim, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, Miventana,
                         XNFocusWindow, Miventana, nullptr);
        if (Miic) {
            XUnsetICFocus(Miic);
        } else {
            XCloseIM(Miim);
            Miim = nullptr;
        }
    }
    setlocale(LC_CTYPE, before.c_str());
}

void closeInputMethod()
{
    if (Miic)
        XDestroyIC(Miic);
    if (Miim)
        XCloseIM(Miim);
    Miic = nullptr;
    Miim = nullptr;
    methodTried = false;
}

// The next code point of UTF-8 text from *at, which moves past it; text
// from Xlib is well formed.
static unsigned nextCodePoint(const unsigned char *&at, const unsigned char *end)
{
    unsigned c = *at++;
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (more)
        c &= 0x3F >> more;
    for (; more > 0 && at < end; more--)
        c = c << 6 | (*at++ & 0x3F);
    return c;
}

// A character the name cannot hold: the console says which, and its cell
// flashes at the echo place, where nothing is stored or left drawn.
static void refuse(unsigned codePoint, int x, int y)
{
    fprintf(stderr, "caracter U+%04X no admitido: el nombre solo lleva caracteres Latin-1\n", codePoint);
    int ink = INK, paper = PAPER;
    INK = paper;
    PAPER = ink;
    setcolor();
    char blank = kBlank;
    XDrawImageString(Midisplay, directTarget(), Migc, x, y + FONTYY, &blank, 1);
    directTextDrawn(x, y, 1);
    INK = ink;
    PAPER = paper;
    XFlush(Midisplay);
    waitx(kRefusalTicks);
    repaint();
}

// The characters of the next event, at most kTextBytes, as codes: Latin-1
// bytes, or code points of 256 and more that the caller refuses. Through
// the input method a dead key and the letter after it give one character;
// without one, the first byte of the key's text as XLookupString gives it.
static int nextCodes(unsigned *codes)
{
    if (!waitevent() || Mievent->type != KeyPress)
        return 0;
    int first = inkey();
    if (!Miic) {
        codes[0] = (unsigned)(first & 0xFF);
        return first != 0;
    }
    char text[kTextBytes];
    KeySym sym;
    Status status;
    int n = Xutf8LookupString(Miic, &Mievent->xkey, text, sizeof text, &sym, &status);
    if (status != XLookupChars && status != XLookupBoth)
        return 0;
    int count = 0;
    const unsigned char *at = (const unsigned char *)text, *end = at + n;
    while (at < end && count < kTextBytes)
        codes[count++] = nextCodePoint(at, end);
    return count;
}

void inputc(int x, int y, const char *prompt)
{
    printc(x, y, prompt);
    int count = 0;
    while (count < kMaxPrompt && prompt[count])
        count++;
    int echo = x + count * FONTXX;
    int stored = 0;
    openInputMethod();
    if (Miic)
        XSetICFocus(Miic);
    bool done = false;
    while (!done) {
        // Closing the window ends the line as Return does, once the keys
        // typed before it have been read.
        if (WMCLOSE && !XPending(Midisplay))
            break;
        unsigned codes[kTextBytes];
        int n = nextCodes(codes);
        for (int i = 0; i < n && !done; i++) {
            unsigned k = codes[i];
            if (k == kReturn || k == kEscape) {
                done = true;
                continue;
            }
            if (k == 0)
                continue;
            if (k >= kLatin1End) {
                refuse(k, echo, y);
                continue;
            }
            if (k == kBackSpace) {
                if (stored > 0) {
                    echo -= FONTXX;
                    stored--;
                    impri(echo, y, kBlank);
                }
                continue;
            }
            impri(echo, y, (int)k);
            // A full line keeps drawing each further key over the place just
            // after its last character, so the player still sees the key.
            if (stored < kMaxLine) {
                VARI[stored++] = (char)k;
                echo += FONTXX;
            }
            done = k == kLineFeed;
        }
    }
    if (Miic)
        XUnsetICFocus(Miic);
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
        // Key, button and motion events keep x and y at the same place;
        // the frame's own position is the caller's, whatever its scale.
        XMOUSE = frameX(Mievent->xbutton.x);
        YMOUSE = frameY(Mievent->xbutton.y);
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
