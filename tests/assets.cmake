# The generated data files: the sheets, the font file and the sounds, read
# back from the build's data directory, and on a screen at depths 8 and 24.
kora_test(NAME assets_test SOURCES assets_test.cpp LIBS koraxx DATA PROGRAMS MAKEASSETS=makeassets)
kora_test(NAME assets_screen_test SOURCES assets_screen_test.cpp LIBS koraxx DEPTHS 8 24
          DATA PROGRAMS MAKEASSETS=makeassets)
