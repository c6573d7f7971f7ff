// Key state, line input and mouse state, driven by real key and button
// events sent through XTEST to the test's private X server.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "capture.h"
#include "input_screen.h"
#include "keys.h"
#include "koraxx.h"
#include "screen.h"

constexpr int kPromptX = 90, kPromptY = 75;
constexpr int kBackground = 6;     // the window behind the line, unlike PAPER
constexpr int kInk = 1, kPaper = 4;

static void openOnce()
{
    static bool open = false;
    if (!open) {
        openScreenOnce();
        paleta();
        focusWindow(Miventana);
        open = true;
    }
    // Nothing left from an earlier test: every key released, no event queued.
    XSync(Midisplay, True);
    INKEY = NINKEY = 0;
    INKEY2 = NINKEY2 = 0;
}

// Takes every queued event through the play loop's event verb.
static void pumpKeys()
{
    XSync(Midisplay, False);
    while (XPending(Midisplay))
        takeevent();
    Mievent = nullptr;
}

// The next queued event of the type; the ones before it are dropped.
static bool nextEvent(int type, XEvent *out)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        XSync(Midisplay, False);
        while (XPending(Midisplay)) {
            XNextEvent(Midisplay, out);
            if (out->type == type)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// ---- single keys ---------------------------------------------------------

struct KeyCase {
    const char *what;
    KeySym sym;
    bool numLock;
    KeySym modifier;   // held around the key, or NoSymbol
    int character;     // what inkey gives
};
static const KeyCase kKeys[] = {
    // what                    key           NumLock modifier     inkey
    {"letter a",               XK_a,         false,  NoSymbol,    'a'},
    {"shifted A",              XK_a,         false,  XK_Shift_L,  'A'},
    {"digit 9",                XK_9,         false,  NoSymbol,    '9'},
    {"Latin-1 241",            XK_ntilde,    false,  NoSymbol,    -15},
    {"keypad 7, Num Lock on",  XK_KP_7,      true,   NoSymbol,    '7'},
    {"keypad 7, Num Lock off", XK_KP_7,      false,  NoSymbol,    0},
    {"Return",                 XK_Return,    false,  NoSymbol,    13},
    {"Escape",                 XK_Escape,    false,  NoSymbol,    27},
    {"BackSpace",              XK_BackSpace, false,  NoSymbol,    8},
    {"Linefeed",               XK_Linefeed,  false,  NoSymbol,    10},
    {"Control-J",              XK_j,         false,  XK_Control_L, 10},
    {"arrow",                  XK_Left,      false,  NoSymbol,    0},
    {"F1",                     XK_F1,        false,  NoSymbol,    0},
};

TEST(Keys, APressIsReadOnceWithItsKeycodeAndAReleaseHoldsItInNinkey)
{
    openOnce();
    for (const KeyCase &k : kKeys) {
        SCOPED_TRACE(k.what);
        setNumLock(k.numLock);
        if (k.modifier != NoSymbol)
            sendKey(k.modifier, true);
        pumpKeys();
        int code = keycodeFor(k.sym);
        sendKey(k.sym, true);
        pumpKeys();
        EXPECT_EQ(INKEY2, code);
        EXPECT_EQ(NINKEY, 0);
        EXPECT_EQ(NINKEY2, 0);
        EXPECT_EQ(inkey(), k.character);
        EXPECT_EQ(inkey(), 0) << "inkey consumes the key";
        EXPECT_EQ(inkey2(), code);
        EXPECT_EQ(inkey2(), 0);

        sendKey(k.sym, false);
        pumpKeys();
        EXPECT_EQ((int)NINKEY, k.character);
        EXPECT_EQ(NINKEY2, code);
        if (k.modifier != NoSymbol)
            sendKey(k.modifier, false);
        pumpKeys();
    }
    setNumLock(false);
}

TEST(Keys, APressReleasedBeforeInkeyIsLost)
{
    openOnce();
    int code = keycodeFor(XK_q);
    tapKey(XK_q);
    pumpKeys();
    EXPECT_EQ(inkey(), 0);
    EXPECT_EQ(inkey2(), 0);
    EXPECT_EQ(NINKEY, 'q');
    EXPECT_EQ(NINKEY2, code);
}

TEST(Keys, ShiftAloneGivesNoCharacterButItsKeycode)
{
    openOnce();
    sendKey(XK_Shift_L, true);
    pumpKeys();
    EXPECT_EQ(INKEY, 0);
    EXPECT_EQ(INKEY2, keycodeFor(XK_Shift_L));
    sendKey(XK_Shift_L, false);
    pumpKeys();
    EXPECT_EQ(INKEY2, 0);
    EXPECT_EQ(NINKEY, 0);
    EXPECT_EQ(NINKEY2, keycodeFor(XK_Shift_L));
}

TEST(Keys, AKeyPressClearsTheReleasedKey)
{
    openOnce();
    tapKey(XK_w);
    pumpKeys();
    ASSERT_EQ(NINKEY, 'w');
    sendKey(XK_e, true);
    pumpKeys();
    EXPECT_EQ(NINKEY, 0);
    EXPECT_EQ(NINKEY2, 0);
    EXPECT_EQ(INKEY, 'e');
    sendKey(XK_e, false);
    pumpKeys();
}

TEST(Keys, XinkeyTakesOneEventOfAnyKind)
{
    openOnce();
    sendKey(XK_b, true);
    EXPECT_EQ(xinkey(), 'b');
    EXPECT_EQ(INKEY, 0) << "xinkey reads the key with inkey";
    sendKey(XK_b, false);
    EXPECT_EQ(xinkey(), 0) << "a release";
    EXPECT_EQ(NINKEY, 'b');

    // An event that is not a key changes nothing.
    XEvent msg = {};
    msg.xclient.type = ClientMessage;
    msg.xclient.window = Miventana;
    msg.xclient.format = 8;
    XSendEvent(testDisplay(), Miventana, False, NoEventMask, &msg);
    XSync(testDisplay(), False);
    EXPECT_EQ(xinkey(), 0);
    EXPECT_EQ(Mievent->type, ClientMessage);
    EXPECT_EQ(NINKEY, 'b');
}

// ---- line input ------------------------------------------------------------

struct LineCase {
    const char *what;
    std::string keys;   // typed before inputc is called (\r Return, \b BackSpace...)
    std::string line;   // VARI afterwards
    std::string shown;  // the echo cells left on the window, from the first on
};

static std::string letters(int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += (char)('a' + i % 26);
    return s;
}

static const LineCase kLines[] = {
    {"Return at once", "\r", "", ""},
    {"Escape at once", "\x1b", "", ""},
    {"BackSpace with nothing stored", "\b\r", "", ""},
    {"a word", "Dora\r", "Dora", "Dora"},
    {"ended by Escape", "ab\x1b", "ab", "ab"},
    {"BackSpace blanks the last", "abc\b\r", "ab", "ab "},
    {"BackSpace then more", "\bab\bc\r", "ac", "ac"},
    {"BackSpace to the start", "ab\b\b\b\r", "", "  "},
    {"line feed is stored and ends", "ab\ncd\r", "ab\n", "ab\n"},
    {"Latin-1 241", "a\xf1\r", "a\xf1", "a\xf1"},
    {"blank and digits", "x 12\r", "x 12", "x 12"},
    // 40 letters: the 39th and 40th are drawn at the same place.
    {"40 letters", letters(38) + "XY\r", letters(38), letters(38) + "Y"},
    {"38 then line feed", letters(38) + "\nz\r", letters(38), letters(38) + "\n"},
};

// The window as inputc should leave it: the background, the prompt, and
// the echo cells FONTXX apart after the prompt.
static XImage *expectedLine(const std::string &shown)
{
    Expected e;
    e.fill(kBackground);
    e.coreText(kPromptX, kPromptY, ">", kInk, kPaper);
    for (size_t i = 0; i < shown.size(); i++)
        e.coreText(kPromptX + FONTXX * (1 + (int)i), kPromptY, shown.substr(i, 1), kInk, kPaper);
    return e.image();
}

TEST(LineInput, StoresUpTo38CharactersAndEchoesThemOnTheWindowAtOnce)
{
    openOnce();
    for (const LineCase &c : kLines) {
        SCOPED_TRACE(c.what);
        XSync(Midisplay, True);   // keys after an ending line feed
        SETBUFFER = 1;
        clear(kBackground);
        redraw();
        memset(VARI, '#', sizeof VARI);
        SETBUFFER = 0;
        INK = kInk;
        PAPER = kPaper;
        typeText(c.keys.c_str());
        inputc(kPromptX, kPromptY, ">");
        SETBUFFER = 1;

        EXPECT_EQ(std::string(VARI), c.line);
        EXPECT_EQ(VARI[c.line.size()], 0);

        // The echo must be on the window without any copy of the frame.
        Grab g(Miventana, 0, 0, 640, 480);
        XImage *want = expectedLine(c.shown);
        std::string why;
        EXPECT_EQ(differences(g.image, want, &why), 0) << why;
        XDestroyImage(want);
    }
}

// Keys through Xlib's own input method with the compose rules of a UTF-8
// locale: the line holds Latin-1 bytes, a character beyond Latin-1 is
// refused on the console, and the play loop's keys keep their Latin-1 byte.
struct ComposeCase {
    const char *what;
    std::vector<KeySym> keys;   // tapped in order, then Return
    std::string line;           // VARI afterwards
    const char *console;        // in what inputc writes on standard error
};
static const ComposeCase kComposed[] = {
    {"dead circumflex then e",   {XK_dead_circumflex, XK_e},        "\xEA",   ""},
    {"dead diaeresis then u",    {XK_dead_diaeresis, XK_u},         "\xFC",   ""},
    {"dead acute then a blank",  {XK_dead_acute, XK_space},         "'",      ""},
    {"sharp s",                  {XK_ssharp},                       "\xDF",   ""},
    {"euro sign between a and b", {XK_a, XK_EuroSign, XK_b},        "ab",     "U+20AC"},
    {"c with caron",             {XK_dead_caron, XK_c},             "",       "U+010D"},
};

TEST(LineInput, ComposesThroughTheInputMethodAndStoresLatin1Bytes)
{
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("XMODIFIERS", "@im=none", 1);
    openOnce();
    for (const ComposeCase &c : kComposed)
        for (KeySym k : c.keys)
            ASSERT_NE(keycodeFor(k), 0);
    ASSERT_NE(keycodeFor(XK_ntilde), 0);
    for (const ComposeCase &c : kComposed) {
        SCOPED_TRACE(c.what);
        XSync(Midisplay, True);
        SETBUFFER = 1;
        clear(kBackground);
        redraw();
        SETBUFFER = 0;
        INK = kInk;
        PAPER = kPaper;
        for (KeySym k : c.keys)
            tapKey(k);
        tapKey(XK_Return);
        CaptureFd err(2);
        inputc(kPromptX, kPromptY, ">");
        std::string said = err.finish();
        SETBUFFER = 1;
        EXPECT_EQ(std::string(VARI), c.line);
        if (*c.console)
            EXPECT_NE(said.find(c.console), std::string::npos) << said;
        else
            EXPECT_EQ(said, "");
    }
    ASSERT_NE(Miic, nullptr) << "no input context";
    // The play loop's keys: the first byte of XLookupString's text, Latin-1
    // as ever, whatever the locale the input method was opened in.
    XSync(Midisplay, True);
    auto nextKey = [] {
        do
            takeevent();
        while (Mievent->type != KeyPress && Mievent->type != KeyRelease);
    };
    tapKey(XK_ntilde);
    tapKey(XK_EuroSign);
    XSync(Midisplay, False);
    nextKey();
    EXPECT_EQ(inkey(), -15);
    nextKey();
    EXPECT_EQ(NINKEY, -15) << "the release";
    nextKey();
    EXPECT_EQ(inkey(), 0) << "the euro sign has no Latin-1 text";
}

TEST(LineInput, ThePromptCountsAtMost79CharactersForTheEcho)
{
    openOnce();
    SETBUFFER = 1;
    clear(kBackground);
    redraw();
    SETBUFFER = 0;
    INK = kInk;
    PAPER = kPaper;
    std::string prompt(90, ':');
    typeText("z\r");
    inputc(0, 200, prompt.c_str());
    SETBUFFER = 1;
    EXPECT_STREQ(VARI, "z");
    Expected e;
    e.fill(kBackground);
    e.coreText(0, 200, prompt, kInk, kPaper);
    e.coreText(79 * FONTXX, 200, "z", kInk, kPaper);
    XImage *want = e.image();
    Grab g(Miventana, 0, 0, 640, 480);
    std::string why;
    EXPECT_EQ(differences(g.image, want, &why), 0) << why;
    XDestroyImage(want);
}

TEST(LineInput, InputnConvertsTheTypedLine)
{
    openOnce();
    struct {
        const char *keys;
        int value;
    } cases[] = {
        {"42\r", 42}, {"-7\r", -7}, {"12ab\r", 12}, {"\r", 0}, {"  5\r", 5}, {"ab12\r", 0},
    };
    SETBUFFER = 0;
    INK = kInk;
    PAPER = kPaper;
    for (const auto &c : cases) {
        typeText(c.keys);
        EXPECT_EQ(inputn(kPromptX, kPromptY, ">"), c.value) << c.keys;
    }
    SETBUFFER = 1;
}

// ---- mouse -------------------------------------------------------------------

static void button(unsigned b, bool press)
{
    XTestFakeButtonEvent(testDisplay(), b, press ? True : False, 0);
    XSync(testDisplay(), False);
}

TEST(Mouse, ButtonsMapToOneAndTwoAndTheChangedFlagFollows)
{
    openOnce();
    XEvent e;
    struct {
        unsigned button;
        int kmouse;
    } cases[] = {{3, 2}, {2, 2}, {1, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button);
        button(c.button, true);
        ASSERT_TRUE(nextEvent(ButtonPress, &e));
        Mievent = &e;
        mouse(4);
        EXPECT_EQ(KMOUSE, c.kmouse);
        EXPECT_EQ(CMOUSE, 1) << "the button changed";
        mouse(4);
        EXPECT_EQ(CMOUSE, 0) << "the same button again";

        button(c.button, false);
        ASSERT_TRUE(nextEvent(ButtonRelease, &e));
        Mievent = &e;
        mouse(5);
        EXPECT_EQ(KMOUSE, 0);
        EXPECT_EQ(CMOUSE, 1) << "the button went up";
        // Any other type only compares: nothing changed, the flag stays.
        mouse(6);
        EXPECT_EQ(CMOUSE, 1);
        mouse(5);
        EXPECT_EQ(CMOUSE, 0);
    }
}

TEST(Mouse, APositionIsTakenFromTheEventAndAnUnchangedOneClearsTheFlag)
{
    openOnce();
    XEvent e;
    for (auto [x, y] : {std::pair{37, 52}, std::pair{300, 211}}) {
        XWarpPointer(testDisplay(), None, Miventana, 0, 0, 0, 0, x, y);
        tapKey(XK_m);
        ASSERT_TRUE(nextEvent(KeyRelease, &e));
        Mievent = &e;
        mouse(3);
        EXPECT_EQ(XMOUSE, x);
        EXPECT_EQ(YMOUSE, y);
        EXPECT_EQ(CMOUSE, 1);
        mouse(3);
        EXPECT_EQ(CMOUSE, 0) << "same position twice";
    }
    // A motion event passed with another type moves nothing.
    XWarpPointer(testDisplay(), None, Miventana, 0, 0, 0, 0, 5, 6);
    XSync(testDisplay(), False);
    ASSERT_TRUE(nextEvent(MotionNotify, &e));
    Mievent = &e;
    mouse(6);
    EXPECT_EQ(XMOUSE, 300);
    EXPECT_EQ(CMOUSE, 0);
    focusWindow(Miventana);
}

TEST(Mouse, MousesSaysItIsNotImplemented)
{
    CaptureFd out(1);
    mouses();
    EXPECT_EQ(out.finish(), "rutina mouses no implementada");
}
