// The frame in a window of another size: the largest whole factor that fits,
// or shrunk to fit, centred on black; the desktop's scale at start.
//
// The rule: while the window is not the frame's size, the server holds a
// pixmap of the frame's size ("shown") that is what the window shows, in
// frame coordinates. Every present goes into it and every direct drawing is
// made on it; then the rectangle that changed goes from it to the window,
// scaled: by RENDER with a nearest filter where the visual allows, else by
// one loop over the pixels here (depth 8). The loop takes a present from the
// frame itself, and its picture goes to the window before shown takes the
// frame, so that what a player waits for goes first. A window of the
// frame's size never comes here.
//
// A present sends only the part of its rectangle that changed: the library
// keeps a copy of what shown holds ("shadow"), compares the frame with it,
// and puts and scales the smallest rectangle that holds every difference (a
// new tile set redraws the whole frame and changes the well alone). The copy
// counts only while nothing else drew on shown: direct drawing and a present
// to another place let it go, and the next whole present takes it again.
//
// The pixel loop's picture lies in a shared segment of its own where the
// frame does (else it goes by XPutImage): the server reads it in place, so
// the loop writes it again only once the round trip sent behind the last
// put has come back, and no picture is shown half old and half new.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/xcb.h>

#include "events.h"
#include "koraxx.h"
#include "scale.h"

constexpr const char *kScaleEnv = "DEZIV1_SCALE";
constexpr int kMaxScale = 4;
constexpr double kBaseDpi = 96;
// Set only by tests and benchmarks, to run the pixel loop where RENDER would serve.
constexpr const char *kRefuseRenderEnv = "KORA_NORENDER";
// A present of more frame bytes than this goes to the server at once, as
// putFrame sends it at once to a window of the frame's size; a smaller one
// (a moved piece) waits for the play loop's next poll in both cases.
constexpr long kSendAtOnceBytes = 65536;

bool viewPlain = true;

static int viewWidth, viewHeight;    // the window's size
static int pictureWidth, pictureHeight;  // the frame's size on the window
static int originX, originY;         // the frame's top left on the window
static int factor;                   // whole scale, or 0 when shrunk

static Pixmap shown;
static GC viewGc;                    // black, for the surround; no exposure events
static bool rendering;
static Picture shownPicture, windowPicture;
static XImage *scaled;               // the pixel loop's picture, pictureWidth x pictureHeight
static std::vector<unsigned char> scaledPixels;
static std::vector<int> columns;     // the pixel loop's source column per picture column
static bool scaledShared;            // scaled lies in scaledSegment, attached by the server
static XShmSegmentInfo scaledSegment;
static bool scaledInFlight;          // a put of it may be unread until scaledRead's reply
static xcb_get_input_focus_cookie_t scaledRead;
static bool scaledAttachRefused;

static std::vector<unsigned char> shadow;  // what shown holds, frame-sized, while shadowValid
static bool shadowValid;

static bool held;
static bool drawnWhileHeld;          // shown differs from the frame by direct drawing

static XFontStruct *fontInfo;
static Font fontInfoId;

