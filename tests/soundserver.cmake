# Sound from the installed launcher: through PulseAudio and PipeWire servers
# the test starts itself (what the null sink plays, servers that die, stall
# or stop, the stream at rest), and the ways without a server (/dev/dsp,
# none, no client library, a library named in DEZIV1_PRELOAD).
kora_preload(NAME loopclock SOURCE support/loopclock.c)
kora_test(NAME soundserver_test SOURCES soundserver_test.cpp support/soundservers.cpp LIBS pulse-simple pulse
          DEPTHS 24 LABELS soundserver TIMEOUT 240 GAME PRELOAD fakedsp loopclock
          ENV "BUILD_DIR=${CMAKE_BINARY_DIR}")
