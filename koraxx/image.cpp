// Image blocks: PCX decoding into numbered slots, copies of their rectangles
// into the frame buffer, and a loader that draws a PCX file straight in.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "frame.h"
#include "koraxx.h"

constexpr int kSlots = 16;
constexpr int kHeaderBytes = 128;          // PCX header, read into pal[0..127]
constexpr int kXmaxAt = 8, kYmaxAt = 10;   // 16-bit little-endian fields of the header
constexpr int kBlockHeader = 4;            // width and height, 16 bits each
constexpr int kPaletteBytes = 768;         // 256 x R, G, B at the end of the file
constexpr int kSlotPaletteBytes = 771;
constexpr int kRunMark = 192;              // a byte above it starts a run of (byte - 192)
constexpr int kPastEnd = 255;              // what every read past the end of the file yields
constexpr int kKeyOn = 256;                // SETIM from here on turns the colour key on
constexpr int kChunkBytes = 16384;         // file bytes read at a time while decoding
// Blocks are refused above this, as if the memory were not there: a header
// that claims up to 65536 x 65536 would otherwise ask for 4 GiB.
constexpr long kMaxBlockPixels = 16L * 1024 * 1024;
constexpr long kMaxBlockSide = 0xFFFF;     // the block header holds 16 bits per side

unsigned char *grafi[16];
unsigned char *grafip[16];
int SETIM;
int CX, CY;
static_assert(sizeof grafi / sizeof grafi[0] == kSlots, "one block per slot");
static_assert(kChunkBytes > kHeaderBytes, "the header is read in one piece");

// The file's bytes through a chunk of them at a time: the whole of a
// tile-set sheet is one read. Each read seeks to its offset first, so it
// does not matter where pf stands. Every byte past the end of the file
// reads as 255.
struct Reader {
    unsigned char chunk[kChunkBytes];
    long from = 0;   // file offset of chunk[0]
    size_t at = 0, held = 0;
    bool atEnd = false;

    // Goes to file offset `to`, reading there unless the chunk holds it.
    // atEnd tells whether a read since then went past the end of the file.
    void seek(long to)
    {
        atEnd = false;
        if (to >= from && to < from + (long)held) {
            at = to - from;
            return;
        }
        from = to;
        at = held = 0;
        refill();
    }
    bool holds(long to, long n) const { return to >= from && to + n <= from + (long)held; }
    int next()
    {
        if (at == held && !refill())
            return kPastEnd;
        return chunk[at++];
    }
    // n bytes into `to`, 255 for those past the end of the file.
    void read(unsigned char *to, size_t n)
    {
        while (n > 0) {
            if (at == held && !refill()) {
                memset(to, kPastEnd, n);
                return;
            }
            size_t part = n < held - at ? n : held - at;
            memcpy(to, chunk + at, part);
            at += part;
            to += part;
            n -= part;
        }
    }
    // The chunk after this one; false at the end of the file.
    bool refill()
    {
        if (atEnd)
            return false;
        long to = from + (long)held;
        size_t got = fseek(pf, to, SEEK_SET) == 0 ? fread(chunk, 1, sizeof chunk, pf) : 0;
        if (got == 0) {
            atEnd = true;
            return false;
        }
        from = to;
        held = got;
        at = 0;
        return true;
    }
};

// One run of the pixel stream: a byte above 192 is a run of (byte - 192)
// of the next byte, any other byte one pixel of itself. Once the file has
// ended every byte is 255, so the rest of the `left` pixels is one run of 255.
struct Run {
    int value;
    long length;
};
static Run readRun(Reader &in, long left)
{
    int b = in.next();
    long n = 1;
    if (b > kRunMark) {
        n = b - kRunMark;
        b = in.next();
    }
    if (in.atEnd || n > left)
        n = left;
    return {b, n};
}

static bool validSlot(int slot)
{
    return slot >= 0 && slot < kSlots;
}

// From the file's status, not a seek to its end, which costs stdio a read.
static long fileSize()
{
    struct stat st;
    if (fstat(fileno(pf), &st) != 0)
        return -1;
    return (long)st.st_size;
}

static void closeFile()
{
    fclose(pf);
    pf = nullptr;
}

// The header goes to pal[0..127]; a file that ends inside it is no picture.
static bool readHeader(Reader &in, long &width, long &height)
{
    in.seek(0);
    if (!in.holds(0, kHeaderBytes))
        return false;
    const unsigned char *header = in.chunk;
    memcpy(pal, header, kHeaderBytes);
    width = (header[kXmaxAt] | header[kXmaxAt + 1] << 8) + 1L;
    width += width & 1;   // rows hold an even number of pixels, as PCX scan lines do
    height = (header[kYmaxAt] | header[kYmaxAt + 1] << 8) + 1L;
    return true;
}

