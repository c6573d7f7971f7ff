# Sound from the installed launcher: through a PulseAudio server the test
# starts itself, and each way the launcher can choose (/dev/dsp, ALSA's
# emulation, none, a named library that is missing).
kora_test(NAME soundserver_test SOURCES soundserver_test.cpp support/procs.cpp
          DEPTHS 24 LABELS soundserver TIMEOUT 240
          ENV "BUILD_DIR=${CMAKE_BINARY_DIR};DATA_DIR=${CMAKE_BINARY_DIR}/data;FAKEDSP_PRELOAD=$<GENEX_EVAL:$<TARGET_PROPERTY:fakedsp,PRELOAD>>")
add_dependencies(soundserver_test deziv1 data fakedsp)
