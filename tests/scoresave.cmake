# The score file's safety with the real game: copies saving at once on a
# slow disk (the slowfs preload), a lock held past the wait and through
# quit, a play directory where nothing can be written.
add_library(slowfs SHARED support/slowfs.c)
set_target_properties(slowfs PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(slowfs PRIVATE ${CMAKE_DL_LIBS})
if(KORA_SANITIZE)
  target_compile_options(slowfs PRIVATE -fno-sanitize=all)
  target_link_options(slowfs PRIVATE -fno-sanitize=all)
endif()
set_target_properties(slowfs PROPERTIES PRELOAD
  ${CMAKE_CURRENT_BINARY_DIR}/${CMAKE_SHARED_LIBRARY_PREFIX}slowfs${CMAKE_SHARED_LIBRARY_SUFFIX})
kora_test(NAME scoresave_e2e_test SOURCES scoresave_e2e_test.cpp DEPTHS 24 LABELS e2e TIMEOUT 240
          GAME PRELOAD fakedsp fakerand slowfs)
