# The hardened game binary and the stripped install, with the end-to-end tests.
kora_test(NAME hardening_test SOURCES hardening_test.cpp shell.cpp LABELS e2e GAME
          ENV "BUILD_DIR=${CMAKE_BINARY_DIR};SOURCE_DIR=${CMAKE_SOURCE_DIR}")

# The Debian package: built with the Debian tools, checked, and installed into a
# clean Debian root where the installed command is played and removed again. The
# label `package` runs them alone; they take a minute or two, more when the clean
# root has to be bootstrapped first.
kora_test(NAME package_test SOURCES package_test.cpp shell.cpp DEPTHS 24 LABELS package
          TIMEOUT 900 DATA ENV "SOURCE_DIR=${CMAKE_SOURCE_DIR}")
