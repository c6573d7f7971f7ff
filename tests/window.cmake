# The game's window as the desktop reads it: class, process, machine and icon.
kora_test(NAME window_test SOURCES window_test.cpp LIBS koraxx DEPTHS 24 8 LABELS e2e TIMEOUT 120
          GAME PRELOAD fakedsp)
