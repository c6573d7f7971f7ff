# The game binary under an event flood and during tile-set switches.
kora_test(NAME play_events_test SOURCES play_events_test.cpp DEPTHS 8 15 16 24 LABELS e2e TIMEOUT 180
  ENV DEZIV1_BIN=$<TARGET_FILE:deziv1> DATA_DIR=${CMAKE_BINARY_DIR}/data
      FAKEDSP_PRELOAD=$<GENEX_EVAL:$<TARGET_PROPERTY:fakedsp,PRELOAD>>
      FAKERAND_PRELOAD=$<TARGET_PROPERTY:fakerand,PRELOAD>)
add_dependencies(play_events_test deziv1 data fakedsp fakerand)
