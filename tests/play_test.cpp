// The gravity step and the speed table, called directly on a test sheet.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "deziv1.h"
#include "koraxx.h"
#include "testsheet.h"

using namespace deziv1;

static void openGame()
{
    static bool open = false;
    if (open)
        return;
    char dir[] = "/tmp/deziv1-play-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(chdir(dir), 0);
    ASSERT_TRUE(writeTestSheet("tazu1.pcx", 1));
    strcpy(VARI, "Deziv1");
    mode(10);
    SETBUFFER = 1;
    loadblock(1, "tazu1.pcx");
    paletapal();
    open = true;
}

static int cell(int lane, int row)
{
    return cu[lane * kRows + row];
}

// A piece resting on the floor of the middle lane after a blocked step:
// the next gravity step lands it.
static void restingPiece(int32_t score)
{
    inicializar();
    pi = 1;
    pi1 = 2;
    pi2 = 3;
    zpi = 4;
    zpi1 = 5;
    zpi2 = 6;
    x = xx = 3;
    y = yy = 12;
    y1 = 12;
    ppieza(x, y, pi, pi1, pi2);
    pu = score;
    velo1 = 60;
    ti1 = 0;
}

TEST(Play, TheSpeedTableIsAppliedToTheScoreAfterALanding)
{
    openGame();
    struct Case {
        int32_t before, after, delay;
    } cases[] = {
        {19990, 20000, 60}, {19991, 20001, 50}, {29990, 30000, 50}, {29991, 30001, 40},
        {49991, 50001, 20}, {69990, 70000, 15}, {69991, 70001, 10}, {0, 10, 60},
    };
    for (const Case &c : cases) {
        restingPiece(c.before);
        avance();
        EXPECT_EQ(pu, c.after);
        EXPECT_EQ(velo1, c.delay) << "score " << c.after;
        // The piece stays in the well; the next one is written at the spawn
        // place and has taken its first step.
        EXPECT_EQ(cell(5, 13), 3);
        EXPECT_EQ(cell(5, 14), 1);
        EXPECT_EQ(cell(5, 15), 2);
        EXPECT_EQ(pi, 4);
        EXPECT_EQ(pi1, 5);
        EXPECT_EQ(pi2, 6);
        EXPECT_EQ(cell(5, 2), 4);
        EXPECT_EQ(y1, 0);
        EXPECT_EQ(y, 1);
    }
}

TEST(Play, FallDelayTable)
{
    struct Case {
        int32_t score, delay;
    } cases[] = {
        {-5, 60}, {20000, 60}, {20001, 50}, {40000, 40}, {40001, 30}, {60000, 20},
        {60001, 15}, {70000, 15}, {70001, 10}, {2147483647, 10},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fallDelay(c.score), c.delay) << c.score;
}

TEST(Play, AStepMovesThePieceDownOnlyWhenItIsDue)
{
    openGame();
    restingPiece(0);
    y1 = 11;   // the last step moved it: no landing yet
    avance();
    EXPECT_EQ(y, 13) << "the play loop tests the new place and puts it back";
    EXPECT_EQ(y1, 12);
    EXPECT_GE((unsigned)(ti1 - Ctime() + 1), 60u);

    // Not due: nothing moves.
    y = 12;
    avance();
    EXPECT_EQ(y, 12);
    EXPECT_EQ(pu, 0);
}

TEST(Play, ADeadlineFarAheadStartsAgainFromNow)
{
    openGame();
    restingPiece(0);
    y1 = 11;
    velo1 = 60;
    ti1 = Ctime() + 5000;   // as after a wrap of the clock
    avance();
    EXPECT_EQ(y, 12) << "the step is not due yet";
    int gap = ti1 - Ctime();
    EXPECT_GE(gap, 58);
    EXPECT_LE(gap, 60);
}
