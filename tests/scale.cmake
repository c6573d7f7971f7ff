# The frame in a window of another size and the desktop's scale at start: on
# RENDER where the visual has it, through the pixel loop at depth 8 and where
# RENDER is refused, and with the shared-memory frame refused.
kora_test(NAME scale_test SOURCES scale_test.cpp DEPTHS 8 15 16 24 TIMEOUT 180)
kora_test(NAME scale_loop_test SOURCES scale_test.cpp DEPTHS 16 24 TIMEOUT 180 ENV KORA_NORENDER=1)
kora_test(NAME scale_noshm_test SOURCES scale_test.cpp DEPTHS 8 24 TIMEOUT 180 ENV KORA_NOSHM=1)
