# Palette mapping across tile-set switches: the pixel tables and the colour
# requests a caller sees, at every depth.
kora_test(NAME palette_test SOURCES palette_test.cpp LIBS koraxx DEPTHS 8 15 16 24)
