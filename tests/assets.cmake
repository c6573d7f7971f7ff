# The generated data files: the sheets, the font file and the sounds, read
# back from the build's data directory, and on a screen at depths 8 and 24.
set(ASSETS_ENV "DATA_DIR=${CMAKE_BINARY_DIR}/data;MAKEASSETS=$<TARGET_FILE:makeassets>")
kora_test(NAME assets_test SOURCES assets_test.cpp LIBS koraxx ENV ${ASSETS_ENV})
add_dependencies(assets_test data)
kora_test(NAME assets_screen_test SOURCES assets_screen_test.cpp LIBS koraxx DEPTHS 8 24 ENV ${ASSETS_ENV})
add_dependencies(assets_screen_test data)
