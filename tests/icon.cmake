# The icon files and the desktop entry that names them.
kora_test(NAME icon_test SOURCES icon_test.cpp DATA ENV "SOURCE_DIR=${CMAKE_SOURCE_DIR}")
