# The game binary as a desktop program: close requests under window managers
# of the test's own, uncovered screens, name entry through the input method.
kora_test(NAME desktop_test SOURCES desktop_test.cpp DEPTHS 24 8 LABELS e2e TIMEOUT 180
          GAME PRELOAD fakedsp fakerand)
