# Sound output: the stand-in OSS device, the unit tests on it, and one check
# through a real OSS emulation (alsa-oss).

# The stand-in device, preloaded into test processes. It stays uninstrumented
# in the sanitizer build, so it can be preloaded into any program.
add_library(fakedsp SHARED support/fakedsp.c)
# A fixed place, so that the preload value below is a plain path that other
# tests can take with $<TARGET_PROPERTY:fakedsp,PRELOAD> from any file.
set_target_properties(fakedsp PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
target_include_directories(fakedsp PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(fakedsp PRIVATE ${CMAKE_DL_LIBS})
if(KORA_SANITIZE)
  target_compile_options(fakedsp PRIVATE -fno-sanitize=all)
  target_link_options(fakedsp PRIVATE -fno-sanitize=all)
endif()

# The LD_PRELOAD value that puts the stand-in into a process of this build.
# With a shared ASan runtime (GCC) that runtime must come first in the list.
set(fakedsp_runtime "")
if(KORA_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE fakedsp_asan OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${fakedsp_asan}")
    set(fakedsp_runtime "${fakedsp_asan}:")
  endif()
endif()
set(fakedsp_file
    ${CMAKE_CURRENT_BINARY_DIR}/${CMAKE_SHARED_LIBRARY_PREFIX}fakedsp${CMAKE_SHARED_LIBRARY_SUFFIX})
set_target_properties(fakedsp PROPERTIES PRELOAD "${fakedsp_runtime}${fakedsp_file}")

# A program that opens the device, plays cues and files, and closes it.
add_executable(sound_probe sound_probe.cpp)
target_link_libraries(sound_probe PRIVATE deziv1_core korasnd koraxx)

# The unit tests run on the stand-in themselves: they call snd_open directly.
kora_test(NAME sound_test SOURCES sound_test.cpp LIBS deziv1_core korasnd koraxx)
add_dependencies(sound_test fakedsp sound_probe)
set_property(TEST sound_test APPEND PROPERTY ENVIRONMENT
  "LD_PRELOAD=$<TARGET_PROPERTY:fakedsp,PRELOAD>"
  "FAKEDSP_PRELOAD=$<TARGET_PROPERTY:fakedsp,PRELOAD>"
  "SOUND_PROBE=$<TARGET_FILE:sound_probe>")

# What a missing sound file shows on the screen.
kora_test(NAME sound_screen_test SOURCES sound_screen_test.cpp LIBS deziv1_core korasnd koraxx
          DEPTHS 8 24)

# The device sequence on a real OSS emulation, in a fresh process.
kora_test(NAME sound_aoss_test SOURCES sound_aoss_test.cpp LABELS e2e)
add_dependencies(sound_aoss_test sound_probe)
set_property(TEST sound_aoss_test APPEND PROPERTY ENVIRONMENT "SOUND_PROBE=$<TARGET_FILE:sound_probe>"
  "SOUND_RUNTIME_PRELOAD=${fakedsp_runtime}")
