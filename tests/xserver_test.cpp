// A private X server started while the test process's own runs (a screen of
// another size for a few cases) takes DISPLAY and the test's own connection
// over, and its stop gives both back, so that cases before and after it, and
// several such servers one after another, run in one process.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "screen.h"
#include "xserver.h"

struct ScreenSize {
    int width, height;
};

// The size of the screen the test's own connection is on, after a round
// trip that shows the connection works.
static ScreenSize ownScreen()
{
    Display *d = testDisplay();
    if (!d)
        return {0, 0};
    XSync(d, False);
    return {DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
}

TEST(PrivateXNesting, ServersOfOtherSizesOneAfterAnotherHandTheConnectionBack)
{
    if (!testDepth())
        GTEST_SKIP() << "needs KORA_DEPTH";
    const std::string outer = getenv("DISPLAY");
    const pid_t outerPid = testServerPid();
    ASSERT_GT(outerPid, 0);
    EXPECT_EQ(ownScreen().width, 1024) << "the test main's server";

    const ScreenSize sizes[] = {{800, 600}, {1600, 1200}, {800, 600}};
    for (const ScreenSize &want : sizes) {
        {
            PrivateX inner;
            ASSERT_TRUE(inner.start(testDepth(), want.width, want.height));
            EXPECT_EQ(getenv("DISPLAY"), inner.display);
            EXPECT_EQ(testServerPid(), inner.pid);
            ScreenSize got = ownScreen();
            EXPECT_EQ(got.width, want.width) << "the connection opened before went to the server before";
            EXPECT_EQ(got.height, want.height);
        } // stopped here, with the connection still opened on it
        EXPECT_EQ(getenv("DISPLAY"), outer);
        EXPECT_EQ(testServerPid(), outerPid);
        EXPECT_EQ(ownScreen().width, 1024) << "back on the test main's server, the connection alive";
    }
}

TEST(PrivateXNesting, AServerThatFailsToStartLeavesDisplayAndConnectionAlone)
{
    if (!testDepth())
        GTEST_SKIP() << "needs KORA_DEPTH";
    const std::string outer = getenv("DISPLAY");
    Display *before = testDisplay();
    {
        PrivateX refused;
        // No depth of 3 bits: Xvfb refuses the screen and ends.
        EXPECT_FALSE(refused.start(3, 640, 480));
    }
    EXPECT_EQ(getenv("DISPLAY"), outer);
    EXPECT_EQ(testDisplay(), before) << "the connection kept";
    EXPECT_EQ(ownScreen().width, 1024);
}
