# Sound from the installed launcher: through a PulseAudio server the test
# starts itself, and each way the launcher can choose (/dev/dsp, ALSA's
# emulation, none, a named library that is missing).
kora_test(NAME soundserver_test SOURCES soundserver_test.cpp DEPTHS 24 LABELS soundserver TIMEOUT 240
          GAME PRELOAD fakedsp ENV "BUILD_DIR=${CMAKE_BINARY_DIR}")
