// The main of every test program: the warden that ends what the tests start
// however the program ends, X errors as failures of the test that caused
// them, and with KORA_DEPTH set a private X server of that depth.
#include <cstdio>

#include <gtest/gtest.h>

#include "procs.h"
#include "xerrors.h"
#include "xserver.h"

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (!startWarden()) {
        perror("cannot start the warden of the test's processes");
        return 1;
    }
    failTestsOnXErrors();
    PrivateX server;
    if (int depth = testDepth()) {
        if (!server.start(depth))
            return 1;
    }
    int result = RUN_ALL_TESTS();
    server.stop();
    return result;
}
