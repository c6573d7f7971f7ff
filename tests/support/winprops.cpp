// Reading a window's identity properties back, and the icon files.
#include "winprops.h"

#include <cstdio>
#include <cstdlib>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

// The 32-bit CARDINAL values of a property, as Xlib hands them: one long each.
static std::vector<unsigned long> cardinals(Display *d, Window w, const char *name)
{
    std::vector<unsigned long> values;
    // True makes the lookup give None for a name that no client has interned, and a property under
    // such a name cannot be set on this window.
    Atom prop = XInternAtom(d, name, True);
    if (prop == None)
        return values;
    long offset = 0;
    for (;;) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char *data = nullptr;
        // Offset and length count 32-bit units, so the loop advances by count, not by bytes. A
        // property of 100000 values takes two reads: 65536, then 34464 from offset 65536.
        if (XGetWindowProperty(d, w, prop, offset, 65536, False, XA_CARDINAL, &type, &format, &count,
                               &after, &data) != Success)
            break;
        if (type == XA_CARDINAL && format == 32) {
            // Xlib sign-extends each 32-bit value into its long.
            const unsigned long *v = reinterpret_cast<const unsigned long *>(data);
            for (unsigned long i = 0; i < count; i++)
                values.push_back(v[i] & 0xFFFFFFFFul);
        }
        if (data)
            XFree(data);
        // The type has to be tested as well as after: on a mismatch Xlib returns no items but a
        // non-zero after, and the offset would never advance.
        if (type != XA_CARDINAL || format != 32 || after == 0)
            break;
        offset += (long)count;
    }
    return values;
}

WindowProps readWindowProps(Display *d, Window w)
{
    WindowProps p;
    char *name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        p.name = name;
        XFree(name);
    }
    XClassHint hint;
    if (XGetClassHint(d, w, &hint)) {
        p.hasClass = true;
        p.instance = hint.res_name ? hint.res_name : "";
        p.klass = hint.res_class ? hint.res_class : "";
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    XTextProperty text;
    if (XGetWMClientMachine(d, w, &text)) {
        p.machine.assign(reinterpret_cast<const char *>(text.value), text.nitems);
        XFree(text.value);
    }
    std::vector<unsigned long> pid = cardinals(d, w, "_NET_WM_PID");
    // A process id is a single value; with none or several, pid keeps its -1.
    if (pid.size() == 1)
        p.pid = (long)pid[0];
    p.icon = cardinals(d, w, "_NET_WM_ICON");
    XSizeHints hints;
    long supplied;
    if (XGetWMNormalHints(d, w, &hints, &supplied)) {
        p.hintFlags = hints.flags;
        p.minW = hints.min_width;
        p.minH = hints.min_height;
        p.maxW = hints.max_width;
        p.maxH = hints.max_height;
        p.baseW = hints.base_width;
        p.baseH = hints.base_height;
    }
    return p;
}

std::map<int, std::vector<unsigned long>> iconsBySize(const std::vector<unsigned long> &value)
{
    std::map<int, std::vector<unsigned long>> icons;
    size_t at = 0;
    // Each picture is a width, a height and then w * h pixels. The limit of 1024 per side keeps w
    // * h at 1048576 or less, so the sums cannot overflow.
    while (at + 2 <= value.size()) {
        unsigned long w = value[at], h = value[at + 1];
        if (w == 0 || h == 0 || w > 1024 || h > 1024 || at + 2 + w * h > value.size())
            return {};
        // Pictures that are not square are stepped over. A second one of the same size replaces
        // the first.
        if (w == h)
            icons[(int)w].assign(value.begin() + (long)at + 2, value.begin() + (long)(at + 2 + w * h));
        at += 2 + w * h;
    }
    // Leftover values make the whole property malformed. A 2x2 picture takes 6 values, so with a
    // seventh, at ends on 6 and the result is empty.
    return at == value.size() ? icons : std::map<int, std::vector<unsigned long>>{};
}

std::vector<unsigned long> iconFilePixels(int size)
{
    const char *dir = getenv("DATA_DIR");
    std::string s = std::to_string(size);
    std::string cmd = "convert '" + std::string(dir ? dir : "") + "/icons/hicolor/" + s + "x" + s +
                      "/apps/deziv1.png' -depth 8 rgba:- 2>/dev/null";
    std::vector<unsigned long> pixels;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return pixels;
    unsigned char q[4];
    // The bytes arrive as red, green, blue, alpha: 11 22 33 44 becomes 0x44112233.
    while (fread(q, 1, 4, p) == 4)
        pixels.push_back((unsigned long)q[3] << 24 | (unsigned long)q[0] << 16 | (unsigned long)q[1] << 8 |
                         q[2]);
    pclose(p);
    // A failed or partial decode shows up here as a wrong pixel count; size 16 needs exactly 256.
    if (pixels.size() != (size_t)size * size)
        pixels.clear();
    return pixels;
}

std::string hostName()
{
    // The last byte stays zero, so a truncated name is still terminated.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return host;
}