// The last 768 bytes of the file, as 6-bit components, into pal. A file
// shorter than that is read from its start, padded with 255.
static void readPalette(Reader &in, long size)
{
    in.seek(size > kPaletteBytes ? size - kPaletteBytes : 0);
    unsigned char bytes[kPaletteBytes];
    in.read(bytes, sizeof bytes);
    for (int i = 0; i < kPaletteBytes; i++)
        pal[i] = bytes[i] >> 2;
}

// Run-length decoding from offset 128: calls emit(value, count) until count
// pixels are out. Runs are cut at the last pixel and may cross rows.
template <typename Emit>
static void decode(Reader &in, long count, Emit emit)
{
    in.seek(kHeaderBytes);
    while (count > 0) {
        Run r = readRun(in, count);
        if (!emit(r.value, r.length))
            return;
        count -= r.length;
    }
}

// The same decoding into a block, where a pixel is a byte. Runs go out in
// batches of as many as surely lie whole in the chunk (two bytes each at
// most) and fit in the block with room to spare (63 pixels each at most),
// with no test inside the batch: a run is stored as 16 bytes, or 64 when
// longer, from its start, and the next one writes over what lies past its
// end. What is left between batches goes through readRun.
static void decodeToBlock(Reader &in, unsigned char *out, long count)
{
    constexpr long kShort = 16, kLong = 64, kLongestRun = kPastEnd - kRunMark;
    in.seek(kHeaderBytes);
    unsigned char *end = out + count;
    while (out < end) {
        const unsigned char *p = in.chunk + in.at;
        long bytes = (long)(in.held - in.at) / 2;
        long room = end - out >= kLong ? (end - out - kLong) / kLongestRun + 1 : 0;
        long n = bytes < room ? bytes : room;
        for (; n > 0; n--) {
            unsigned b = *p++;
            if (b <= kRunMark) {
                *out++ = (unsigned char)b;
                continue;
            }
            long length = b - kRunMark;
            b = *p++;
            memset(out, (int)b, kShort);
            if (length > kShort)
                memset(out + kShort, (int)b, kLong - kShort);
            out += length;
        }
        in.at = p - in.chunk;
        if (out == end)
            return;
        Run r = readRun(in, end - out);
        memset(out, r.value, r.length);
        out += r.length;
    }
}

// Copies a w x h rectangle of palette indices (rows `stride` apart) to
// pixel offset `at` of the frame, addressed linearly: a row that runs past
// the right edge goes on in the next frame row, and whatever lies at or past
// the end of the buffer is dropped. Image pixels are the low 8, 16 or all 32
// bits of I2COLOR. The key, when on, leaves pixels of that index untouched.
template <bool Keyed, typename T>
static void copyRect(const FrameWriter<T> &f, long at, const unsigned char *src, long stride,
                     long w, long h, unsigned key)
{
    for (long row = 0; row < h; row++, at += Wancho) {
        long n = f.cut(at, w);
        if (n == 0)
            return;
        const unsigned char *line = src + row * stride;
        T *dst = f.base + at;
        // One pixel is a loop of a few bytes, and where such a loop happens to
        // straddle a 32- or 64-byte line of code the processor takes an extra
        // fetch per pixel, up to twice the time. Four pixels a turn share it.
#pragma GCC unroll 4
        for (long i = 0; i < n; i++) {
            unsigned k = line[i];
            if (Keyed && k == key)
                continue;
            dst[i] = (T)I2COLOR[k];
        }
    }
}

template <bool Keyed>
static void copyToFrame(long at, const unsigned char *src, long stride, long w, long h,
                        unsigned key)
{
    writeFrame([&](auto f) { copyRect<Keyed>(f, at, src, stride, w, h, key); });
}

static void blockSize(const unsigned char *block, long &width, long &height)
{
    width = block[0] | block[1] << 8;
    height = block[2] | block[3] << 8;
}

