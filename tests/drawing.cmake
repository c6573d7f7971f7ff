# Bitmap text, image blocks and PCX, drawing primitives: each at the depths
# whose pixel widths differ (1, 2 and 4 bytes), on a private X server.
kora_test(NAME text_test SOURCES text_test.cpp LIBS koraxx DEPTHS 8 15 16 24)
kora_test(NAME draw_test SOURCES draw_test.cpp LIBS koraxx DEPTHS 8 15 16 24)
kora_test(NAME image_test SOURCES image_test.cpp LIBS koraxx DEPTHS 8 15 16 24)
