// The icon files as a desktop reads them: PNG at every size, decoded by
// ImageMagick, transparent around the rounded frame, the piece and the two
// landed tiles in their cells; and the desktop entry that names the icon.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"

namespace {

std::string data(const std::string &name)
{
    const char *dir = getenv("DATA_DIR");
    return std::string(dir ? dir : "") + "/" + name;
}

std::string run(const std::string &cmd, int *status = nullptr)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int st = pclose(p);
    if (status)
        *status = st;
    return out;
}

struct Mean {
    double r, g, b, a;
};

// Which colour a cell of the scene must show, told by its mean colour.
enum Hue { kDark, kRed, kGreen, kBlue, kYellow, kPurple };

struct Cell {
    int col, row;
    Hue hue;
    const char *what;
};
constexpr Cell kCells[] = {
    // col row  hue
    {1, 0, kBlue, "top tile of the piece"},
    {1, 1, kRed, "middle tile of the piece"},
    {1, 2, kGreen, "bottom tile of the piece"},
    {0, 2, kYellow, "landed tile on the left"},
    {2, 2, kPurple, "landed tile on the right"},
    {0, 0, kDark, "empty cell top left"},
    {2, 1, kDark, "empty cell on the right"},
};

bool shows(const Mean &m, Hue hue)
{
    switch (hue) {
    case kDark:
        return m.r < 60 && m.g < 60 && m.b < 90;
    case kRed:
        return m.r > 1.8 * m.g && m.r > 1.8 * m.b;
    case kGreen:
        return m.g > 1.4 * m.r && m.g > 1.4 * m.b;
    case kBlue:
        return m.b > 1.5 * m.r && m.b > 1.2 * m.g;
    case kYellow:
        return m.r > 1.5 * m.b && m.g > 1.3 * m.b;
    case kPurple:
        return m.r > 1.2 * m.g && m.b > 1.3 * m.g;
    }
    return false;
}

class IconFile : public testing::TestWithParam<int> {
};

TEST_P(IconFile, IsAnRgbaPngOfItsSizeShowingThePieceInTheWell)
{
    int size = GetParam();
    std::string s = std::to_string(size);
    std::string path = data("icons/hicolor/" + s + "x" + s + "/apps/deziv1.png");
    ASSERT_FALSE(readFile(path).empty()) << path;
    int status = -1;
    // ImageMagick 7 follows the channels with their count: "srgba 4.0".
    std::string format = run("identify -format '%m %w %h %[channels]' '" + path + "' 2>&1", &status);
    EXPECT_TRUE(format == "PNG " + s + " " + s + " srgba" ||
                format == "PNG " + s + " " + s + " srgba 4.0")
        << format;
    EXPECT_EQ(status, 0);
    std::string px = run("convert '" + path + "' -depth 8 rgba:- 2>/dev/null");
    ASSERT_EQ(px.size(), (size_t)size * size * 4);
    auto at = [&](int x, int y, int c) { return (unsigned char)px[((size_t)y * size + x) * 4 + c]; };

    // The rounded corners leave the corner pixels (nearly) transparent; the
    // frame's sides and the inside are opaque.
    for (int c : {0, size - 1})
        for (int r : {0, size - 1})
            EXPECT_LT(at(c, r, 3), size < 24 ? 64 : 1) << "corner " << c << "," << r;
    EXPECT_EQ(at(size / 2, 0, 3), 255);
    EXPECT_EQ(at(0, size / 2, 3), 255);
    EXPECT_EQ(at(size / 2, size / 2, 3), 255);

    // The frame, a sixteenth of the size wide and at least a pixel: gold in
    // its middle, red and green well above blue.
    int f = std::max(1, (int)std::lround(size / 16.0));
    double fr = at(size / 2, f / 2, 0), fg = at(size / 2, f / 2, 1), fb = at(size / 2, f / 2, 2);
    if (f >= 2) {
        EXPECT_TRUE(fr > 1.3 * fb && fg > 1.1 * fb) << fr << " " << fg << " " << fb;
    }

    // Every cell's middle half shows its tile's colour or the dark well.
    double inner = size - 2.0 * f, cell = inner / 3;
    for (const Cell &k : kCells) {
        Mean m = {0, 0, 0, 0};
        int n = 0;
        for (int y = (int)(f + cell * (k.row + 0.25)); y < (int)(f + cell * (k.row + 0.75)); y++)
            for (int x = (int)(f + cell * (k.col + 0.25)); x < (int)(f + cell * (k.col + 0.75)); x++) {
                m = {m.r + at(x, y, 0), m.g + at(x, y, 1), m.b + at(x, y, 2), m.a + at(x, y, 3)};
                n++;
            }
        ASSERT_GT(n, 0);
        m = {m.r / n, m.g / n, m.b / n, m.a / n};
        EXPECT_TRUE(shows(m, k.hue)) << k.what << ": mean " << m.r << " " << m.g << " " << m.b;
        EXPECT_EQ(m.a, 255) << k.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, IconFile, testing::Values(16, 24, 32, 48, 64, 128, 256));

TEST(DesktopEntry, NamesTheIconAndTheWindowClassAndValidates)
{
    const char *src = getenv("SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    std::string path = std::string(src) + "/share/deziv1.desktop";
    std::string entry = readFile(path);
    EXPECT_NE(entry.find("\nIcon=deziv1\n"), std::string::npos);
    EXPECT_NE(entry.find("\nStartupWMClass=Deziv1\n"), std::string::npos);
    int status = -1;
    std::string said = run("desktop-file-validate '" + path + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said, "");
}

} // namespace
