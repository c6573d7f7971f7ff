// Inside the library only: the frame buffer as every writer sees it.
#pragma once

#include <cstdint>
#include <cstring>

#include "koraxx.h"

// The frame buffer seen through pixels of one width, T: 1, 2 or 4 bytes.
// A writer gets one from writeFrame, works out once at entry which part of
// its run lies inside (cut), and then stores with a plain loop.
template <typename T>
struct FrameWriter {
    T *base;       // pixel 0, the top left of the frame
    long pixels;   // pixels the buffer holds: every store stays below this offset

    // The stored value of palette entry k: the low 8, 16 or all 32 bits of
    // I2COLOR[k], at every width (the colormap cell numbered k at depth 8
    // need not hold palette entry k).
    static T colour(unsigned k) { return (T)I2COLOR[k & 0xFF]; }

    // How many of the n pixels from offset at lie before the end of the
    // buffer; the caller starts at 0 or later.
    long cut(long at, long n) const
    {
        if (at >= pixels || n <= 0)
            return 0;
        return n < pixels - at ? n : pixels - at;
    }

    // n pixels of v from offset at, already cut. Bytes are a memset; wider
    // pixels go in blocks of a fixed count, which the compiler stores in
    // whole vector registers.
    void fill(long at, long n, T v) const
    {
        T *p = base + at;
        if constexpr (sizeof(T) == 1) {
            if (n > 0)
                memset(p, v, n);
            return;
        }
        constexpr long kBlock = 64 / sizeof(T);
        for (; n >= kBlock; n -= kBlock, p += kBlock)
            for (long i = 0; i < kBlock; i++)
                p[i] = v;
        for (; n > 0; n--)
            *p++ = v;
    }
};

// The pixels a writer may touch: the frame, or the allocation where that is
// smaller; none for a frame without width or height.
template <typename T>
inline long heldPixels()
{
    if (Wancho <= 0 || Walto <= 0 || tamaBuffer <= 0)
        return 0;
    long frame = (long)Wancho * Walto;
    long held = tamaBuffer / (long)sizeof(T);
    return frame < held ? frame : held;
}

// True while a whole frame sent from shared memory may still be unread by
// the server; awaitFrameRead waits for the reply that says it has been.
extern bool frameInFlight;
void awaitFrameRead();

// Returns at once unless a frame is in flight: a plot or a text cell pays
// one test, not a call.
inline void settleFrame()
{
    if (frameInFlight)
        awaitFrameRead();
}

// Waits for the server to have read the frame last sent (settleFrame),
// picks the pixel width once from nbscreen (1, 2, anything else 4), points
// that width's write cursor at the frame and its end mark at the end of the
// buffer, and calls write with a FrameWriter of that width.
template <typename Write>
inline void writeFrame(Write write)
{
    settleFrame();
    switch (nbscreen) {
    case 1:
        pv = pvx;
        pv1 = pvx + tamaBuffer;
        write(FrameWriter<unsigned char>{pv, heldPixels<unsigned char>()});
        break;
    case 2:
        pvs = reinterpret_cast<uint16_t *>(pvx);
        pvs1 = reinterpret_cast<uint16_t *>(pvx + tamaBuffer);
        write(FrameWriter<uint16_t>{pvs, heldPixels<uint16_t>()});
        break;
    default:
        pvi = reinterpret_cast<uint32_t *>(pvx);
        pvi1 = reinterpret_cast<uint32_t *>(pvx + tamaBuffer);
        write(FrameWriter<uint32_t>{pvi, heldPixels<uint32_t>()});
        break;
    }
}
