// The test processes' X error handler.
#include "xerrors.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace {

std::mutex lock;
std::map<Display *, int> expecting;   // displays with XErrorsExpected alive, how many
int counted = 0;                      // errors counted under XErrorsExpected
std::string last;

// Fills in the error's text and the request's name from Xlib's database
// (X_SetInputFocus, MIT-SHM...).
std::string describe(Display *d, const XErrorEvent *e)
{
    char what[160] = "", key[32], request[96] = "";
    XGetErrorText(d, e->error_code, what, sizeof what);
    snprintf(key, sizeof key, "%d", e->request_code);
    XGetErrorDatabaseText(d, "XRequest", key, key, request, sizeof request);
    char text[400];
    snprintf(text, sizeof text, "%s in %s (request %d.%d, resource 0x%lx, serial %lu)", what, request,
             e->request_code, e->minor_code, e->resourceid, e->serial);
    return text;
}

int onXError(Display *d, XErrorEvent *e)
{
    std::string text = describe(d, e);
    {
        std::lock_guard<std::mutex> hold(lock);
        last = text;
        if (expecting.count(d)) {
            counted++;
            return 0;
        }
    }
    ADD_FAILURE() << "X error: " << text;
    return 0;
}

}  // namespace

void failTestsOnXErrors()
{
    XSetErrorHandler(onXError);
}

XErrorsExpected::XErrorsExpected(Display *d) : display(d)
{
    // Xlib runs onXError() inside this call for errors still on their way. It must come before the
    // lock, which the handler takes too, and before counted is noted, so that errors of earlier
    // requests are not counted for this object.
    XSync(d, False);
    std::lock_guard<std::mutex> hold(lock);
    expecting[d]++;
    before = counted;
}

XErrorsExpected::~XErrorsExpected()
{
    XSync(display, False);
    std::lock_guard<std::mutex> hold(lock);
    // Nested objects share the entry: 2 drops to 1 and the display still expects errors. At 0 it
    // is erased, since onXError() tests only whether the key is present.
    if (--expecting[display] == 0)
        expecting.erase(display);
}

int XErrorsExpected::count() const
{
    XSync(display, False);
    std::lock_guard<std::mutex> hold(lock);
    // counted is one total for all displays that expect errors: 5 at the start and 7 now gives 2.
    return counted - before;
}

const char *lastXError()
{
    std::lock_guard<std::mutex> hold(lock);
    // The pointer leads into last and is good only until the next X error assigns to it.
    return last.c_str();
}

void failTest(const std::string &text)
{
    ADD_FAILURE() << text;
}
