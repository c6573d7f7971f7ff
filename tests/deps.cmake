# scripts/deps against a stand-in apt, with the package lock free and held.
kora_test(NAME deps_test SOURCES deps_test.cpp ENV "SOURCE_DIR=${CMAKE_SOURCE_DIR}")
