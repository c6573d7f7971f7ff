// Every generated sheet on a real screen: every pixel shows its palette
// colour, also after the player has switched through all sets and the score
// screen has put up the default colours (at depth 8 the colours stay
// allocated, so all sets together must fit one colormap).
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include "../deziv1/datafiles.h"
#include "capture.h"
#include "koraxx.h"
#include "screen.h"

namespace {

void openOnce()
{
    openScreenOnce();
    SETBUFFER = 1;
}

std::string sheetPath(int set)
{
    const char *d = getenv("DATA_DIR");
    return std::string(d ? d : "data") + "/" + kSheetFiles[set - 1];
}

// Shows a sheet as the game does after a switch and compares the window
// with the sheet's palette, pixel by pixel.
void expectSheetShown(int set)
{
    loadblock(1, sheetPath(set).c_str());
    ASSERT_NE(grafi[1], nullptr) << sheetPath(set);
    paletablock(1);
    clear(0);
    putblock(1, 0, 0);
    redraw();
    int w = grafi[1][0] | grafi[1][1] << 8, h = grafi[1][2] | grafi[1][3] << 8;
    Grab g(Miventana, 0, 0, w, h);
    ASSERT_NE(g.image, nullptr);
    Colormap map = DefaultColormap(testDisplay(), DefaultScreen(testDisplay()));
    std::map<unsigned long, XColor> shown;
    int wrong = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            unsigned long p = g.at(x, y);
            if (!shown.count(p)) {
                XColor c = {};
                c.pixel = p;
                XQueryColor(testDisplay(), map, &c);
                shown[p] = c;
            }
            const XColor &c = shown[p];
            const unsigned char *want = &grafip[1][3 * grafi[1][4 + y * w + x]];
            if ((c.red >> 10 != want[0] || c.green >> 10 != want[1] || c.blue >> 10 != want[2]) &&
                wrong++ < 3)
                ADD_FAILURE() << "set " << set << " pixel " << x << "," << y;
        }
    EXPECT_EQ(wrong, 0) << "set " << set;
}

TEST(SheetsOnScreen, EverySetShowsItsColoursAfterAllWereShown)
{
    openOnce();
    for (int round = 0; round < 2; round++) {
        for (int set = 1; set <= kSheetCount; set++)
            expectSheetShown(set);
        paleta();   // the score screen between games
    }
}

}  // namespace
