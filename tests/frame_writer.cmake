# The frame-buffer writers side by side: write cursors, every pixel of lines,
# bars and text in short buffers, a picture larger than one read. The fake
# frames cover the three pixel widths, so one depth is enough.
kora_test(NAME frame_writer_test SOURCES frame_writer_test.cpp LIBS koraxx DEPTHS 24)
