# The score file against other runs and users, odd files, permissions, a
# full disk, failing syncs and saves killed at every step (the fileops seam
# linked in), and every reader against files that are not regular. The readers'
# error messages need a screen; nothing else here looks at one.
kora_test(NAME scorefile_test SOURCES scorefile_test.cpp support/fileops.c LIBS deziv1_core korasnd koraxx DEPTHS 24)