static long floorDiv(long a, long b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The frame position that picture position p (0 at the picture's edge)
// shows: pixel centres mapped, so a whole factor s gives p / s.
static long toFrame(long p, int frameSize, int pictureSize)
{
    return floorDiv((2 * p + 1) * frameSize, 2L * pictureSize);
}

// The first picture position that shows frame position f or beyond.
static int pictureAt(long f, int frameSize, int pictureSize)
{
    long n = 2 * f * pictureSize - frameSize;
    long p = n <= 0 ? 0 : (n + 2L * frameSize - 1) / (2L * frameSize);
    return (int)std::min<long>(p, pictureSize);
}

static void place(int width, int height)
{
    viewWidth = width;
    viewHeight = height;
    viewPlain = width == Wancho && height == Walto;
    factor = std::min(width / Wancho, height / Walto);
    if (factor >= 1) {
        pictureWidth = factor * Wancho;
        pictureHeight = factor * Walto;
    } else if ((long)width * Walto <= (long)height * Wancho) {
        pictureWidth = width;
        pictureHeight = std::max(1, (int)((long)width * Walto / Wancho));
    } else {
        pictureHeight = height;
        pictureWidth = std::max(1, (int)((long)height * Wancho / Walto));
    }
    originX = (width - pictureWidth) / 2;
    originY = (height - pictureHeight) / 2;
}

// Waits until the server has read the last put of the shared picture.
static void settleScaled()
{
    if (!scaledInFlight)
        return;
    scaledInFlight = false;
    free(xcb_get_input_focus_reply(XGetXCBConnection(Midisplay), scaledRead, nullptr));
}

// closing: the connection goes next, and the server's attachment with it.
static void dropScaled(bool closing = false)
{
    if (scaledInFlight) {
        if (closing)
            scaledInFlight = false;
        else
            settleScaled();
    }
    if (scaledShared) {
        if (!closing)
            XShmDetach(Midisplay, &scaledSegment);
        shmdt(scaledSegment.shmaddr);
        scaledShared = false;
    }
    if (scaled) {
        scaled->data = nullptr;
        scaled->obdata = nullptr;
        XDestroyImage(scaled);
    }
    scaled = nullptr;
}

static int noteScaledAttachError(Display *, XErrorEvent *)
{
    scaledAttachRefused = true;
    return 0;
}

// The pixel loop's picture in a shared segment; false, with nothing left
// behind, when it cannot be made or attached.
static bool shareScaled()
{
    if (!frameIsShared())
        return false;
    scaled = XShmCreateImage(Midisplay, Mivisual, Midepth, ZPixmap, nullptr, &scaledSegment, pictureWidth,
                             pictureHeight);
    if (!scaled)
        return false;
    size_t bytes = (size_t)scaled->bytes_per_line * pictureHeight;
    scaledSegment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    void *at = scaledSegment.shmid < 0 ? (void *)-1 : shmat(scaledSegment.shmid, nullptr, 0);
    bool attached = false;
    if (at != (void *)-1) {
        memset(at, 0, bytes);
        scaledSegment.shmaddr = scaled->data = static_cast<char *>(at);
        scaledSegment.readOnly = True;
        // A refused attach is an X error, fatal to the default handler.
        XSync(Midisplay, False);
        scaledAttachRefused = false;
        XErrorHandler previous = XSetErrorHandler(noteScaledAttachError);
        attached = XShmAttach(Midisplay, &scaledSegment);
        XSync(Midisplay, False);
        XSetErrorHandler(previous);
        attached = attached && !scaledAttachRefused;
        if (!attached)
            shmdt(at);
    }
    if (scaledSegment.shmid >= 0)
        shmctl(scaledSegment.shmid, IPC_RMID, nullptr); // gone with the last detach
    if (!attached) {
        scaled->data = nullptr;
        scaled->obdata = nullptr;
        XDestroyImage(scaled);
        scaled = nullptr;
        return false;
    }
    scaledShared = true;
    return true;
}

// What the picture's size needs: the transform of the RENDER source, or the
// pixel loop's picture. The pixmap, the GC and the pictures come once.
static void prepare()
{
    if (!shown) {
        shown = XCreatePixmap(Midisplay, Miventana, Wancho, Walto, Midepth);
        XGCValues v;
        v.foreground = BlackPixel(Midisplay, Mipantalla);
        v.graphics_exposures = False;
        viewGc = XCreateGC(Midisplay, Miventana, GCForeground | GCGraphicsExposures, &v);
        int event, error;
        XRenderPictFormat *format = nullptr;
        if (Midepth != 8 && !getenv(kRefuseRenderEnv) && XRenderQueryExtension(Midisplay, &event, &error))
            format = XRenderFindVisualFormat(Midisplay, Mivisual);
        rendering = format != nullptr;
        if (rendering) {
            shownPicture = XRenderCreatePicture(Midisplay, shown, format, 0, nullptr);
            windowPicture = XRenderCreatePicture(Midisplay, Miventana, format, 0, nullptr);
            XRenderSetPictureFilter(Midisplay, shownPicture, FilterNearest, nullptr, 0);
        }
    }
    if (rendering) {
        XTransform t = {{{XDoubleToFixed((double)Wancho / pictureWidth), 0, 0},
                         {0, XDoubleToFixed((double)Walto / pictureHeight), 0},
                         {0, 0, XDoubleToFixed(1)}}};
        XRenderSetPictureTransform(Midisplay, shownPicture, &t);
        return;
    }
    if (factor == 1)
        return;
    dropScaled();
    scaledPixels.clear();
    if (shareScaled())
        return;
    scaled = XCreateImage(Midisplay, Mivisual, Midepth, ZPixmap, 0, nullptr, pictureWidth, pictureHeight,
                          Midepth == 8 ? 8 : 32, 0);
    scaledPixels.assign((size_t)scaled->bytes_per_line * pictureHeight, 0);
    scaled->data = reinterpret_cast<char *>(scaledPixels.data());
}

// A present scaled here, from the frame itself, by the pixel loop.
static bool widensFrame()
{
    return !rendering && factor != 1;
}

#ifdef __SSE2__
// 2x, the common case: each register of source pixels interleaved with
// itself, two stores for twice its pixels. Returns the pixels done.
template <typename T> static int widenRowBy2InRegisters(T *to, const T *s, int n)
{
    constexpr int kLanes = 16 / sizeof(T);
    int i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        __m128i low, high;
        if constexpr (sizeof(T) == 1) {
            low = _mm_unpacklo_epi8(v, v);
            high = _mm_unpackhi_epi8(v, v);
        } else if constexpr (sizeof(T) == 2) {
            low = _mm_unpacklo_epi16(v, v);
            high = _mm_unpackhi_epi16(v, v);
        } else {
            low = _mm_unpacklo_epi32(v, v);
            high = _mm_unpackhi_epi32(v, v);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 2 * i), low);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 2 * i + kLanes), high);
    }
    return i;
}
#endif

