# The icon files and the desktop entry that names them.
kora_test(NAME icon_test SOURCES icon_test.cpp
          ENV "DATA_DIR=${CMAKE_BINARY_DIR}/data;SOURCE_DIR=${CMAKE_SOURCE_DIR}")
add_dependencies(icon_test data)
