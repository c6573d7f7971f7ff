# Sound output: the unit tests on the stand-in OSS device (declared beside
# the test support library), and one check through a real OSS emulation
# (alsa-oss).

# A program that opens the device, plays cues and files, and closes it.
add_executable(sound_probe sound_probe.cpp)
target_link_libraries(sound_probe PRIVATE deziv1_core korasnd koraxx)

# The unit tests run on the stand-in themselves: they call snd_open directly.
kora_test(NAME sound_test SOURCES sound_test.cpp LIBS deziv1_core korasnd koraxx
          TEST_PRELOAD fakedsp PRELOAD fakedsp PROGRAMS SOUND_PROBE=sound_probe)

# What a missing sound file shows on the screen.
kora_test(NAME sound_screen_test SOURCES sound_screen_test.cpp LIBS deziv1_core korasnd koraxx
          DEPTHS 8 24)

# The device sequence on a real OSS emulation, in a fresh process.
kora_test(NAME sound_aoss_test SOURCES sound_aoss_test.cpp LABELS e2e PROGRAMS SOUND_PROBE=sound_probe
          ENV "SOUND_RUNTIME_PRELOAD=${fakedsp_runtime}")
