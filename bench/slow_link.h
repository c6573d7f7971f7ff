// A slow X link of our own: a TCP proxy on the loopback that passes every
// byte between an X client and the server's Unix socket after a set delay
// in each direction, as a link with that one-way latency would.
#pragma once

#include <string>

#include <sys/types.h>

struct SlowLink {
    pid_t pid = 0;
    std::string display; // "127.0.0.1:N", for the client's DISPLAY

    // Listens on 127.0.0.1 at the port of a free display number and passes
    // connections on to the Unix socket of the server `serverDisplay`
    // (":N"), delaying both directions by delayUs. False when no port could
    // be bound.
    bool start(const std::string &serverDisplay, long delayUs);
    void stop();
    ~SlowLink()
    {
        stop();
    }
};
