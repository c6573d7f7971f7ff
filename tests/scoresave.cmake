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
kora_test(NAME scoresave_e2e_test SOURCES scoresave_e2e_test.cpp support/users.cpp DEPTHS 24 LABELS e2e
          TIMEOUT 240
          ENV DEZIV1_BIN=$<TARGET_FILE:deziv1> DATA_DIR=${CMAKE_BINARY_DIR}/data
              FAKEDSP_PRELOAD=$<GENEX_EVAL:$<TARGET_PROPERTY:fakedsp,PRELOAD>>
              FAKERAND_PRELOAD=$<TARGET_PROPERTY:fakerand,PRELOAD>
              SLOWFS_PRELOAD=$<TARGET_FILE:slowfs>)
add_dependencies(scoresave_e2e_test deziv1 data fakedsp fakerand slowfs)
