// X errors in a test: each fails the running test, naming the request the
// server refused, where Xlib's own handler would end the test process (and
// leave its X server, manager and game behind for the warden).
#pragma once

// Xlib's display, declared as Xlib.h does: with Xlib.h here every test
// would have to include GoogleTest before it (its macros None and Bool).
typedef struct _XDisplay Display;

#include <string>

// Installs the handler for every display of the process; the test main
// calls it before any display is opened.
void failTestsOnXErrors();

// While one lives, X errors of its display are counted instead: for
// requests on windows that another client may destroy at any moment (a
// walk of the window tree). The errors of requests made before it are
// taken first; those of requests made while it lives are taken at its end.
struct XErrorsExpected {
    explicit XErrorsExpected(Display *d);
    ~XErrorsExpected();
    XErrorsExpected(const XErrorsExpected &) = delete;
    XErrorsExpected &operator=(const XErrorsExpected &) = delete;
    int count() const;

  private:
    Display *display;
    int before;
};

// Fails the running test with the text: ADD_FAILURE for support code that
// includes X's headers, whose macros GoogleTest's cannot follow.
void failTest(const std::string &text);

// What the handler said of the last X error: "BadMatch in X_SetInputFocus ...".
const char *lastXError();
