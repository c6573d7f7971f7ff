// The well on the screen: reset and border, the place test, drawing and
// placing pieces, the spawn place, the preview and the repaint.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "deziv1.h"
#include "koraxx.h"
#include "screen.h"
#include "well_fixture.h"

using namespace deziv1;

static signed char &cell(int lane, int row)
{
    return cu[lane * kRows + row];
}

// Left edge of the window square of place (px, py)'s middle tile.
static int pieceX(int px)
{
    return 210 + 32 * px;
}

TEST(Reset, EmptiesTheWellAndHiddenRowsAndSetsWallsFloorAndMargin)
{
    openWell();
    memset(cu, 3, sizeof cu);
    inicializar();

    // Roles of the cells after a reset: lanes, rows, code; everything else 8.
    struct Part {
        int lane0, lane1, row0, row1;
        signed char code;
    };
    const Part walls[] = {
        {2, 2, 2, 15, 15},  // left wall
        {9, 9, 2, 15, 15},  // right wall
        {2, 9, 16, 16, 15}, // floor
    };
    for (int lane = 0; lane < kLanes; lane++)
        for (int row = 0; row < kRows; row++) {
            signed char want = 8;
            for (const Part &p : walls)
                if (lane >= p.lane0 && lane <= p.lane1 && row >= p.row0 && row <= p.row1)
                    want = p.code;
            EXPECT_EQ(cell(lane, row), want) << "lane " << lane << ", row " << row;
        }
    EXPECT_EQ(wellShown(), WellText(14, "......")) << show(wellShown());
    EXPECT_EQ(INK, 245);
}

// Which of the ten outlines box(232 + i, 0, 444 - i, 457 - i) last drew a pixel, or 0.
static int outlineAt(int px, int py)
{
    int last = 0;
    for (int i = 1; i <= 10; i++) {
        int left = 232 + i, right = 444 - i, bottom = 457 - i;
        bool onSide = (px == left || px == right) && py >= 0 && py <= bottom;
        bool onEdge = (py == 0 || py == bottom) && px >= left && px <= right;
        if (onSide || onEdge)
            last = i;
    }
    return last;
}

TEST(Reset, DrawsTenOutlinesInTheColoursOfIndices254DownTo245AroundTheWell)
{
    openWell();
    clear(0);
    inicializar();
    Grab g(Miventana, 228, 0, 222, 462);
    ASSERT_NE(g.image, nullptr);
    int wrong = 0;
    for (int py = 0; py < 462; py++)
        for (int px = 228; px < 450; px++) {
            // The well paints over the border; around it each pixel keeps the
            // outline drawn last there, or the paper of the cleared frame.
            bool inWell = px >= 242 && px <= 433 && py <= 447;
            int i = outlineAt(px, py);
            int index = inWell ? 8 : i ? 255 - i : 0;
            unsigned long shown = colourShown(g.at(px, py));
            if (!sameColour(shown, paletteColour(index)) && wrong++ < 5)
                ADD_FAILURE() << "(" << px << ", " << py << ") shows colour " << std::hex << shown
                              << ", not that of index " << std::dec << index;
        }
    EXPECT_EQ(wrong, 0);
    // Nine lines on the left, ten on the right, nine at the bottom.
    EXPECT_TRUE(sameColour(colourShown(g.at(241, 200)), paletteColour(246)));
    EXPECT_TRUE(sameColour(colourShown(g.at(434, 200)), paletteColour(245)));
    EXPECT_TRUE(sameColour(colourShown(g.at(300, 448)), paletteColour(246)));
}

TEST(Place, WallsFloorTilesAndThePiecesOwnTilesBlock)
{
    openWell();
    inicializar();
    for (int py = 0; py <= 12; py++) {
        EXPECT_EQ(gpieza(0, py), 1) << "left wall, y " << py;
        EXPECT_EQ(gpieza(7, py), 1) << "right wall, y " << py;
        for (int px = 1; px <= 6; px++)
            EXPECT_EQ(gpieza(px, py), 0) << "empty well, place " << px << ", " << py;
    }
    for (int px = 1; px <= 6; px++)
        EXPECT_EQ(gpieza(px, 13), 1) << "floor, x " << px;

    // One tile in lane 5, row 8 blocks the three places whose cells hold it.
    cell(5, 8) = 4;
    const struct {
        int py;
        signed char blocked;
    } single[] = {{4, 0}, {5, 1}, {6, 1}, {7, 1}, {8, 0}};
    for (auto c : single)
        EXPECT_EQ(gpieza(3, c.py), c.blocked) << "tile in row 8, place 3, " << c.py;
    cell(5, 8) = 8;

    // A piece in the grid at (2, 5), rows 6 to 8 of lane 4, blocks itself.
    ppieza(2, 5, 1, 2, 3);
    const struct {
        int px, py;
        signed char blocked;
    } own[] = {{2, 2, 0}, {2, 3, 1}, {2, 4, 1}, {2, 5, 1}, {2, 6, 1},
               {2, 7, 1}, {2, 8, 0}, {1, 5, 0}, {3, 5, 0}};
    for (auto c : own)
        EXPECT_EQ(gpieza(c.px, c.py), c.blocked) << "place " << c.px << ", " << c.py;
    ppieza(2, 5, 8, 8, 8);
    EXPECT_EQ(gpieza(2, 5), 0);
}

