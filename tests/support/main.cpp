// The main of every test program: with KORA_DEPTH set it runs the tests
// against a private X server of that depth.
#include <cstdio>

#include <gtest/gtest.h>

#include "xserver.h"

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    PrivateX server;
    if (int depth = testDepth()) {
        if (!server.start(depth))
            return 1;
    }
    int result = RUN_ALL_TESTS();
    server.stop();
    return result;
}
