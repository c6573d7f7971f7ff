// What every fuzz target shares: a private directory for the input file, a
// small frame buffer of exact size in place of the window's, and the way a
// target reports a broken promise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// scratchDir: the process's own directory, made on first use, removed at exit.
const std::string &scratchDir();
// writeScratch: the input as the file `name` of that directory; returns its path.
std::string writeScratch(const char *name, const uint8_t *data, size_t size);

// broken: prints what the library did wrong and aborts, which libFuzzer
// records as a crash with the input that caused it.
[[noreturn]] void broken(const char *what);

// SmallFrame: the library's frame becomes a heap buffer of exactly w x h
// pixels of nb bytes, so that any write past it is a sanitizer report, and
// drawing is buffered. Every pixel starts as kUntouched's low bytes.
struct SmallFrame {
    static constexpr unsigned char kUntouched = 0xEE;
    int w, h, nb;
    unsigned char *mem;
    SmallFrame(int width, int height, int bytes);
    ~SmallFrame();
    SmallFrame(const SmallFrame &) = delete;
    SmallFrame &operator=(const SmallFrame &) = delete;
    size_t size() const { return (size_t)w * h * nb; }
    // Points the library at this frame again (after another one was made).
    void use() const;
};

// The pixel widths of the library's three copy paths.
constexpr int kPixelWidths[] = {1, 2, 4};
