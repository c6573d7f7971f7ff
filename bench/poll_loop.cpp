// The bare loops that the game's idle cost and key latency are measured
// against: a window, one poll of the X connection per iteration, and a sleep
// that makes an iteration without a key press last 1.5 ms. A key press
// toggles a 32x96 strip, sent by the next poll, as the game's moves are.
// With the argument "block" the loop instead sends the strip at once and
// blocks in poll() on the connection until input arrives: the floor of any
// loop that reads X events. With "frame" it blocks the same way, in a
// 640x480 window, and a key press puts a whole other frame on it from
// shared memory (two frames drawn beforehand, used in turn): the floor of a
// key that changes the whole picture.
// Runs until SIGTERM, then prints how many iterations it made in how many
// seconds.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/time.h>
#include <unistd.h>

constexpr long kIterationUs = 1500;
// Beside and below the game's window on the benchmark's 1024x768 screen, so
// that the two can run side by side without covering each other.
constexpr int kX = 620, kY = 528, kWidth = 400, kHeight = 240;
constexpr int kStripX = 338, kStripY = 0, kStripW = 32, kStripH = 96;
constexpr const char *kName = "poll_loop";
// The whole-frame window where the game's would be.
constexpr int kFrameX = 16, kFrameY = 0, kFrameWidth = 640, kFrameHeight = 480;

static volatile sig_atomic_t stopping;

static void onTerm(int)
{
    stopping = 1;
}

// A whole frame in a shared segment, every pixel set to `pixel`.
struct Frame {
    XImage *image = nullptr;
    XShmSegmentInfo shm = {};
};

static bool makeFrame(Display *d, Frame &f, unsigned long pixel)
{
    int screen = DefaultScreen(d);
    f.image = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, nullptr, &f.shm,
                              kFrameWidth, kFrameHeight);
    if (!f.image)
        return false;
    f.shm.shmid = shmget(IPC_PRIVATE, (size_t)f.image->bytes_per_line * f.image->height, IPC_CREAT | 0600);
    if (f.shm.shmid < 0)
        return false;
    f.shm.shmaddr = f.image->data = (char *)shmat(f.shm.shmid, nullptr, 0);
    shmctl(f.shm.shmid, IPC_RMID, nullptr);
    if (f.shm.shmaddr == (char *)-1 || !XShmAttach(d, &f.shm))
        return false;
    for (int y = 0; y < kFrameHeight; y++)
        for (int x = 0; x < kFrameWidth; x++)
            XPutPixel(f.image, x, y, pixel);
    XSync(d, False);
    return true;
}

static void freeFrame(Display *d, Frame &f)
{
    if (!f.image)
        return;
    XShmDetach(d, &f.shm);
    XDestroyImage(f.image);
    shmdt(f.shm.shmaddr);
}

static long microsSince(const timeval &start)
{
    timeval now;
    gettimeofday(&now, nullptr);
    return (now.tv_sec - start.tv_sec) * 1000000L + (now.tv_usec - start.tv_usec);
}

int main(int argc, char **argv)
{
    bool frames = argc > 1 && strcmp(argv[1], "frame") == 0;
    bool block = frames || (argc > 1 && strcmp(argv[1], "block") == 0);
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        fputs("no display\n", stderr);
        return 1;
    }
    int screen = DefaultScreen(d);
    unsigned long black = BlackPixel(d, screen), white = WhitePixel(d, screen);
    Frame frame[2];
    if (frames && !(makeFrame(d, frame[0], black) && makeFrame(d, frame[1], white))) {
        fputs("no shared-memory frame\n", stderr);
        return 1;
    }
    Window w = frames ? XCreateSimpleWindow(d, RootWindow(d, screen), kFrameX, kFrameY, kFrameWidth,
                                            kFrameHeight, 0, black, black)
                      : XCreateSimpleWindow(d, RootWindow(d, screen), kX, kY, kWidth, kHeight, 0, black, black);
    XStoreName(d, w, kName);
    XSelectInput(d, w, KeyPressMask | KeyReleaseMask | ExposureMask);
    XMapWindow(d, w);
    GC gc = XCreateGC(d, w, 0, nullptr);
    XFlush(d);
    signal(SIGTERM, onTerm);

    timeval begin;
    gettimeofday(&begin, nullptr);
    long iterations = 0;
    bool lit = false;
    while (!stopping) {
        timeval start;
        gettimeofday(&start, nullptr);
        bool pressed = false;
        if (XPending(d)) {
            XEvent event;
            XNextEvent(d, &event);
            pressed = event.type == KeyPress;
        }
        if (pressed) {
            lit = !lit;
            if (frames) {
                XShmPutImage(d, w, gc, frame[lit].image, 0, 0, 0, 0, kFrameWidth, kFrameHeight, False);
            } else {
                XSetForeground(d, gc, lit ? white : black);
                XFillRectangle(d, w, gc, kStripX, kStripY, kStripW, kStripH);
            }
        }
        if (block) {
            XFlush(d);
            if (!XEventsQueued(d, QueuedAfterReading)) {
                pollfd p = {ConnectionNumber(d), POLLIN, 0};
                if (poll(&p, 1, -1) < 0 && errno != EINTR)
                    break;
            }
            iterations++;
            continue;
        }
        long gone = microsSince(start);
        if (!pressed && gone >= 0 && gone < kIterationUs)
            usleep(kIterationUs - gone);
        iterations++;
    }
    printf("%ld %.6f\n", iterations, microsSince(begin) / 1e6);
    for (Frame &f : frame)
        freeFrame(d, f);
    XFreeGC(d, gc);
    XCloseDisplay(d);
    return 0;
}
