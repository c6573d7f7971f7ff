# The demo player against the real game, the install tree and its launcher,
# and scripts/run-game without a display: each case a ctest entry of its own.
kora_test(NAME demo_test SOURCES demo_test.cpp support/procs.cpp DEPTHS 24 8 LABELS e2e TIMEOUT 120
          ENV "DEZIV1_BIN=$<TARGET_FILE:deziv1>" "DEMO_BIN=$<TARGET_FILE:deziv1-demo>"
              "DATA_DIR=${CMAKE_BINARY_DIR}/data" "BUILD_DIR=${CMAKE_BINARY_DIR}"
              "SOURCE_DIR=${CMAKE_SOURCE_DIR}")
add_dependencies(demo_test deziv1 deziv1-demo data)
