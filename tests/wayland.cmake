# The game under a headless Weston with Xwayland, started by the test itself.
kora_test(NAME wayland_test SOURCES wayland_test.cpp LABELS wayland TIMEOUT 120 GAME PRELOAD fakedsp)