// One picture row at a whole factor: every source pixel Factor times.
template <typename T, int Factor> static void widenRow(T *to, const T *s, int n)
{
    int i = 0;
#ifdef __SSE2__
    if constexpr (Factor == 2)
        i = widenRowBy2InRegisters(to, s, n);
#endif
    for (; i < n; i++) {
        T v = s[i];
        for (int j = 0; j < Factor; j++)
            to[Factor * i + j] = v;
    }
}

// Depth 8 at 2x: sixteen source bytes a register where there are vector
// registers, else four spread to eight in a general one.
template <> void widenRow<uint8_t, 2>(uint8_t *to, const uint8_t *s, int n)
{
    int i = 0;
#ifdef __SSE2__
    i = widenRowBy2InRegisters(to, s, n);
#endif
    if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
        for (; i + 4 <= n; i += 4) {
            uint32_t four;
            memcpy(&four, s + i, sizeof four);
            uint64_t x = four;
            x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
            x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
            x |= x << 8;
            memcpy(to + 2 * i, &x, sizeof x);
        }
    }
    for (; i < n; i++)
        to[2 * i] = to[2 * i + 1] = s[i];
}

template <typename T> static void widenRow(T *to, const T *s, int n, int k)
{
    switch (k) {
    case 2:
        widenRow<T, 2>(to, s, n);
        break;
    case 3:
        widenRow<T, 3>(to, s, n);
        break;
    default:
        widenRow<T, 4>(to, s, n);
        break;
    }
}

