# The game binary under an event flood and during tile-set switches.
kora_test(NAME play_events_test SOURCES play_events_test.cpp DEPTHS 8 15 16 24 LABELS e2e TIMEOUT 180
          GAME PRELOAD fakedsp fakerand)
