# The display tests once more on the XPutImage path, with the shared-memory
# frame refused on a server that offers it.
kora_test(NAME display_noshm_test SOURCES display_test.cpp DEPTHS 8 15 16 24 ENV KORA_NOSHM=1)
