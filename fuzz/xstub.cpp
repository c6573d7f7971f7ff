// The fuzz build's colour allocation: a TrueColor answer computed here in
// place of a server round trip, so that loadpcx's palette mapping runs
// without a display and the decoding is what the fuzzer spends its time on.
#include <X11/Xlib.h>

Status XAllocColor(Display *, Colormap, XColor *c)
{
    c->pixel = (unsigned long)(c->red >> 8) << 16 | (unsigned long)(c->green >> 8) << 8 |
               (unsigned long)(c->blue >> 8);
    return 1;
}
