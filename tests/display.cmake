kora_test(NAME display_test SOURCES display_test.cpp DEPTHS 8 15 16 24)
add_executable(clock_probe clock_probe.cpp)
target_link_libraries(clock_probe PRIVATE koraxx)
kora_test(NAME clock_test SOURCES clock_test.cpp PROGRAMS CLOCK_PROBE=clock_probe)
