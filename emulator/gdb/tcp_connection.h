// A debugger's TCP connection as a Channel.
#pragma once

#include "emulator/gdb/channel.h"

namespace veskar::emu::gdb {

class TcpConnection final : public Channel {
public:
    // Takes ownership of a connected socket.
    explicit TcpConnection(int fd);
    ~TcpConnection() override;
    TcpConnection(TcpConnection &&other) noexcept;
    TcpConnection &operator=(TcpConnection &&) = delete;
    TcpConnection(const TcpConnection &) = delete;

    // A debugger that stops reading for this long is taken to be gone, so a
    // full socket buffer cannot hold the emulator for ever (0: no limit).
    void limit_send_stall(std::chrono::milliseconds limit);

    void send(std::string_view bytes) override;
    std::optional<std::string> receive(std::chrono::milliseconds timeout) override;
    bool closing() const override { return gone_; }

private:
    int fd_;
    bool gone_ = false;
};

} // namespace veskar::emu::gdb