// The source rectangle is cut to the block; a part cut off on the left or
// at the top moves the destination by the same amount.
static void copyBlock(int slot, int dx, int dy, int sx, int sy, int w, int h, bool keyed)
{
    if (!validSlot(slot) || !grafi[slot])
        return;
    // Positions count as unsigned: a negative one lies past the end of any frame.
    if (dx < 0 || dy < 0)
        return;
    const unsigned char *block = grafi[slot];
    long width, height;
    blockSize(block, width, height);
    long x0 = sx, y0 = sy, x1 = (long)sx + w, y1 = (long)sy + h;
    long tx = dx, ty = dy;
    if (x0 < 0) {
        tx -= x0;
        x0 = 0;
    }
    if (y0 < 0) {
        ty -= y0;
        y0 = 0;
    }
    if (x1 > width)
        x1 = width;
    if (y1 > height)
        y1 = height;
    if (x1 <= x0 || y1 <= y0)
        return;
    long at = ty * Wancho + tx;
    const unsigned char *src = block + kBlockHeader + y0 * width + x0;
    if (keyed && SETIM >= kKeyOn)
        copyToFrame<true>(at, src, width, x1 - x0, y1 - y0, SETIM & 0xFF);
    else
        copyToFrame<false>(at, src, width, x1 - x0, y1 - y0, 0);
}

// Draws decoded pixels straight into the frame at (CX, CY), linearly
// addressed; stops once a row starts past the end of the buffer, since no
// later pixel can land inside it.
template <typename T>
static void decodeToFrame(const FrameWriter<T> &f, Reader &in, long width, long height)
{
    long rowStart = (long)(CY & 0xFFFF) * Wancho + (CX & 0xFFFF);
    long col = 0;
    decode(in, width * height, [&](int value, long run) {
        T v = f.colour(value);
        while (run > 0) {
            if (rowStart >= f.pixels)
                return false;
            long n = width - col < run ? width - col : run;
            long first = rowStart + col;
            f.fill(first, f.cut(first, n), v);
            col += n;
            run -= n;
            if (col == width) {
                col = 0;
                rowStart += Wancho;
            }
        }
        return true;
    });
}

// Frees the slot's block and stands for a failed allocation.
static void giveUpBlock(int slot)
{
    free(grafi[slot]);
    grafi[slot] = nullptr;
    error(kOutOfMemory);
    closeFile();
}

void loadblock(int slot, const char *path)
{
    if (!validSlot(slot))
        return;
    pf = fopen_regular(path);
    if (!pf)
        return;
    long size = fileSize();
    long width, height;
    Reader in;
    if (size < kHeaderBytes || !readHeader(in, width, height)) {
        closeFile();
        return;
    }
    free(grafi[slot]);
    grafi[slot] = nullptr;
    bool sane = width <= kMaxBlockSide && height <= kMaxBlockSide &&
                width * height <= kMaxBlockPixels;
    unsigned char *block =
        sane ? static_cast<unsigned char *>(malloc(width * height + kBlockHeader)) : nullptr;
    if (!block) {
        giveUpBlock(slot);
        return;
    }
    grafi[slot] = block;
    free(grafip[slot]);
    grafip[slot] = static_cast<unsigned char *>(calloc(kSlotPaletteBytes, 1));
    if (!grafip[slot]) {
        giveUpBlock(slot);
        return;
    }
    block[0] = (unsigned char)width;
    block[1] = (unsigned char)(width >> 8);
    block[2] = (unsigned char)height;
    block[3] = (unsigned char)(height >> 8);
    decodeToBlock(in, block + kBlockHeader, width * height);
    readPalette(in, size);
    memcpy(grafip[slot], pal, kPaletteBytes);
    closeFile();
}

void putz(int slot, int dx, int dy, int sx, int sy, int w, int h)
{
    copyBlock(slot, dx, dy, sx, sy, w, h, true);
}

void putblock(int slot, int x, int y)
{
    if (!validSlot(slot) || !grafi[slot])
        return;
    long width, height;
    blockSize(grafi[slot], width, height);
    copyBlock(slot, x, y, 0, 0, (int)width, (int)height, false);
}

void loadpcx(const char *path)
{
    pf = fopen_regular(path);
    if (!pf)
        return;
    long size = fileSize();
    if (size < kHeaderBytes) {
        closeFile();
        return;
    }
    Reader in;
    readPalette(in, size);
    paletapal();
    long width, height;
    if (!readHeader(in, width, height)) {
        closeFile();
        return;
    }
    writeFrame([&](auto f) { decodeToFrame(f, in, width, height); });
    closeFile();
}

void paletablock(int slot)
{
    if (!validSlot(slot) || !grafip[slot])
        return;
    memcpy(pal, grafip[slot], kPaletteBytes);
    paletapal();
}

void getz()
{
    fputs("rutina de getz no implementada ", stdout);
}

void getblock()
{
    fputs("rutina de getblock no implementada ", stdout);
}
