// Pictures read from files (PNG, PCX, anything ImageMagick's convert reads),
// as 8-bit RGB.
#pragma once

#include <string>
#include <vector>

struct Rgb {
    int width = 0, height = 0;
    std::vector<unsigned char> px;   // R, G, B a pixel, rows top first
    const unsigned char *at(int x, int y) const { return &px[((size_t)y * width + x) * 3]; }
};

// The picture in the file, or an empty one (width 0) when it cannot be read.
Rgb readPicture(const std::string &path);