// Picture rows y0 to y1 - 1, columns x0 to x1 - 1, from source pixels whose
// row fy0 and column fx0 of the frame lie at src.
template <typename T>
static void scaleRows(const unsigned char *src, long stride, long fx0, long fy0, int x0, int x1, int y0, int y1)
{
    // At a whole factor the rectangle's picture columns start and end on
    // whole source pixels (x0 = fx0 factor): each is one source pixel
    // repeated, and each source row fills `factor` picture rows.
    if (factor >= 2 && factor <= kMaxScale && x0 == fx0 * factor && (x1 - x0) % factor == 0) {
        size_t bytes = (size_t)(x1 - x0) * sizeof(T);
        long row = -1;
        T *previous = nullptr;
        for (int y = y0; y < y1; y++) {
            T *to = reinterpret_cast<T *>(scaled->data + (long)y * scaled->bytes_per_line) + x0;
            long from = y / factor - fy0;
            if (from == row)
                memcpy(to, previous, bytes);
            else
                widenRow<T>(to, reinterpret_cast<const T *>(src + from * stride), (x1 - x0) / factor, factor);
            row = from;
            previous = to;
        }
        return;
    }
    columns.resize(x1 - x0);
    for (int x = x0; x < x1; x++)
        columns[x - x0] = (int)(toFrame(x, Wancho, pictureWidth) - fx0);
    long row = -1;
    T *previous = nullptr;
    size_t bytes = (size_t)(x1 - x0) * sizeof(T);
    for (int y = y0; y < y1; y++) {
        T *to = reinterpret_cast<T *>(scaled->data + (long)y * scaled->bytes_per_line) + x0;
        long from = toFrame(y, Walto, pictureHeight) - fy0;
        if (from == row) {
            memcpy(to, previous, bytes);
        } else {
            const T *s = reinterpret_cast<const T *>(src + from * stride);
            const int *c = columns.data();
            for (int i = 0, n = x1 - x0; i < n; i++)
                to[i] = s[c[i]];
            row = from;
        }
        previous = to;
    }
}

// The w x h frame rectangle at (fx, fy) from shown to the window. The pixel
// loop reads it from src (stride bytes a row, pointing at frame pixel (fx,
// fy)) when given, else from the server.
static void showRect(int fx, int fy, int w, int h, const unsigned char *src = nullptr, long stride = 0)
{
    if (fx < 0) {
        w += fx;
        if (src)
            src -= (long)fx * nbscreen;
        fx = 0;
    }
    if (fy < 0) {
        h += fy;
        if (src)
            src -= fy * stride;
        fy = 0;
    }
    w = std::min(w, Wancho - fx);
    h = std::min(h, Walto - fy);
    if (w <= 0 || h <= 0)
        return;
    if (factor == 1) {
        XCopyArea(Midisplay, shown, Miventana, viewGc, fx, fy, w, h, originX + fx, originY + fy);
        return;
    }
    int x0 = pictureAt(fx, Wancho, pictureWidth), x1 = pictureAt(fx + w, Wancho, pictureWidth);
    int y0 = pictureAt(fy, Walto, pictureHeight), y1 = pictureAt(fy + h, Walto, pictureHeight);
    if (x1 <= x0 || y1 <= y0)
        return;
    if (rendering) {
        // Shrunk, the server's filter may round a pixel at the edge the other
        // way: take one more each side, which shown holds as it should be.
        if (factor == 0) {
            x0 = std::max(0, x0 - 1);
            y0 = std::max(0, y0 - 1);
            x1 = std::min(pictureWidth, x1 + 1);
            y1 = std::min(pictureHeight, y1 + 1);
        }
        XRenderComposite(Midisplay, PictOpSrc, shownPicture, None, windowPicture, x0, y0, 0, 0,
                         originX + x0, originY + y0, x1 - x0, y1 - y0);
        return;
    }
    XImage *read = nullptr;
    if (!src) {
        read = XGetImage(Midisplay, shown, fx, fy, w, h, AllPlanes, ZPixmap);
        if (!read)
            return;
        src = reinterpret_cast<const unsigned char *>(read->data);
        stride = read->bytes_per_line;
    }
    settleScaled();
    switch (nbscreen) {
    case 1:
        scaleRows<uint8_t>(src, stride, fx, fy, x0, x1, y0, y1);
        break;
    case 2:
        scaleRows<uint16_t>(src, stride, fx, fy, x0, x1, y0, y1);
        break;
    default:
        scaleRows<uint32_t>(src, stride, fx, fy, x0, x1, y0, y1);
        break;
    }
    if (read)
        XDestroyImage(read);
    // A small rectangle (a moved piece) goes as the plain window's does: in
    // the request itself, with nothing to wait for before the next write.
    if (!scaledShared || (long)(x1 - x0) * (y1 - y0) * nbscreen <= kSendAtOnceBytes) {
        XPutImage(Midisplay, Miventana, viewGc, scaled, x0, y0, originX + x0, originY + y0, x1 - x0, y1 - y0);
        return;
    }
    XShmPutImage(Midisplay, Miventana, viewGc, scaled, x0, y0, originX + x0, originY + y0, x1 - x0, y1 - y0,
                 False);
    // Sent behind the put; its reply says the server has read the picture.
    xcb_connection_t *c = XGetXCBConnection(Midisplay);
    XFlush(Midisplay);
    scaledRead = xcb_get_input_focus(c);
    scaledInFlight = true;
}

