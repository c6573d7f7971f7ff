# The demo player against the real game, the install tree and its launcher,
# and scripts/run-game without a display: one ctest entry each, side by side.
add_executable(demo_test demo_test.cpp)
target_link_libraries(demo_test PRIVATE testmain)
set(DEMO_TEST_ENV
  "DEZIV1_BIN=$<TARGET_FILE:deziv1>;DEMO_BIN=$<TARGET_FILE:deziv1-demo>;DATA_DIR=${CMAKE_BINARY_DIR}/data;BUILD_DIR=${CMAKE_BINARY_DIR};SOURCE_DIR=${CMAKE_SOURCE_DIR}")
foreach(d 24 8)
  add_test(NAME demo_plays_d${d} COMMAND demo_test --gtest_filter=Demo.*)
  set_tests_properties(demo_plays_d${d} PROPERTIES LABELS e2e TIMEOUT 120
    ENVIRONMENT "KORA_DEPTH=${d};${DEMO_TEST_ENV}")
endforeach()
add_test(NAME demo_install COMMAND demo_test --gtest_filter=Install.PutsTheGameInPlace*)
add_test(NAME demo_launcher_d24 COMMAND demo_test --gtest_filter=Install.TheLauncher*)
add_test(NAME demo_run_game COMMAND demo_test --gtest_filter=RunGame.*)
set_tests_properties(demo_install demo_run_game PROPERTIES LABELS e2e TIMEOUT 120
  ENVIRONMENT "${DEMO_TEST_ENV}")
set_tests_properties(demo_launcher_d24 PROPERTIES LABELS e2e TIMEOUT 120
  ENVIRONMENT "KORA_DEPTH=24;${DEMO_TEST_ENV}")
