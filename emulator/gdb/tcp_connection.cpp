#include "emulator/gdb/tcp_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace veskar::emu::gdb {

namespace {

// The most taken from the socket by one receive().
constexpr std::size_t receive_max = 64 * 1024;

} // namespace

TcpConnection::TcpConnection(int fd) : fd_(fd)
{
    // Every exchange is a small packet waiting for its answer: without this
    // each single-step would wait out Nagle's delay.
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

TcpConnection::~TcpConnection()
{
    if (fd_ >= 0)
        close(fd_);
}

TcpConnection::TcpConnection(TcpConnection &&other) noexcept : fd_(other.fd_), gone_(other.gone_) { other.fd_ = -1; }

void TcpConnection::limit_send_stall(std::chrono::milliseconds limit)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
    timeval stall{};
    stall.tv_sec = static_cast<time_t>(seconds.count());
    stall.tv_usec = static_cast<suseconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(limit - seconds).count());
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);
}

void TcpConnection::send(std::string_view bytes)
{
    while (!gone_ && !bytes.empty()) {
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            gone_ = true; // receive() reports it (a stall past the limit too)
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

std::optional<std::string> TcpConnection::receive(std::chrono::milliseconds timeout)
{
    if (gone_)
        return std::nullopt;
    pollfd watch{fd_, POLLIN, 0};
    const int ready = poll(&watch, 1, static_cast<int>(timeout.count()));
    if (ready <= 0)
        return std::string{}; // nothing yet, or a signal woke us
    // Everything there is, so that a close right behind it is seen now, up
    // to a bound: a client that sends faster than the session reads is held
    // back by TCP rather than kept in memory (a packet past the advertised
    // PacketSize is dropped as it streams through the decoder).
    std::string bytes;
    char buffer[4096];
    while (bytes.size() < receive_max) {
        const ssize_t got = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            bytes.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            gone_ = true;
        break;
    }
    if (gone_ && bytes.empty())
        return std::nullopt;
    return bytes;
}

} // namespace veskar::emu::gdb
