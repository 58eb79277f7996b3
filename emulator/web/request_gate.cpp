/*
 * Binds the listening socket, then runs one thread that polls the listener, a wake pipe and every
 * connection still sending its head. Each head is read through its own RequestHeadScanner, and the
 * socket is either handed to handover_ or answered with a one-line refusal. reading_ belongs to
 * the gate thread alone, while handed_ and stopped_ are shared with workers (through release) and
 * with stop() under mutex_. Connections wait in the listen backlog until start(); stop() wakes the
 * thread through the pipe, joins it, and only then closes what the thread left open.
 */
#include "emulator/web/request_gate.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace veskar::emu::web {

namespace {

// How often the gate thread looks at deadlines when nothing arrives.
constexpr int tick_ms = 100;
// One recv's worth; read_head keeps calling recv until the socket has nothing more, so a head
// larger than this still arrives in one pass.
constexpr std::size_t read_chunk = 4096;

// Tries each address getaddrinfo returns, in order, until one binds and listens; `failure` holds
// the last error seen, and -1 is returned when none bound.
int bind_listener(const std::string &host, std::uint16_t port, std::string &failure)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The service is the port's decimal string, so no service-name lookup is done.
    hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        failure = gai_strerror(rc);
        return -1;
    }
    int bound = -1;
    failure = "no address";
    // The loop stops at the first bound socket, so later candidates (for example IPv4 after IPv6)
    // are never tried.
    for (const addrinfo *candidate = found; candidate && bound < 0; candidate = candidate->ai_next) {
        // Non-blocking: the gate accepts until none is left.
        const int fd = socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                              candidate->ai_protocol);
        if (fd < 0) {
            failure = std::strerror(errno);
            continue;
        }
        // SO_REUSEADDR only: a restart may bind past TIME_WAIT, but a port
        // another server listens on stays refused (no SO_REUSEPORT).
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, candidate->ai_addr, candidate->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0) {
            failure = errno == EADDRINUSE ? "in use" : std::strerror(errno);
            close(fd);
            continue;
        }
        bound = fd;
    }
    freeaddrinfo(found);
    return bound;
}

// With port 0 the kernel picks the port; getsockname reports which one, read from the family's own
// address layout.
std::uint16_t bound_port(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
}

// Only the statuses the gate itself sends are listed; anything else falls back to the 400 phrase.
const char *reason_phrase(int status)
{
    switch (status) {
    case 408: return "Request Timeout";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    }
    return "Bad Request";
}

} // namespace

RequestGate::RequestGate(const std::string &host, std::uint16_t port, GateLimits limits) : limits_(limits)
{
    std::string failure;
    listener_ = bind_listener(host, port, failure);
    if (listener_ < 0)
        throw WebListenError("cannot listen on " + host + ":" + (port ? std::to_string(port) : "(any port)") + ": " +
                             failure);
    port_ = bound_port(listener_);
    // The constructor is throwing, so no destructor runs: the listener must be closed here by
    // hand.
    if (pipe2(wake_, O_CLOEXEC) != 0) {
        close(listener_);
        throw WebListenError(std::string("cannot start the page server: ") + std::strerror(errno));
    }
}

// stop() is a no-op after an earlier stop(), so destroying a stopped gate is fine; the wake pipe
// outlives the thread and is closed last.
RequestGate::~RequestGate()
{
    stop();
    for (const int fd : wake_)
        if (fd >= 0)
            close(fd);
}

void RequestGate::start(Handover handover)
{
    handover_ = std::move(handover);
    thread_ = std::thread([this] { serve(); });
}

void RequestGate::stop()
{
    {
        std::lock_guard lock(mutex_);
        // stopped_ makes a second call return at once.
        if (stopped_)
            return;
        stopped_ = true;
        // Handed sockets are only shut down, not closed: their workers still own them and close
        // them through release().
        for (const int fd : handed_)
            shutdown(fd, SHUT_RDWR);
    }
    const char stop = 0;
    // Any byte makes poll report the pipe's read end, and serve() returns on that.
    [[maybe_unused]] const auto written = write(wake_[1], &stop, 1);
    if (thread_.joinable())
        thread_.join();
    // Only after the join is reading_ no longer touched by the gate thread.
    for (const auto &[fd, reading] : reading_)
        close(fd);
    reading_.clear();
    if (listener_ >= 0)
        close(listener_);
    listener_ = -1;
}

void RequestGate::release(int fd)
{
    // Erasing and closing under the lock means stop() either shuts down this socket while it is
    // still open or no longer sees it, never a reused descriptor number.
    std::lock_guard lock(mutex_);
    handed_.erase(fd);
    close(fd);
}

std::size_t RequestGate::open_connections()
{
    std::lock_guard lock(mutex_);
    // Both heads still being read and sockets held by workers count against connections_max.
    return reading_.size() + handed_.size();
}