// Black wherever the window lies outside the picture.
static void paintSurround()
{
    int right = originX + pictureWidth, bottom = originY + pictureHeight;
    XRectangle r[4];
    int n = 0;
    auto add = [&](int x, int y, int w, int h) {
        if (w > 0 && h > 0)
            r[n++] = XRectangle{(short)x, (short)y, (unsigned short)w, (unsigned short)h};
    };
    add(0, 0, viewWidth, originY);
    add(0, bottom, viewWidth, viewHeight - bottom);
    add(0, originY, originX, pictureHeight);
    add(right, originY, viewWidth - right, pictureHeight);
    if (n > 0)
        XFillRectangles(Midisplay, Miventana, viewGc, r, n);
}

int desktopScale()
{
    const char *asked = getenv(kScaleEnv);
    if (asked && *asked) {
        if (asked[0] >= '1' && asked[0] <= '0' + kMaxScale && asked[1] == 0)
            return asked[0] - '0';
        fprintf(stderr, "%s=%.40s no admitido: la escala va de 1 a %d; se toma 1\n", kScaleEnv, asked, kMaxScale);
        return 1;
    }
    const char *resources = XResourceManagerString(Midisplay);
    if (!resources)
        return 1;
    XrmInitialize();
    XrmDatabase db = XrmGetStringDatabase(resources);
    int scale = 1;
    char *type = nullptr;
    XrmValue value;
    if (db && XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
        char *end = nullptr;
        double dpi = strtod(value.addr, &end);
        if (end != value.addr && dpi >= kBaseDpi)
            scale = (int)std::min<double>(dpi / kBaseDpi, kMaxScale);
    }
    if (db)
        XrmDestroyDatabase(db);
    return scale;
}

void openView(int width, int height)
{
    place(width, height);
    if (!viewPlain)
        prepare();
}

void closeView()
{
    if (fontInfo)
        XFreeFontInfo(nullptr, fontInfo, 1);
    fontInfo = nullptr;
    fontInfoId = 0;
    dropScaled(true);
    scaledPixels.clear();
    shown = 0;
    viewGc = nullptr;
    shownPicture = windowPicture = 0;
    rendering = false;
    held = drawnWhileHeld = false;
    shadow.clear();
    shadowValid = false;
    viewPlain = true;
}

void resizeView(int width, int height)
{
    if (width == viewWidth && height == viewHeight)
        return;
    place(width, height);
    if (!viewPlain)
        prepare();
    if (windowOpen)
        repaint();
}

