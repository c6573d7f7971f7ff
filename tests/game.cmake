# End-to-end tests of the real game binary, one ctest entry per test and
# depth so that they run side by side.
add_executable(game_e2e_test game_e2e_test.cpp)
target_link_libraries(game_e2e_test PRIVATE testmain)
set(GAME_E2E_TESTS
  StartsUpShowsTheTitleAndTheGameScreenAndQuitsOnEscape
  TheFirstPieceFallsARowEvery600msAndLandsOnTheFloorForTenPoints
  SevenAndNineMoveAndEightCyclesBlockedAtTheWalls
  SpaceDropsThePieceAndScoresTwoPointsAPress
  KeysOneToSixRepaintTheWellFromAnotherSheet
  ARestingPieceSlidesOffAndFallsOn
  ARunOfThreeFormedByPlayIsRemovedAndScored
  EscapeDuringTheTitleSequenceHasNoEffect
  GameOverAsksForTheNameShowsTheTableAndStartsAgain)
foreach(t ${GAME_E2E_TESTS})
  foreach(d 24 8)
    add_test(NAME game_${t}_d${d} COMMAND game_e2e_test --gtest_filter=Game.${t})
    set_tests_properties(game_${t}_d${d} PROPERTIES LABELS e2e TIMEOUT 180
      ENVIRONMENT "KORA_DEPTH=${d};DEZIV1_BIN=$<TARGET_FILE:deziv1>;DATA_DIR=${CMAKE_BINARY_DIR}/data;FAKEDSP_PRELOAD=$<GENEX_EVAL:$<TARGET_PROPERTY:fakedsp,PRELOAD>>")
  endforeach()
endforeach()
