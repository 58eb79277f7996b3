#include "emulator/gdb/tcp_listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace veskar::emu::gdb {

namespace {

// How often accept_one() looks at `give_up`, in milliseconds.
constexpr int accept_poll_ms = 200;

// A connection waiting on `fd`, accepted; -1 when none came within one poll.
int accept_waiting(int fd)
{
    pollfd watch{fd, POLLIN, 0};
    if (poll(&watch, 1, accept_poll_ms) <= 0)
        return -1;
    return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}

std::string numeric_host(const sockaddr *address, socklen_t length)
{
    char host[NI_MAXHOST];
    char port[NI_MAXSERV];
    if (getnameinfo(address, length, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    const bool ipv6 = address->sa_family == AF_INET6;
    return (ipv6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + port;
}

} // namespace

std::optional<ListenAddress> parse_listen_address(std::string_view text)
{
    ListenAddress address;
    std::string_view port = text;
    const auto colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        std::string_view host = text.substr(0, colon);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        if (host.empty())
            return std::nullopt;
        address.host = host;
        port = text.substr(colon + 1);
    }
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc{} || end != port.data() + port.size() || value > UINT16_MAX)
        return std::nullopt;
    address.port = static_cast<std::uint16_t>(value);
    return address;
}

TcpListener::TcpListener(const ListenAddress &address)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string port = std::to_string(address.port);
    if (const int rc = getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); rc != 0)
        throw ListenError("cannot listen on " + address.host + ":" + port + ": " + gai_strerror(rc));
    std::string failure = "no address";
    for (const addrinfo *candidate = found; candidate && fd_ < 0; candidate = candidate->ai_next) {
        const int fd = socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC, candidate->ai_protocol);
        if (fd < 0) {
            failure = std::strerror(errno);
            continue;
        }
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, candidate->ai_addr, candidate->ai_addrlen) != 0 || listen(fd, 1) != 0) {
            failure = std::strerror(errno);
            close(fd);
            continue;
        }
        fd_ = fd;
    }
    freeaddrinfo(found);
    if (fd_ < 0)
        throw ListenError("cannot listen on " + address.host + ":" + port + ": " + failure);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&bound), &length);
    where_ = numeric_host(reinterpret_cast<const sockaddr *>(&bound), length);
}

TcpListener::~TcpListener()
{
    if (turning_away_.joinable()) {
        turning_away_.request_stop();
        turning_away_.join();
    }
    if (fd_ >= 0)
        close(fd_);
}

std::optional<TcpConnection> TcpListener::accept_one(const std::function<bool()> &give_up,
                                                    std::function<void()> turned_away)
{
    while (fd_ >= 0 && !turning_away_.joinable()) {
        if (give_up && give_up())
            return std::nullopt;
        const int client = accept_waiting(fd_);
        if (client < 0)
            continue;
        turning_away_ = std::jthread([fd = fd_, turned_away = std::move(turned_away)](std::stop_token stop) {
            while (!stop.stop_requested()) {
                const int other = accept_waiting(fd);
                if (other < 0)
                    continue;
                close(other);
                if (turned_away)
                    turned_away();
            }
        });
        return TcpConnection(client);
    }
    return std::nullopt;
}

} // namespace veskar::emu::gdb
