// The game flow: start-up, title sequence, game screen, the play loop with
// its gravity step, and game over.
#include <cstring>

#include <sys/time.h>

#include "datafiles.h"
#include "deziv1.h"
#include "koraxx.h"
#include "korasnd.h"
#include "sheet.h"

namespace deziv1 {

int32_t pu, velo1, ti, ti1, t, zz;

namespace {

constexpr char kBanner[] = "Deziv1   7 izquierda  9 derecha  8 girar  Espacio baja  1-6 figuras  ESC";
static_assert(sizeof kBanner <= 81, "the banner fits one line at scale 1");

struct Label {
    const char *text;
    int x, y, ink;
};
constexpr Label kLabels[] = {
    // text          x    y    INK
    {"RECORD",      510,   0, 254},
    {"PUNTOS",      510,  80, 254},
    {"PROXIMO",     510, 152, 249},
    {"1-6 Figuras", 465, 460, 250},
    {"7<-(8)->9",   490, 404, 250},
    {" Espacio ",   490, 420, 250},
    {"ESC Salir",   490, 436, 250},
};
constexpr int kBestY = 16, kNumberInk = 251;
// Where the score is drawn, at each landing and each removed tile.
constexpr int kPointsX = 510, kPointsY = 100, kPointsInk = 251;

struct Speed {
    int32_t upTo;   // highest score of the level
    int32_t delay;  // hundredths per row
};
constexpr Speed kSpeeds[] = {
    {20000, 60}, {30000, 50}, {40000, 40}, {50000, 30}, {60000, 20}, {70000, 15},
};
constexpr int32_t kTopSpeed = 10;
constexpr int32_t kStartDelay = 60;   // hundredths per row when a game starts

constexpr int32_t kLandingPoints = 10, kDropPoints = 2;
// The first piece of every game: middle, bottom, top.
constexpr int kFirstMiddle = 1, kFirstBottom = 2, kFirstTop = 3;

// Waits, in ticks of 4 hundredths.
constexpr int kBannerTicks = 18;     // the title banner after start-up
constexpr int kTitleTicks = 20;      // each of the three title pictures
constexpr int kGameOverTicks = 30;   // the game-over picture

// Where the pictures go: the title sequence, the game screen, game over.
struct Place {
    int x, y;
};
constexpr Place kTitleSmall = {250, 180}, kTitleLarge = {235, 90}, kTitleName = {200, 190};
constexpr Place kPresents = {230, 200};
constexpr Place kGameTitle = {10, 60}, kGameSmall = {60, 290}, kGameLarge = {50, 340};
constexpr Place kGameOverPlace = {233, 180};

// The preview box: three nested bars in INK 246 to 248, each one pixel
// inside the last.
constexpr int kPreviewBars = 3, kPreviewInk = 245;
constexpr int kPreviewLeft = 524, kPreviewTop = 184, kPreviewRight = 568, kPreviewBottom = 294;

constexpr long kIdleIterationUs = 1500;
// A deadline further ahead than this (hundredths) cannot be a fall delay.
constexpr int32_t kFarAhead = 1000;

constexpr int kSoundRate = 8000;   // Hz
constexpr int kScreenMode = 10;    // the 640 x 480 window

constexpr int kEscape = 27, kSpace = 32, kCycle = '8', kLeft = '7', kRight = '9';
// The digit keys 1 up to the number of sheets choose the tile set. The keys
// are matched by character, 7 moves left, and the banner and the game
// screen's label both say 1-6: six sets fill the digits, and another one
// needs a key of its own.
constexpr int kFirstSetKey = '1';
static_assert(kFirstSetKey + kSheetCount == kLeft, "the set keys are 1 to 6, as kBanner and kLabels say");

// Copies a region of the tile-set sheet in image block 1 to (dx, dy).
void put(const SheetArea &r, Place at)
{
    putz(kSheet, at.x, at.y, r.x, r.y, r.w, r.h);
}

// The pacing reads the time of day, not monotonic: a set-back of the
// system clock shows here as a negative time, which playLoop takes as none.
long microsSince(const timeval &start)
{
    timeval now;
    gettimeofday(&now, nullptr);
    return (now.tv_sec - start.tv_sec) * 1000000L + (now.tv_usec - start.tv_usec);
}

} // namespace

int32_t fallDelay(int32_t score)
{
    for (const Speed &s : kSpeeds)
        if (score <= s.upTo)
            return s.delay;
    return kTopSpeed;
}

void addPoints(int32_t points)
{
    pu += points;
    INK = kPointsInk;
    printn(kPointsX, kPointsY, pu);
}

void avance()
{
    ti = Ctime();
    // A deadline more than 10 s ahead comes from the wrap of the clock or a
    // change of the system clock: start the pending delay again from now.
    if ((uint32_t)(ti + kFarAhead) < (uint32_t)ti1)
        ti1 = Ctime() + velo1;
    if ((uint32_t)ti <= (uint32_t)ti1)
        return;
    if (y1 == y) {
        ppieza(x, y, kEmpty, kEmpty, kEmpty);
        if (gpieza(x, y + 1)) {
            ppieza(x, y, pi, pi1, pi2);
            npieza();
            addPoints(kLandingPoints);
            blinea();
            velo1 = fallDelay(pu);
        }
        ppieza(x, y, pi, pi1, pi2);
    }
    ti1 = Ctime() + velo1;
    y1 = y;
    y = y + 1;
}

void startUp()
{
    snd_open(kSoundRate);
    strncpy(VARI, "Deziv1", 8);
    WMINSTANCE = "deziv1";
    WMCLASS = "Deziv1";
    WMICON = windowIcon;
    WMICONLEN = windowIconLongs;
    mode(kScreenMode);
    SETBUFFER = 1;
    cargar_puntos();
    loadfont(kFontFile);
    loadblock(kSheet, kSheetFiles[0]);
    pu = 0;
    paletapal();
    INK = kNumberInk;
    printc(0, 0, kBanner);
    redraw();
    espera(kBannerTicks);
}

// A close request that came during a wait is honoured when the wait ends:
// what is left of the title and the game screen is skipped, and the play
// loop ends before its first step.
void titleSequence()
{
    if (WMCLOSE)
        return;
    FONTX = FONTY = 2;
    paletablock(kSheet);
    clear(0);
    put(kSmallPicture, kTitleSmall);
    put(kLargePicture, kTitleLarge);
    redraw();
    waitx(kTitleTicks);
    if (WMCLOSE)
        return;

    clear(0);
    INK = kNumberInk;
    printc(kPresents.x, kPresents.y, "PRESENTA");
    redraw();
    waitx(kTitleTicks);
    if (WMCLOSE)
        return;

    put(kTitleStrip, kTitleName);
    fxsound(kStartCue);
    redraw();
    waitx(kTitleTicks);
}

void gameScreen()
{
    if (WMCLOSE)
        return;
    clear(0);
    paletapal();
    put(kTitleStrip, kGameTitle);
    put(kSmallPicture, kGameSmall);
    put(kLargePicture, kGameLarge);
    PAPER = 0;
    for (const Label &l : kLabels) {
        INK = l.ink;
        printc(l.x, l.y, l.text);
    }
    INK = kNumberInk;
    printn(kPointsX, kBestY, puntos[0]);
    inicializar();
    for (int k = 1; k <= kPreviewBars; k++) {
        INK = kPreviewInk + k;
        bar(kPreviewLeft + k, kPreviewTop + k, kPreviewRight - k, kPreviewBottom - k);
    }
    zpi = kFirstMiddle;
    zpi1 = kFirstBottom;
    zpi2 = kFirstTop;
    npieza();
    velo1 = kStartDelay;
    ti1 = 0;
    pu = 0;
    dropevents();
}

bool playLoop()
{
    for (;;) {
        // The window manager's close request ends the program as Escape does.
        if (t == kEscape || WMCLOSE)
            return true;
        timeval start;
        gettimeofday(&start, nullptr);
        takeevent();
        t = inkey();
        avance();
        zz = 0;
        // 7, 8 and 9 count only when the gravity step left the piece where
        // it was; in an iteration that moved it down, such a key is dropped.
        if (y == yy) {
            if (t == kCycle) {
                zz = 1;
                fxsound(kMoveCue);
                int middle = pi;
                pi = pi1;
                pi1 = pi2;
                pi2 = middle;
            } else if (t == kLeft) {
                x--;
                fxsound(kMoveCue);
            } else if (t == kRight) {
                x++;
                fxsound(kMoveCue);
            }
        }
        if (t >= kFirstSetKey && t < kFirstSetKey + kSheetCount) {
            loadblock(kSheet, kSheetFiles[t - kFirstSetKey]);
            paletablock(kSheet);
            repintar();
        }
        if (t == kSpace) {
            fxsound(kSpeedUpCue);
            pu += kDropPoints;
            velo1 = 0;
        }
        if (y == 0 && y1 != kJustSpawned)
            return false;
        if (x != xx || y != yy || zz == 1) {
            ppieza(xx, yy, kEmpty, kEmpty, kEmpty);
            if (gpieza(x, y)) {
                x = xx;
                y = yy;
            }
            ppieza(x, y, pi, pi1, pi2);
        }
        xx = x;
        yy = y;
        long gone = microsSince(start);
        if (gone < 0)   // the system clock was set back
            gone = 0;
        // An iteration that read a key does not sleep.
        pace(gone <= kIdleIterationUs - 1 && t == 0 ? kIdleIterationUs - gone : 0);
    }
}

void gameOver()
{
    fxsound(kGameOverCue);
    put(kGameOverStrip, kGameOverPlace);
    redraw();
    espera(kGameOverTicks);
    puntuar(pu);
}

void quit()
{
    snd_close();
    mode(2);
}

} // namespace deziv1
