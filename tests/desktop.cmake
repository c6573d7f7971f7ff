# The game binary as a desktop program: close requests under window managers
# of the test's own, uncovered screens, name entry through the input method.
kora_test(NAME desktop_test SOURCES desktop_test.cpp support/procs.cpp DEPTHS 24 8 LABELS e2e TIMEOUT 180
  ENV DEZIV1_BIN=$<TARGET_FILE:deziv1> DATA_DIR=${CMAKE_BINARY_DIR}/data
      FAKEDSP_PRELOAD=$<GENEX_EVAL:$<TARGET_PROPERTY:fakedsp,PRELOAD>>
      FAKERAND_PRELOAD=$<TARGET_PROPERTY:fakerand,PRELOAD>)
add_dependencies(desktop_test deziv1 data fakedsp fakerand)
