# The library's event verbs against a private X server of each depth.
kora_test(NAME events_test SOURCES events_test.cpp DEPTHS 8 15 16 24 TIMEOUT 60)
