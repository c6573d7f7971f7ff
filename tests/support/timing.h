// What a busy machine adds to a timing: the time a thread or process spent
// ready to run but given no processor (the kernel's run delay, from
// /proc/<pid>/schedstat). A test of a timing subtracts it from what it
// measured, or widens its bound by it, and so checks what the program did
// rather than how busy the machine was.
#pragma once

#include <sys/types.h>

// Seconds the calling thread has waited for a processor since it started.
double runDelay();
// The same for the main thread of another process; 0 when it cannot be read.
double runDelayOf(pid_t pid);
