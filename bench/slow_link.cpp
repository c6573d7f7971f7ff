// The delaying proxy: one process, one poll loop, every chunk read from one
// side written to the other once its delay has passed.
#include "slow_link.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

// Display numbers tried in turn; added to the base port they give TCP ports 6150 to 6400.
constexpr int kFirstDisplay = 150, kLastDisplay = 400;
constexpr int kX11Port = 6000;
constexpr size_t kReadBytes = 1 << 18;

namespace {

// `sent` counts the bytes already written, so a partly written chunk resumes where it stopped.
struct Chunk {
    Clock::time_point due;
    std::string bytes;
    size_t sent = 0;
};

// One direction of one connection.
struct Pipe {
    int from = -1, to = -1;
    std::deque<Chunk> queue;
    bool closed = false; // the reading side ended
};

// Both pipes use the same two sockets with the roles swapped, so closing the two ends of `up`
// closes `down` as well.
struct Connection {
    Pipe up, down; // client to server, server to client
};

// One loop serves all connections, so a read or write that blocked would hold up every one of
// them.
void nonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

int connectServer(const std::string &serverDisplay)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // ":0" and "host:0" both lead to X0. Without a colon, find() gives npos, npos + 1 wraps to 0
    // and the whole string is used.
    std::string path = "/tmp/.X11-unix/X" + serverDisplay.substr(serverDisplay.find(':') + 1);
    strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads what is there into a chunk due after the delay; false at the end.
bool readInto(Pipe &p, long delayUs, std::vector<char> &buffer)
{
    ssize_t n = read(p.from, buffer.data(), buffer.size());
    if (n > 0) {
        // The delay is the same for all chunks and the clock never goes back, so the queue stays
        // ordered by due time and only its front needs checking. With delayUs 5000, bytes read at
        // 2 ms are due at 7 ms.
        p.queue.push_back({Clock::now() + std::chrono::microseconds(delayUs), std::string(buffer.data(), n)});
        return true;
    }
    return n < 0 && (errno == EAGAIN || errno == EINTR);
}

// Writes the chunks that are due; false when the other side is gone.
bool writeDue(Pipe &p)
{
    Clock::time_point now = Clock::now();
    while (!p.queue.empty() && p.queue.front().due <= now) {
        Chunk &c = p.queue.front();
        ssize_t n = write(p.to, c.bytes.data() + c.sent, c.bytes.size() - c.sent);
        // A full socket buffer or an interrupt is no failure: the chunk stays in front for a later
        // pass.
        if (n < 0)
            return errno == EAGAIN || errno == EINTR;
        c.sent += n;
        if (c.sent < c.bytes.size())
            return true;
        p.queue.pop_front();
    }
    return true;
}

[[noreturn]] void run(int listener, const std::string &serverDisplay, long delayUs)
{
    // Writing to a closed socket then returns an error, which ends that one connection, instead of
    // killing the whole proxy.
    signal(SIGPIPE, SIG_IGN);
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<char> buffer(kReadBytes);
    for (;;) {
        // Rebuilt on every pass: the listener first, then four entries per connection in the order
        // up.from, up.to, down.from, down.to, so connection i starts at 1 + 4i.
        std::vector<pollfd> fds = {{listener, POLLIN, 0}};
        Clock::time_point next = Clock::time_point::max();
        for (auto &c : connections)
            for (Pipe *p : {&c->up, &c->down}) {
                // An ended socket stays readable, so asking for POLLIN again would make ppoll
                // return at once.
                fds.push_back({p->from, (short)(p->closed ? 0 : POLLIN), 0});
                // Writability is asked for only when the front chunk is due; an idle socket is
                // nearly always writable and would keep the loop spinning.
                short out = 0;
                if (!p->queue.empty()) {
                    if (p->queue.front().due <= Clock::now())
                        out = POLLOUT;
                    else if (p->queue.front().due < next)
                        next = p->queue.front().due;
                }
                fds.push_back({p->to, out, 0});
            }
        timespec wait = {1, 0};
        if (next != Clock::time_point::max()) {
            // The due time may have passed since the scan, hence the floor at 0. A wait of 1500000
            // us becomes 1 s and 500000000 ns.
            long us = std::chrono::duration_cast<std::chrono::microseconds>(next - Clock::now()).count();
            us = us < 0 ? 0 : us;
            wait = {us / 1000000, (us % 1000000) * 1000};
        }
        // ppoll takes a timespec, whereas poll's whole milliseconds would be too coarse for short
        // delays.
        ppoll(fds.data(), fds.size(), &wait, nullptr);
        if (fds[0].revents & POLLIN) {
            int client = accept(listener, nullptr, nullptr);
            int server = client >= 0 ? connectServer(serverDisplay) : -1;
            if (server >= 0) {
                int one = 1;
                // Keeps TCP from holding back small writes, which would add to the configured
                // delay.
                setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                nonBlocking(client);
                nonBlocking(server);
                auto c = std::make_unique<Connection>();
                c->up.from = c->down.to = client;
                c->up.to = c->down.from = server;
                connections.push_back(std::move(c));
            } else if (client >= 0) {
                close(client);
            }
        }
        // A connection accepted in this pass has no entries in fds yet; the bounds check below
        // skips its read until the next pass.
        size_t k = 1;
        for (size_t i = 0; i < connections.size(); i++) {
            Connection &c = *connections[i];
            bool alive = true;
            for (Pipe *p : {&c.up, &c.down}) {
                // Indices follow the order the descriptors were added in.
                if (k + 1 < fds.size() && fds[k].fd == p->from &&
                    (fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                    if (!readInto(*p, delayUs, buffer))
                        p->closed = true;
                if (!writeDue(*p))
                    alive = false;
                k += 2;
            }
            // A side that ended closes the connection once its bytes are through.
            bool drained = (c.up.closed && c.up.queue.empty()) || (c.down.closed && c.down.queue.empty());
            if (!alive || drained) {
                close(c.up.from);
                close(c.up.to);
                // Only marked here and erased after the loop, so that k stays in step with the
                // connections.
                c.up.from = -1;
            }
        }
        // Backwards, so that an erase shifts only entries already visited.
        for (size_t i = connections.size(); i-- > 0;)
            if (connections[i]->up.from < 0)
                connections.erase(connections.begin() + i);
    }
}

} // namespace

// The listener is bound and listening before the fork, so a client can connect as soon as this
// returns, even if the child has not run yet.
bool SlowLink::start(const std::string &serverDisplay, long delayUs)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0)
        return false;
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int number = kFirstDisplay;
    // A number whose port cannot be bound is passed over for the next.
    for (; number <= kLastDisplay; number++) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(kX11Port + number);
        if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
            break;
    }
    if (number > kLastDisplay || listen(listener, 8) != 0) {
        close(listener);
        return false;
    }
    // Otherwise the child would inherit a copy of any output still buffered.
    fflush(stdout);
    fflush(stderr);
    pid = fork();
    if (pid == 0)
        run(listener, serverDisplay, delayUs);
    // The child holds its own copy of the listener, so closing this one does not stop it
    // listening.
    close(listener);
    if (pid < 0)
        return false;
    display = "127.0.0.1:" + std::to_string(number);
    return true;
}

void SlowLink::stop()
{
    // Guards the kill below: a pid of 0 would signal the caller's own process group, and -1, left
    // by a failed fork, every process it may signal.
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);
    // Reaps the child so that no zombie remains; clearing pid then makes a second stop() do
    // nothing.
    waitpid(pid, nullptr, 0);
    pid = 0;
}
