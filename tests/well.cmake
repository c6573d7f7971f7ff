# The well and the falling piece, match clearing and cascades. The tests that
# hear cues run on the stand-in sound device and open it themselves.
set(WELL_SOUND "LD_PRELOAD=$<TARGET_PROPERTY:fakedsp,PRELOAD>")

# Reset, border, place test, drawing, spawn place, preview, repaint.
kora_test(NAME well_test SOURCES well_test.cpp well_fixture.cpp LIBS deziv1_core
          DEPTHS 8 24 ENV ${WELL_SOUND})
add_dependencies(well_test fakedsp)

# The spawn's tiles, with the clock under the test's control.
kora_test(NAME well_spawn_test SOURCES well_spawn_test.cpp well_fixture.cpp LIBS deziv1_core
          DEPTHS 24)

# The flash of a cascade read from the window while it runs.
kora_test(NAME clearing_flash_test SOURCES clearing_flash_test.cpp well_fixture.cpp LIBS deziv1_core
          DEPTHS 8 24 ENV ${WELL_SOUND})
add_dependencies(clearing_flash_test fakedsp)

# The table of wells: each pass with runs waits 0.8 s, so the table is
# split over shards that run side by side, each with its own X server.
set(CLEARING_SHARDS 4)
add_executable(clearing_test clearing_test.cpp well_fixture.cpp)
target_link_libraries(clearing_test PRIVATE testmain deziv1_core)
add_dependencies(clearing_test fakedsp)
math(EXPR last_shard "${CLEARING_SHARDS} - 1")
foreach(i RANGE ${last_shard})
  add_test(NAME clearing_test_d24_${i} COMMAND clearing_test)
  set_tests_properties(clearing_test_d24_${i} PROPERTIES LABELS unit TIMEOUT 120
    ENVIRONMENT "KORA_DEPTH=24;GTEST_TOTAL_SHARDS=${CLEARING_SHARDS};GTEST_SHARD_INDEX=${i};${WELL_SOUND}")
endforeach()
