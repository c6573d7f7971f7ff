# The game's window as the desktop reads it: class, process, machine and icon.
kora_test(NAME window_test SOURCES window_test.cpp support/winprops.cpp LIBS koraxx
          DEPTHS 24 8 LABELS e2e TIMEOUT 120
          ENV "DEZIV1_BIN=$<TARGET_FILE:deziv1>;DATA_DIR=${CMAKE_BINARY_DIR}/data;FAKEDSP_PRELOAD=$<GENEX_EVAL:$<TARGET_PROPERTY:fakedsp,PRELOAD>>")
add_dependencies(window_test deziv1 data fakedsp)
