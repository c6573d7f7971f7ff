# Keys, line input and mouse against a private X server of each depth.
add_library(input_screen STATIC input_screen.cpp)
target_link_libraries(input_screen PUBLIC testsupport)
kora_test(NAME input_test SOURCES input_test.cpp LIBS input_screen DEPTHS 8 15 16 24 TIMEOUT 120)
