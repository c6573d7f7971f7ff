// The fuzz build's colour allocation: a TrueColor answer computed here in
// place of a server round trip, so that loadpcx's palette mapping runs
// without a display and the decoding is what the fuzzer spends its time on.
// The mapping goes through XCB; the request's cookie carries the colour to
// its reply.
#include <cstdlib>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

static unsigned long trueColor(unsigned red, unsigned green, unsigned blue)
{
    return (unsigned long)(red >> 8) << 16 | (unsigned long)(green >> 8) << 8 | (unsigned long)(blue >> 8);
}

Status XAllocColor(Display *, Colormap, XColor *c)
{
    c->pixel = trueColor(c->red, c->green, c->blue);
    return 1;
}

xcb_connection_t *XGetXCBConnection(Display *)
{
    return nullptr;
}

xcb_alloc_color_cookie_t xcb_alloc_color(xcb_connection_t *, xcb_colormap_t, uint16_t red, uint16_t green,
                                         uint16_t blue)
{
    return {(unsigned)trueColor(red, green, blue)};
}

xcb_alloc_color_reply_t *xcb_alloc_color_reply(xcb_connection_t *, xcb_alloc_color_cookie_t cookie,
                                               xcb_generic_error_t **error)
{
    if (error)
        *error = nullptr;
    auto *r = static_cast<xcb_alloc_color_reply_t *>(calloc(1, sizeof(xcb_alloc_color_reply_t)));
    r->pixel = cookie.sequence;
    r->red = (uint16_t)((cookie.sequence >> 16 & 0xFF) << 8);
    r->green = (uint16_t)((cookie.sequence >> 8 & 0xFF) << 8);
    r->blue = (uint16_t)((cookie.sequence & 0xFF) << 8);
    return r;
}
