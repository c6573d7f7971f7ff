// Fixtures of the drawing tests: the one screen a test process opens, and a
// small frame buffer of the test's own, with guard bytes on both sides, that
// the library's writers draw into in place of the real one.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <X11/Xlib.h>

#include "capture.h"
#include "koraxx.h"
#include "screen.h"

// The X pixel value the window shows for colour c, drawn by a primitive or
// text, buffered or direct: its entry of the direct pixel table.
inline unsigned long windowPixel(int c)
{
    return ICOLOR[c & 0xFF];
}

// Stand-in pixel tables: for every index the low byte, the low 16 bits and
// the whole value differ from the index itself and from each other index.
inline unsigned long testPixel(int k)
{
    return 0x7F000000ul | (unsigned long)k << 16 | (unsigned long)(k ^ 0x5A) << 8 |
           (unsigned long)(255 - k);
}

struct FakeFrame {
    static constexpr int kGuard = 256;          // bytes on each side
    static constexpr unsigned char kGuardByte = 0xA5;
    static constexpr unsigned long kUntouched = 0xEEEEEEEEul;   // what no test draws

    int w, h, nb;
    std::vector<unsigned char> mem;

    FakeFrame(int width, int height, int bytes) : w(width), h(height), nb(bytes)
    {
        saved = {Wancho, Walto, nbscreen, tamaBuffer, SETBUFFER, pvx};
        memcpy(savedI2, I2COLOR, sizeof I2COLOR);
        mem.assign(2 * kGuard + (size_t)w * h * nb, kGuardByte);
        Wancho = w;
        Walto = h;
        nbscreen = nb;
        tamaBuffer = w * h * nb;
        pvx = mem.data() + kGuard;
        SETBUFFER = 1;
        for (int k = 0; k < 256; k++)
            I2COLOR[k] = testPixel(k);
        fill(kUntouched);
    }
    ~FakeFrame()
    {
        Wancho = saved.w;
        Walto = saved.h;
        nbscreen = saved.nb;
        tamaBuffer = saved.size;
        SETBUFFER = saved.setbuffer;
        pvx = saved.base;
        memcpy(I2COLOR, savedI2, sizeof I2COLOR);
    }
    FakeFrame(const FakeFrame &) = delete;
    FakeFrame &operator=(const FakeFrame &) = delete;

    // The value as stored: 1, 2 or 4 bytes in native order.
    unsigned long atOffset(long o) const
    {
        const unsigned char *p = mem.data() + kGuard + o * nb;
        if (nb == 1)
            return *p;
        if (nb == 2) {
            uint16_t v;
            memcpy(&v, p, 2);
            return v;
        }
        uint32_t v;
        memcpy(&v, p, 4);
        return v;
    }
    unsigned long at(int x, int y) const { return atOffset((long)y * w + x); }
    bool touched(int x, int y) const { return at(x, y) != stored(kUntouched); }

    // A full value kept to the frame's pixel width.
    unsigned long stored(unsigned long v) const
    {
        return nb == 1 ? v & 0xFF : nb == 2 ? v & 0xFFFF : v & 0xFFFFFFFFul;
    }
    // What primitives and text store for colour c, and image copies for index k.
    unsigned long colour(int c) const { return stored(testPixel(c)); }
    unsigned long image(int k) const { return stored(testPixel(k)); }

    void fill(unsigned long v)
    {
        for (long o = 0; o < (long)w * h; o++) {
            unsigned char *p = mem.data() + kGuard + o * nb;
            if (nb == 1)
                *p = (unsigned char)v;
            else if (nb == 2) {
                uint16_t s = (uint16_t)v;
                memcpy(p, &s, 2);
            } else {
                uint32_t s = (uint32_t)v;
                memcpy(p, &s, 4);
            }
        }
    }
    bool guardsIntact() const
    {
        for (int i = 0; i < kGuard; i++)
            if (mem[i] != kGuardByte || mem[mem.size() - 1 - i] != kGuardByte)
                return false;
        return true;
    }
    // Every pixel value in order, for comparing two frames.
    std::vector<unsigned long> pixels() const
    {
        std::vector<unsigned long> v;
        for (long o = 0; o < (long)w * h; o++)
            v.push_back(atOffset(o));
        return v;
    }

private:
    struct {
        int w, h, nb, size, setbuffer;
        unsigned char *base;
    } saved;
    unsigned long savedI2[256];
};

constexpr int kPixelWidths[] = {1, 2, 4};

// A scratch directory of the test process for the files it writes.
// It is removed when the process ends.
inline std::string scratchDir()
{
    static struct Dir {
        std::string path;
        Dir()
        {
            char tmpl[] = "/tmp/drawing-test-XXXXXX";
            if (mkdtemp(tmpl))
                path = tmpl;
        }
        ~Dir()
        {
            if (!path.empty())
                std::filesystem::remove_all(path);
        }
    } dir;
    return dir.path;
}

inline std::string writeFile(const std::string &name, const std::vector<unsigned char> &bytes)
{
    std::string path = scratchDir() + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (f) {
        if (!bytes.empty())
            fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    return path;
}
