// Reading a picture through convert's PPM output.
#include "picture.h"

#include <cstdio>

#include "files.h"

// Has convert turn the picture into a binary PPM on a pipe and parses that; a bad header or short
// pixel data gives an empty picture.
Rgb readPicture(const std::string &path)
{
    Rgb r;
    FILE *p = popen(("convert " + shq(path) + " -depth 8 ppm:- 2>/dev/null").c_str(), "r");
    if (!p)
        return r;
    int maxval = 0;
    if (fscanf(p, "P6 %d %d %d", &r.width, &r.height, &maxval) == 3 && maxval == 255) {
        // Skips the one whitespace byte between header and pixels.
        fgetc(p);
        r.px.resize((size_t)r.width * r.height * 3);
        if (fread(r.px.data(), 1, r.px.size(), p) != r.px.size())
            r = Rgb();
    } else {
        r = Rgb();
    }
    pclose(p);
    return r;
}