TEST(Draw, IpiezaDrawsItsStripOnlyAndLeavesTheGrid)
{
    openWell();
    inicializar();
    // Drawn into the frame but not copied: must stay off the window.
    putz(1, 242, 416, 32 * 4, 34, 32, 32);
    ipieza(2, 5, 1, 2, 3);
    EXPECT_EQ(tileShown(pieceX(2), 160), 1) << "middle";
    EXPECT_EQ(tileShown(pieceX(2), 192), 2) << "bottom";
    EXPECT_EQ(tileShown(pieceX(2), 128), 3) << "top";
    EXPECT_EQ(tileShown(242, 416), 8) << "only the piece's strip reaches the window";
    for (int lane = 3; lane <= 8; lane++)
        for (int row = 1; row <= 15; row++)
            EXPECT_EQ(cell(lane, row), 8) << "lane " << lane << ", row " << row;
}

TEST(Draw, PpiezaAtTheWallsAndFloorThenErasesWithEmpty)
{
    openWell();
    inicializar();
    // Place, middle, bottom, top; and the well that shows then.
    ppieza(1, 12, 4, 5, 6);
    ppieza(6, 12, 1, 2, 3);
    ppieza(4, 1, 2, 6, 1);
    const WellText placed = {"...1..", "...2..", "...6..", "......", "......", "......", "......",
                             "......", "......", "......", "......", "6....3", "4....1", "5....2"};
    EXPECT_EQ(wellGrid(), placed) << show(wellGrid());
    EXPECT_EQ(wellShown(), placed) << show(wellShown());

    // Two of them erased with the empty tile.
    ppieza(1, 12, 8, 8, 8);
    ppieza(4, 1, 8, 8, 8);
    const WellText erased = fromBottom({".....3", ".....1", ".....2"});
    EXPECT_EQ(wellGrid(), erased) << show(wellGrid());
    EXPECT_EQ(wellShown(), erased) << show(wellShown());
}

TEST(Draw, APieceAtTheSpawnPlaceShowsOnlyItsMiddleAndBottom)
{
    openWell();
    clear(0);
    inicializar();
    ppieza(3, 0, 1, 2, 3);
    EXPECT_EQ(cell(5, 1), 3);
    EXPECT_EQ(cell(5, 2), 1);
    EXPECT_EQ(cell(5, 3), 2);
    EXPECT_EQ(tileShown(306, 0), 1);
    EXPECT_EQ(tileShown(306, 32), 2);
    WellText want(14, "......");
    want[0] = "..1...";
    want[1] = "..2...";
    EXPECT_EQ(wellShown(), want) << show(wellShown());
    // The top tile lies above the window and shows nowhere.
    Grab g(Miventana, 0, 0, 640, 480);
    ASSERT_NE(g.image, nullptr);
    int shown = 0;
    for (int py = 0; py < 480; py++)
        for (int px = 0; px < 640; px++)
            shown += g.at(px, py) == imagePixel(3);
    EXPECT_EQ(shown, 0);
}

TEST(Spawn, TheNextPieceBecomesCurrentAndANewOneShowsInThePreview)
{
    openWell();
    inicializar();
    zpi = 1, zpi1 = 2, zpi2 = 3;
    x = y = xx = yy = 5;
    y1 = 4;
    startSound();
    npieza();
    EXPECT_EQ(pi, 1);
    EXPECT_EQ(pi1, 2);
    EXPECT_EQ(pi2, 3);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(xx, 3);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(yy, 0);
    EXPECT_EQ(y1, 300);
    for (int tile : {zpi, zpi1, zpi2}) {
        EXPECT_GE(tile, 1);
        EXPECT_LE(tile, 6);
    }
    // The preview stands like a piece in the well: top above middle above bottom.
    EXPECT_EQ(previewShown(), (std::vector<int>{zpi, zpi1, zpi2}));
    // Neither the grid nor the well on the screen holds the new piece yet.
    for (int lane = 3; lane <= 8; lane++)
        for (int row = 0; row <= 15; row++)
            EXPECT_EQ(cell(lane, row), 8) << "lane " << lane << ", row " << row;
    EXPECT_EQ(wellShown(), WellText(14, "......")) << show(wellShown());

    ASSERT_TRUE(soundOpen()) << "the test must run on the stand-in sound device";
    EXPECT_EQ(soundWrites(), std::vector<long>{kMoveLength});
    EXPECT_EQ(cuesOf(kMoveByte, kMoveLength), 1) << "the move cue";

    int next[3] = {zpi, zpi1, zpi2};
    npieza();
    EXPECT_EQ(pi, next[0]);
    EXPECT_EQ(pi1, next[1]);
    EXPECT_EQ(pi2, next[2]);
    EXPECT_EQ(previewShown(), (std::vector<int>{zpi, zpi1, zpi2}));
    EXPECT_EQ(cuesOf(kMoveByte, kMoveLength), 2);
}

TEST(Repaint, ShowsEveryCellOfTheWellFromTheGridIncludingFlashAndEmpty)
{
    openWell();
    inicializar();
    WellText want(14, "......");
    for (int row = 2; row <= 15; row++)
        for (int lane = 3; lane <= 8; lane++) {
            signed char code = (signed char)((lane * 5 + row * 3) % 8 + 1);
            cell(lane, row) = code;
            want[row - 2][lane - 3] = code == 7 ? '*' : code == 8 ? '.' : (char)('0' + code);
        }
    // Outside the well proper nothing is drawn.
    cell(5, 1) = 1;
    PAPER = 9;
    repintar();
    EXPECT_EQ(PAPER, 0);
    EXPECT_EQ(wellShown(), want) << show(wellShown());

    for (const char *code : {"*", "."}) {
        for (int row = 2; row <= 15; row++)
            for (int lane = 3; lane <= 8; lane++)
                cell(lane, row) = code[0] == '*' ? 7 : 8;
        repintar();
        EXPECT_EQ(wellShown(), WellText(14, std::string(6, code[0]))) << show(wellShown());
    }
}
