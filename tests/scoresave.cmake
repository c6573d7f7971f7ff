# The score file's safety with the real game: copies saving at once on a
# slow disk (the slowfs preload), a lock held past the wait and through
# quit, a play directory where nothing can be written.
kora_preload(NAME slowfs SOURCE support/slowfs.c)
kora_test(NAME scoresave_e2e_test SOURCES scoresave_e2e_test.cpp DEPTHS 24 LABELS e2e TIMEOUT 240
          GAME PRELOAD fakedsp fakerand slowfs)