// The reply is written straight onto the socket with Connection: close; for example, 408 gives
// "HTTP/1.1 408 Request Timeout" and a body "refused: no request came".
void RequestGate::refuse(int fd, int status, const char *reason)
{
    const std::string body = std::string("refused: ") + reason + "\n";
    const std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
                              "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    // Best effort, never waiting: the socket is non-blocking.
    [[maybe_unused]] const auto sent = send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // SHUT_WR sends the end of the stream after the reply before the descriptor goes.
    shutdown(fd, SHUT_WR);
    close(fd);
}

void RequestGate::accept_new()
{
    for (;;) {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return; // EAGAIN: none left; anything else: try at the next wake
        // A refused connection is answered and closed before any of its bytes are read, and the
        // loop goes on accepting.
        if (open_connections() >= limits_.connections_max) {
            refuse(fd, 503, "too many connections open");
            continue;
        }
        // Replies are small and each is the end of its exchange: no waiting
        // for Nagle's algorithm.
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        Reading reading;
        // Starts the idle clock; first_byte stays unset until data arrives.
        reading.opened = std::chrono::steady_clock::now();
        // It joins the poll set on serve()'s next round, since this round's set is already built.
        reading_.emplace(fd, std::move(reading));
    }
}

bool RequestGate::read_head(int fd, Reading &reading)
{
    char buffer[read_chunk];
    for (;;) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        if (got <= 0) {
            // A return of 0 means the client closed; any other error ends the connection too.
            close(fd); // the client left before its head was whole
            return true;
        }
        if (reading.bytes.empty())
            reading.first_byte = std::chrono::steady_clock::now();
        const std::string_view chunk(buffer, static_cast<std::size_t>(got));
        std::size_t used = 0;
        const auto verdict = reading.scanner.feed(chunk, used);
        switch (verdict) {
        case RequestHeadScanner::Verdict::more:
            reading.bytes.append(chunk);
            continue;
        case RequestHeadScanner::Verdict::complete: {
            // The whole chunk is passed on, so bytes after the blank line reach the worker as the
            // body's beginning.
            reading.bytes.append(chunk); // the body's start comes along
            {
                std::lock_guard lock(mutex_);
                // Recorded before the handover, so stop() can cut this socket off even while the
                // worker is still starting.
                handed_.insert(fd);
            }
            // The worker gets a blocking socket; its reads and writes wait
            // with their own deadlines.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            handover_(fd, std::move(reading.bytes));
            return true;
        }
        case RequestHeadScanner::Verdict::line_too_long:
            // 414 while the request line is still going on, 431 for a header line.
            refuse(fd, refusal_status(verdict, reading.scanner.in_request_line()),
                   reading.scanner.in_request_line() ? "the request line is too long" : "a header line is too long");
            return true;
        case RequestHeadScanner::Verdict::too_many_fields:
            refuse(fd, 431, "too many header lines");
            return true;
        case RequestHeadScanner::Verdict::head_too_large:
            refuse(fd, 431, "the request head is too large");
            return true;
        }
    }
}

void RequestGate::serve()
{
    std::vector<pollfd> watched;
    std::vector<int> done;
    for (;;) {
        watched.clear();
        watched.push_back({wake_[0], POLLIN, 0});
        watched.push_back({listener_, POLLIN, 0});
        for (const auto &[fd, reading] : reading_)
            watched.push_back({fd, POLLIN, 0});
        // The tick bounds how late a deadline is noticed: a head_time of 2000 ms is enforced
        // within about 2100 ms.
        if (poll(watched.data(), watched.size(), tick_ms) < 0 && errno != EINTR)
            return;
        // Only stop() writes to the pipe, so any event on it ends the thread.
        if (watched[0].revents != 0)
            return;
        if (watched[1].revents != 0)
            accept_new();
        const auto now = std::chrono::steady_clock::now();
        done.clear();
        for (std::size_t i = 2; i < watched.size(); ++i) {
            const int fd = watched[i].fd;
            // Only descriptors present in reading_ were put in the set, so at() always finds them.
            Reading &reading = reading_.at(fd);
            if (watched[i].revents != 0 && read_head(fd, reading)) {
                done.push_back(fd);
                continue;
            }
            const bool started = !reading.bytes.empty();
            // A connection that has sent bytes is judged from its first byte against head_time; a
            // silent one is judged from its accept against idle_time.
            if ((started && now - reading.first_byte > limits_.head_time) ||
                (!started && now - reading.opened > limits_.idle_time)) {
                refuse(fd, 408, started ? "the request head came too slowly" : "no request came");
                done.push_back(fd);
            }
        }
        // Erasure waits until the loop is done so that the references taken with at() stay valid
        // during the scan.
        for (const int fd : done)
            reading_.erase(fd);
    }
}

} // namespace veskar::emu::web
