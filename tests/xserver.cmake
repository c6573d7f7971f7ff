# The test support's private X servers: one started inside another's run
# takes DISPLAY and the test's own connection, and gives both back when it
# stops, however often that happens in one process.
kora_test(NAME xserver_test SOURCES xserver_test.cpp DEPTHS 24 TIMEOUT 60)
