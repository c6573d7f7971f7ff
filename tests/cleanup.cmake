# A test program killed, or ending of an X error or an abort, leaves none of
# the programs it started: cleanup_victim starts them, cleanup_test ends it.
add_executable(cleanup_victim cleanup_victim.cpp)
target_link_libraries(cleanup_victim PRIVATE testmain)
kora_test(NAME cleanup_test SOURCES cleanup_test.cpp LABELS e2e TIMEOUT 180
          GAME PRELOAD fakedsp PROGRAMS CLEANUP_VICTIM=cleanup_victim)
