// The game flow: start-up, title sequence, game screen, the play loop with
// its gravity step, and game over.
#include <cstring>

#include <sys/time.h>
#include <unistd.h>

#include "deziv1.h"
#include "koraxx.h"
#include "korasnd.h"

namespace deziv1 {

int32_t pu, velo1, ti, ti1, t, zz;

namespace {

// Regions of the tile-set sheet in image block 1: x, y, width, height.
struct Region {
    int sx, sy, w, h;
};
constexpr Region kTitleStrip = {0, 0, 212, 32};
constexpr Region kSmallPicture = {226, 0, 98, 30};
constexpr Region kLargePicture = {325, 8, 110, 80};
constexpr Region kGameOverStrip = {0, 66, 225, 34};

constexpr const char *kBanner = "Deziv1   7 izquierda  9 derecha  8 girar  Espacio baja  1-6 figuras  ESC";
static_assert(sizeof "Deziv1   7 izquierda  9 derecha  8 girar  Espacio baja  1-6 figuras  ESC" <= 81,
              "the banner fits one line at scale 1");
constexpr const char *kSheetFiles[] = {"tazu1.pcx", "tazu2.pcx", "tazu3.pcx",
                                       "tazu4.pcx", "tazu5.pcx", "tazu6.pcx"};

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

struct Speed {
    int32_t upTo;   // highest score of the level
    int32_t delay;  // hundredths per row
};
constexpr Speed kSpeeds[] = {
    {20000, 60}, {30000, 50}, {40000, 40}, {50000, 30}, {60000, 20}, {70000, 15},
};
constexpr int32_t kTopSpeed = 10;

constexpr long kIdleIterationUs = 1500;

constexpr int kEscape = 27, kSpace = 32, kCycle = '8', kLeft = '7', kRight = '9';

void put(const Region &r, int dx, int dy)
{
    putz(kSheet, dx, dy, r.sx, r.sy, r.w, r.h);
}

long microsSince(const timeval &start)
{
    timeval now;
    gettimeofday(&now, nullptr);
    return (now.tv_sec - start.tv_sec) * 1000000L + (now.tv_usec - start.tv_usec);
}

// One pending event at most: keys go to the key state, Expose repaints.
void takeOneEvent()
{
    if (!XPending(Midisplay))
        return;
    static XEvent event;
    XNextEvent(Midisplay, &event);
    Mievent = &event;
    switch (event.type) {
    case KeyPress:
        do_KeyPress();
        break;
    case KeyRelease:
        do_KeyRelease();
        break;
    case Expose:
        redraw();
        break;
    default:
        break;
    }
}

void discardEvents()
{
    XEvent event;
    while (XPending(Midisplay))
        XNextEvent(Midisplay, &event);
}

} // namespace

int32_t fallDelay(int32_t score)
{
    for (const Speed &s : kSpeeds)
        if (score <= s.upTo)
            return s.delay;
    return kTopSpeed;
}

void avance()
{
    ti = Ctime();
    // A deadline more than 10 s ahead comes from the wrap of the clock or a
    // change of the system clock: start the pending delay again from now.
    if ((uint32_t)(ti + 1000) < (uint32_t)ti1)
        ti1 = Ctime() + velo1;
    if ((uint32_t)ti <= (uint32_t)ti1)
        return;
    if (y1 == y) {
        ppieza(x, y, kEmpty, kEmpty, kEmpty);
        if (gpieza(x, y + 1)) {
            ppieza(x, y, pi, pi1, pi2);
            npieza();
            pu += 10;
            INK = kPointsInk;
            printn(kPointsX, kPointsY, pu);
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
    snd_open(8000);
    strncpy(VARI, "Deziv1", 8);
    WMINSTANCE = "deziv1";
    WMCLASS = "Deziv1";
    WMICON = windowIcon;
    WMICONLEN = windowIconLongs;
    mode(10);
    SETBUFFER = 1;
    cargar_puntos();
    loadfont("topaz.fon");
    loadblock(kSheet, kSheetFiles[0]);
    pu = 0;
    paletapal();
    INK = kNumberInk;
    printc(0, 0, kBanner);
    redraw();
    espera(18);
}

void titleSequence()
{
    FONTX = FONTY = 2;
    paletablock(kSheet);
    clear(0);
    put(kSmallPicture, 250, 180);
    put(kLargePicture, 235, 90);
    redraw();
    waitx(20);

    clear(0);
    INK = kNumberInk;
    printc(230, 200, "PRESENTA");
    redraw();
    waitx(20);

    put(kTitleStrip, 200, 190);
    fxsound(1);
    redraw();
    waitx(20);
}

void gameScreen()
{
    clear(0);
    paletapal();
    put(kTitleStrip, 10, 60);
    put(kSmallPicture, 60, 290);
    put(kLargePicture, 50, 340);
    PAPER = 0;
    for (const Label &l : kLabels) {
        INK = l.ink;
        printc(l.x, l.y, l.text);
    }
    INK = kNumberInk;
    printn(kPointsX, kBestY, puntos[0]);
    inicializar();
    for (int k = 1; k <= 3; k++) {
        INK = 245 + k;
        bar(524 + k, 184 + k, 568 - k, 294 - k);
    }
    zpi = 1;
    zpi1 = 2;
    zpi2 = 3;
    npieza();
    velo1 = 60;
    ti1 = 0;
    pu = 0;
    discardEvents();
}

bool playLoop()
{
    for (;;) {
        if (t == kEscape)
            return true;
        timeval start;
        gettimeofday(&start, nullptr);
        takeOneEvent();
        t = inkey();
        avance();
        zz = 0;
        if (y == yy) {
            if (t == kCycle) {
                zz = 1;
                fxsound(2);
                int middle = pi;
                pi = pi1;
                pi1 = pi2;
                pi2 = middle;
            } else if (t == kLeft) {
                x--;
                fxsound(2);
            } else if (t == kRight) {
                x++;
                fxsound(2);
            }
        }
        if (t >= '1' && t <= '6') {
            loadblock(kSheet, kSheetFiles[t - '1']);
            paletablock(kSheet);
            repintar();
        }
        if (t == kSpace) {
            fxsound(3);
            pu += 2;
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
        if (gone <= kIdleIterationUs - 1 && t == 0)
            usleep(kIdleIterationUs - gone);
    }
}

void gameOver()
{
    fxsound(5);
    put(kGameOverStrip, 233, 180);
    redraw();
    espera(30);
    puntuar(pu);
}

void quit()
{
    snd_close();
    mode(2);
}

} // namespace deziv1
