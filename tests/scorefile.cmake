# The score file against other runs, odd files, permissions and killed
# saves, and every reader against files that are not regular. The readers'
# error messages need a screen; nothing else here looks at one.
kora_test(NAME scorefile_test SOURCES scorefile_test.cpp LIBS deziv1_core korasnd koraxx DEPTHS 24)
