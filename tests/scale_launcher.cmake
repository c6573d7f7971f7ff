# The launcher's --help and --version, with a display and without one.
kora_test(NAME scale_launcher_test SOURCES scale_launcher_test.cpp DEPTHS 24 LABELS e2e TIMEOUT 120
          ENV "BUILD_DIR=${CMAKE_BINARY_DIR}" "SOURCE_DIR=${CMAKE_SOURCE_DIR}")
