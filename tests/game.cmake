# End-to-end tests of the real game binary at depths 24 and 8, each case a
# ctest entry of its own so that they run side by side.
kora_test(NAME game_e2e_test SOURCES game_e2e_test.cpp DEPTHS 24 8 LABELS e2e TIMEOUT 180
          GAME PRELOAD fakedsp fakerand)
