// Where the emulator waits for its debugger: one TCP client. Any client
// after it is accepted and closed at once, while the first is served and
// after it has gone: gdb takes a refused connection for a server still
// starting and keeps trying for its connect-timeout, but a closed one ends
// its "target remote" at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "emulator/gdb/tcp_connection.h"

namespace veskar::emu::gdb {

struct ListenAddress {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0; // 0: the system picks a free port
};

// "PORT" (on 127.0.0.1) or "HOST:PORT"; nullopt when it is neither.
std::optional<ListenAddress> parse_listen_address(std::string_view text);

struct ListenError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class TcpListener {
public:
    // Throws ListenError when the address cannot be bound.
    explicit TcpListener(const ListenAddress &address);
    ~TcpListener();
    TcpListener(const TcpListener &) = delete;
    TcpListener &operator=(const TcpListener &) = delete;

    // "host:port" as bound (the real port when 0 was asked for).
    const std::string &where() const { return where_; }

    // Waits for the debugger, asking `give_up` every few tenths of a second;
    // nullopt when it said yes first. Once a client is in, every later one
    // is turned away (`turned_away` is told, from a thread of its own).
    std::optional<TcpConnection> accept_one(const std::function<bool()> &give_up,
                                            std::function<void()> turned_away = {});

private:
    int fd_ = -1;
    std::string where_;
    std::jthread turning_away_; // declared last: stops before the socket closes
};

} // namespace veskar::emu::gdb
