// The X event verbs: the play loop's one event a pass and its paced sleep,
// the blocking wait of line input, the discarding before a game and the
// answers the busy waits give while keys stay queued.
#include <poll.h>
#include <time.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "events.h"
#include "koraxx.h"
#include "scale.h"

constexpr long kMicrosPerSecond = 1000000, kNanosPerMicro = 1000;

int WMCLOSE;

static XEvent taken;   // where Mievent points after takeevent and waitevent

static bool isCloseRequest(const XEvent &e)
{
    return e.type == ClientMessage && e.xclient.window == Miventana && e.xclient.format == 32 &&
           e.xclient.message_type == Miprotocols && (Atom)e.xclient.data.l[0] == Midelete;
}

// The input method sees every event first while it is open: it composes
// keys only while its context has the focus, but its own messages come at
// any time.
static bool forInputMethod(XEvent &e)
{
    return Miim && XFilterEvent(&e, None);
}

// A new size for the window: the frame is shown to fit it, and the window
// painted again.
static bool isResize(const XEvent &e)
{
    return e.type == ConfigureNotify && e.xconfigure.window == Miventana;
}

// What every screen answers the same way, and the keys for the caller.
static void handle(XEvent &e)
{
    Mievent = &e;
    switch (e.type) {
    case KeyPress:
        do_KeyPress();
        break;
    case KeyRelease:
        do_KeyRelease();
        break;
    case Expose:
        repaint();
        break;
    case ConfigureNotify:
        if (isResize(e))
            resizeView(e.xconfigure.width, e.xconfigure.height);
        break;
    case ClientMessage:
        if (isCloseRequest(e))
            WMCLOSE = 1;
        break;
    default:
        break;
    }
}

void takeevent()
{
    if (!XPending(Midisplay))
        return;
    XNextEvent(Midisplay, &taken);
    Mievent = &taken;
    if (!forInputMethod(taken))
        handle(taken);
}

bool waitevent()
{
    XNextEvent(Midisplay, &taken);
    Mievent = &taken;
    if (forInputMethod(taken))
        return false;
    handle(taken);
    return true;
}

// XPending alone sends nothing while events are queued, hence the flush.
// The sleep ends at the first byte from the server, so that a flood of
// events is never drained at the pace of the sleep.
void pace(long us)
{
    XFlush(Midisplay);
    if (us <= 0 || XEventsQueued(Midisplay, QueuedAfterReading) > 0)
        return;
    pollfd connection = {ConnectionNumber(Midisplay), POLLIN, 0};
    // A second or more goes into tv_sec: ppoll refuses a tv_nsec of 10^9 and up.
    timespec rest = {(time_t)(us / kMicrosPerSecond), (long)(us % kMicrosPerSecond) * kNanosPerMicro};
    ppoll(&connection, 1, &rest, nullptr);
}

void dropevents()
{
    XEvent e;
    bool exposed = false;
    while (XPending(Midisplay)) {
        XNextEvent(Midisplay, &e);
        if (forInputMethod(e))
            continue;
        if (isCloseRequest(e))
            WMCLOSE = 1;
        if (isResize(e))
            resizeView(e.xconfigure.width, e.xconfigure.height);
        exposed |= e.type == Expose;
    }
    if (exposed)
        repaint();
}

void takeexposures()
{
    // Nothing queued and nothing arrived: a search would only read and
    // flush for nothing, a hundred times a second.
    if (XQLength(Midisplay) == 0) {
        pollfd connection = {ConnectionNumber(Midisplay), POLLIN, 0};
        if (poll(&connection, 1, 0) <= 0)
            return;
    }
    XEvent e;
    bool exposed = false;
    // Typed and for this window only: what else is queued keeps its place.
    // A new size first, so that the repaint fits it.
    while (XCheckTypedWindowEvent(Midisplay, Miventana, ConfigureNotify, &e))
        if (isResize(e))
            resizeView(e.xconfigure.width, e.xconfigure.height);
    while (XCheckTypedWindowEvent(Midisplay, Miventana, Expose, &e))
        exposed = true;
    while (XCheckTypedWindowEvent(Midisplay, Miventana, ClientMessage, &e))
        if (isCloseRequest(e))
            WMCLOSE = 1;
    if (exposed)
        repaint();
}
