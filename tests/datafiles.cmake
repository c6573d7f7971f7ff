# The real game and its files: two copies in one play directory, data files
# that are FIFOs or devices, the console lines of a game that is killed.
kora_test(NAME datafiles_e2e_test SOURCES datafiles_e2e_test.cpp DEPTHS 24 8 LABELS e2e
          GAME PRELOAD fakedsp)
