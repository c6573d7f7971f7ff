# The game under a headless Weston with Xwayland, started by the test itself.
kora_test(NAME wayland_test SOURCES wayland_test.cpp support/procs.cpp support/winprops.cpp
          LABELS wayland TIMEOUT 120
          ENV "DEZIV1_BIN=$<TARGET_FILE:deziv1>;DATA_DIR=${CMAKE_BINARY_DIR}/data;FAKEDSP_PRELOAD=$<GENEX_EVAL:$<TARGET_PROPERTY:fakedsp,PRELOAD>>")
add_dependencies(wayland_test deziv1 data fakedsp)
