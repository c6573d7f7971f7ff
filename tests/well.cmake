# The well and the falling piece, match clearing and cascades. The tests that
# hear cues run on the stand-in sound device and open it themselves.

# The well on a screen, shared by every test here and compiled once.
add_library(well_fixture STATIC well_fixture.cpp)
target_link_libraries(well_fixture PUBLIC testsupport deziv1_core)

# Reset, border, place test, drawing, spawn place, preview, repaint.
kora_test(NAME well_test SOURCES well_test.cpp LIBS well_fixture DEPTHS 8 24 TEST_PRELOAD fakedsp)

# The spawn's tiles, with the clock under the test's control.
kora_test(NAME well_spawn_test SOURCES well_spawn_test.cpp LIBS well_fixture DEPTHS 24)

# The flash of a cascade read from the window while it runs, timed against
# the real clock, each change known to within the test's own readings.
kora_test(NAME clearing_flash_test SOURCES clearing_flash_test.cpp LIBS well_fixture DEPTHS 8 24
          TEST_PRELOAD fakedsp)

# The table of wells: each pass with runs waits 0.8 s, so every well is a
# ctest entry of its own, with its own X server, and they run side by side.
kora_test(NAME clearing_test SOURCES clearing_test.cpp LIBS well_fixture DEPTHS 24 TIMEOUT 120
          TEST_PRELOAD fakedsp)
