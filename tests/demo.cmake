# The demo player against the real game, the install tree and its launcher,
# and scripts/run-game without a display: each case a ctest entry of its own.
kora_test(NAME demo_test SOURCES demo_test.cpp DEPTHS 24 8 LABELS e2e TIMEOUT 120 GAME DEMO
          ENV "BUILD_DIR=${CMAKE_BINARY_DIR}" "SOURCE_DIR=${CMAKE_SOURCE_DIR}")