// Eight bytes at p, for comparing eight at a time.
static uint64_t word(const unsigned char *p)
{
    uint64_t w;
    memcpy(&w, p, sizeof w);
    return w;
}

constexpr size_t kBlock = 64;

// Whether the kBlock bytes at a and b are the same: one test for the block,
// not one for each word, as the margins that did not change are most of
// what a compare reads.
static bool sameBlock(const unsigned char *a, const unsigned char *b)
{
    uint64_t d = 0;
    for (size_t i = 0; i < kBlock; i += 8)
        d |= word(a + i) ^ word(b + i);
    return d == 0;
}

// The first byte at which a and b differ, n when none.
static size_t firstDifference(const unsigned char *a, const unsigned char *b, size_t n)
{
    size_t i = 0;
    while (i + kBlock <= n && sameBlock(a + i, b + i))
        i += kBlock;
    while (i + 8 <= n && word(a + i) == word(b + i))
        i += 8;
    while (i < n && a[i] == b[i])
        i++;
    return i;
}

// The last byte at which a and b differ plus one, 0 when none. It reads
// forward, in the direction the processor fetches memory ahead: the parts of
// the frame it reads have mostly left the cache since the last present.
static size_t lastDifferenceEnd(const unsigned char *a, const unsigned char *b, size_t n)
{
    size_t end = 0, i = 0;
    for (; i + kBlock <= n; i += kBlock)
        if (!sameBlock(a + i, b + i))
            end = i + kBlock;
    for (; i < n; i++)
        if (a[i] != b[i])
            end = i + 1;
    while (end > 0 && a[end - 1] == b[end - 1])
        end--;
    return end;
}

// Where pixel (x, y) of the frame lies, and where shadow keeps it.
static unsigned char *frameAt(int x, int y)
{
    return pvx + ((long)y * Wancho + x) * nbscreen;
}

static unsigned char *shadowAt(int x, int y)
{
    return shadow.data() + ((long)y * Wancho + x) * nbscreen;
}

// Narrows the frame rectangle to the part that differs from shadow; false
// when nothing differs. A rectangle that goes to another place, or a shadow
// that does not count, is left whole.
static bool narrowToChange(int &dx, int &dy, int &sx, int &sy, int &w, int &h)
{
    if (dx != sx || dy != sy || sx < 0 || sy < 0 || w <= 0 || h <= 0 || sx + w > Wancho || sy + h > Walto) {
        shadowValid = false;
        return true;
    }
    size_t rowBytes = (size_t)w * nbscreen;
    auto frameRow = [&](int y) { return frameAt(sx, y); };
    auto shadowRow = [&](int y) { return shadowAt(sx, y); };
    if (!shadowValid) {
        // A whole present makes the copy count again, once it has taken it.
        if (sx == 0 && sy == 0 && w == Wancho && h == Walto) {
            shadow.resize((size_t)Wancho * Walto * nbscreen);
            shadowValid = true;
        }
        return true;
    }
    int top = sy, bottom = sy + h;
    while (top < bottom && memcmp(frameRow(top), shadowRow(top), rowBytes) == 0)
        top++;
    if (top == bottom)
        return false;
    while (memcmp(frameRow(bottom - 1), shadowRow(bottom - 1), rowBytes) == 0)
        bottom--;
    // Byte bounds of the differences, then widened to whole pixels.
    size_t left = rowBytes, right = 0;
    for (int y = top; y < bottom; y++) {
        const unsigned char *f = frameRow(y), *s = shadowRow(y);
        if (left > 0)
            left = std::min(left, firstDifference(f, s, left));
        if (right < rowBytes)
            right = std::max(right, right + lastDifferenceEnd(f + right, s + right, rowBytes - right));
    }
    int x0 = (int)(left / nbscreen), x1 = (int)((right + nbscreen - 1) / nbscreen);
    dx = sx += x0;
    w = x1 - x0;
    dy = sy = top;
    h = bottom - top;
    return true;
}

