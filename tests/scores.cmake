# The score table. The game's waits are real (2.8 s for the table, 3 s for
# the write error), so each group of tests is a ctest entry of its own at
# each depth, with its own X server, and the groups run side by side.
add_executable(scores_test scores_test.cpp)
target_link_libraries(scores_test PRIVATE testmain input_screen deziv1_core)
set(SCORES_GROUPS ScoresQualify ScoresRanks ScoresFile ScoresOpenFailure ScoresWriteFailure ScoresScreens)
foreach(g ${SCORES_GROUPS})
  set(depths 24 8)
  if(g STREQUAL ScoresScreens)
    set(depths 24 16 8)
  endif()
  foreach(d ${depths})
    add_test(NAME scores_${g}_d${d} COMMAND scores_test --gtest_filter=${g}.*)
    set_tests_properties(scores_${g}_d${d} PROPERTIES
      ENVIRONMENT "KORA_DEPTH=${d}" LABELS unit TIMEOUT 120)
  endforeach()
endforeach()
