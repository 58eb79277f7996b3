#include "emulator/web/gated_stream.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace veskar::emu::web {

namespace {

bool wait_for(int fd, short events, std::chrono::milliseconds wait)
{
    pollfd watch{fd, events, 0};
    for (;;) {
        const int ready = poll(&watch, 1, static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0;
    }
}

void numeric_address(const sockaddr_storage &address, socklen_t length, std::string &ip, int &port)
{
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<const sockaddr *>(&address), length, host, sizeof host, service,
                    sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        ip = host;
        port = std::atoi(service);
    }
}

} // namespace

bool GatedStream::is_readable() const
{
    if (taken_ < buffered_.size())
        return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(read_deadline_ -
                                                                            std::chrono::steady_clock::now());
    return left.count() > 0 && wait_for(fd_, POLLIN, left);
}

bool GatedStream::is_writable() const { return wait_for(fd_, POLLOUT, write_wait_); }

ssize_t GatedStream::read(char *ptr, size_t size)
{
    if (taken_ < buffered_.size()) {
        const std::size_t n = std::min(size, buffered_.size() - taken_);
        std::memcpy(ptr, buffered_.data() + taken_, n);
        taken_ += n;
        if (taken_ == buffered_.size()) {
            buffered_.clear();
            buffered_.shrink_to_fit();
            taken_ = 0;
        }
        return static_cast<ssize_t>(n);
    }
    if (!is_readable())
        return -1;
    for (;;) {
        const ssize_t got = recv(fd_, ptr, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        return got;
    }
}

ssize_t GatedStream::write(const char *ptr, size_t size)
{
    if (!is_writable())
        return -1;
    for (;;) {
        const ssize_t sent = send(fd_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR)
            continue;
        return sent;
    }
}

void GatedStream::get_remote_ip_and_port(std::string &ip, int &port) const
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(fd_, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        numeric_address(address, length, ip, port);
}

void GatedStream::get_local_ip_and_port(std::string &ip, int &port) const
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        numeric_address(address, length, ip, port);
}

} // namespace veskar::emu::web
