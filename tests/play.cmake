kora_test(NAME play_test SOURCES play_test.cpp LIBS deziv1_core DEPTHS 24)
