// Fuzz target: a PCX file through loadblock, checked against a plain decoder
// of the same format, then the block drawn with putblock and keyed putz.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "harness.h"
#include "koraxx.h"

constexpr int kSlot = 3;
constexpr size_t kHeader = 128;
constexpr size_t kPalette = 768;
constexpr int kFrameW = 37, kFrameH = 11;   // odd sizes, so rows wrap unevenly
constexpr long kCheckedPixels = 1L << 20;   // bigger blocks are only drawn, not compared
constexpr int kKeyOn = 256;

// Byte i of the file, 255 past its end.
static int byteAt(const uint8_t *data, size_t size, size_t i)
{
    return i < size ? data[i] : 255;
}

// The pixels as the format defines them: from offset 128, a byte above 192
// repeats the next one (byte - 192) times, any other byte is one pixel.
static std::vector<unsigned char> reference(const uint8_t *data, size_t size, long count)
{
    std::vector<unsigned char> px;
    px.reserve(count);
    size_t at = kHeader;
    while ((long)px.size() < count) {
        if (at >= size) {
            px.resize(count, 255);
            break;
        }
        int b = byteAt(data, size, at++);
        long run = 1;
        if (b > 192) {
            run = b - 192;
            b = byteAt(data, size, at++);
        }
        for (long i = 0; i < run && (long)px.size() < count; i++)
            px.push_back((unsigned char)b);
    }
    return px;
}

static void freeSlot()
{
    free(grafi[kSlot]);
    free(grafip[kSlot]);
    grafi[kSlot] = grafip[kSlot] = nullptr;
}

static void checkBlock(const uint8_t *data, size_t size)
{
    const unsigned char *block = grafi[kSlot];
    long width = (data[8] | data[9] << 8) + 1L;
    width += width & 1;
    long height = (data[10] | data[11] << 8) + 1L;
    if ((block[0] | block[1] << 8) != width || (block[2] | block[3] << 8) != height)
        broken("the block header is not the file's even width and height");
    if (!grafip[kSlot])
        broken("a block without its palette");
    size_t from = size > kPalette ? size - kPalette : 0;
    for (size_t i = 0; i < kPalette; i++)
        if (grafip[kSlot][i] != byteAt(data, size, from + i) >> 2 || pal[i] != grafip[kSlot][i])
            broken("the palette is not the file's last 768 bytes in 6 bits");
    if (width * height > kCheckedPixels)
        return;
    std::vector<unsigned char> want = reference(data, size, width * height);
    if (memcmp(block + 4, want.data(), want.size()) != 0)
        broken("the decoded pixels differ from the plain decoder");
}

static void draw()
{
    const unsigned char *block = grafi[kSlot];
    int width = block[0] | block[1] << 8, height = block[2] | block[3] << 8;
    for (int nb : kPixelWidths) {
        SmallFrame f(kFrameW, kFrameH, nb);
        putblock(kSlot, 0, 0);
        putblock(kSlot, kFrameW - 2, kFrameH - 1);
        SETIM = kKeyOn | block[4];
        putz(kSlot, 5, 3, 1, 1, width, height);
        putz(kSlot, 0, 0, -2, -3, 9, 9);
        SETIM = 0;
    }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    for (int k = 0; k < 256; k++)
        I2COLOR[k] = 0x01010101ul * (unsigned long)(255 - k);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string path = writeScratch("block.pcx", data, size);
    {
        SmallFrame message(kFrameW * 8, 8, 1);   // where a refused block's error(8) goes
        loadblock(kSlot, path.c_str());
    }
    if (size < kHeader) {
        if (grafi[kSlot] || grafip[kSlot])
            broken("a file shorter than a PCX header gave a block");
        return 0;
    }
    if (grafi[kSlot]) {
        checkBlock(data, size);
        draw();
    }
    freeSlot();
    return 0;
}