// The frame rectangle into shadow, while it counts: after the present has
// gone, so that the copy runs beside the server's part of it.
static void takeIntoShadow(int sx, int sy, int w, int h)
{
    if (!shadowValid)
        return;
    for (int y = sy; y < sy + h; y++)
        memcpy(shadowAt(sx, y), frameAt(sx, y), (size_t)w * nbscreen);
}

void presentView(int dx, int dy, int sx, int sy, int w, int h)
{
    if (!narrowToChange(dx, dy, sx, sy, w, h))
        return;
    bool large = (long)w * h * nbscreen > kSendAtOnceBytes;
    if (held) {
        putFrame(shown, dx, dy, sx, sy, w, h);
    } else if (!widensFrame()) {
        putFrame(shown, dx, dy, sx, sy, w, h);
        showRect(dx, dy, w, h);
    } else {
        // The window first, then shown, which only later drawing reads.
        showRect(dx, dy, w, h, frameAt(sx, sy), (long)Wancho * nbscreen);
        if (large)
            XFlush(Midisplay);
        putFrame(shown, dx, dy, sx, sy, w, h);
    }
    // Else the scaled copy would sit in the queue behind the frame until the
    // next poll: a new tile set would show up to one pacing late.
    if (large && !held)
        XFlush(Midisplay);
    takeIntoShadow(sx, sy, w, h);
}

void holdView()
{
    held = true;
    drawnWhileHeld = false;
}

void releaseView()
{
    held = false;
    if (drawnWhileHeld || !widensFrame())
        showRect(0, 0, Wancho, Walto);
    else
        showRect(0, 0, Wancho, Walto, pvx, (long)Wancho * nbscreen);
    paintSurround();
    XFlush(Midisplay);
}

Drawable directTarget()
{
    return viewPlain ? Miventana : shown;
}

void directDrawn(int x, int y, int w, int h)
{
    if (viewPlain)
        return;
    shadowValid = false;
    if (held) {
        drawnWhileHeld = true;
        return;
    }
    showRect(x, y, w, h);
}

void directTextDrawn(int x, int y, int length)
{
    if (viewPlain)
        return;
    if (fontInfoId != Mifont) {
        if (fontInfo)
            XFreeFontInfo(nullptr, fontInfo, 1);
        fontInfo = Mifont ? XQueryFont(Midisplay, Mifont) : nullptr;
        fontInfoId = Mifont;
    }
    int baseline = y + FONTYY;
    if (!fontInfo) {
        directDrawn(x - FONTXX, y - FONTYY, (length + 2) * 2 * FONTXX, 4 * FONTYY);
        return;
    }
    const XCharStruct &widest = fontInfo->max_bounds;
    int left = x + std::min<int>(0, fontInfo->min_bounds.lbearing);
    int right = x + length * widest.width + std::max(0, widest.rbearing - widest.width);
    int top = baseline - std::max<int>(fontInfo->ascent, widest.ascent);
    int bottom = baseline + std::max<int>(fontInfo->descent, widest.descent);
    directDrawn(left, top, right - left, bottom - top);
}

void directFill(unsigned long pixel)
{
    shadowValid = false;
    XSetForeground(Midisplay, viewGc, pixel);
    XFillRectangle(Midisplay, shown, viewGc, 0, 0, Wancho, Walto);
    XFillRectangle(Midisplay, Miventana, viewGc, originX, originY, pictureWidth, pictureHeight);
    XSetForeground(Midisplay, viewGc, BlackPixel(Midisplay, Mipantalla));
}

int frameX(int windowX)
{
    return viewPlain ? windowX : (int)toFrame(windowX - originX, Wancho, pictureWidth);
}

int frameY(int windowY)
{
    return viewPlain ? windowY : (int)toFrame(windowY - originY, Walto, pictureHeight);
}
