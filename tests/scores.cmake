# The score table. The game's waits are real (2.8 s for the table, 3 s for
# the write error), so every case is a ctest entry of its own at each depth,
# with its own X server, and they run side by side.
kora_test(NAME scores_test SOURCES scores_test.cpp LIBS input_screen deziv1_core DEPTHS 24 16 8
          TIMEOUT 120)
