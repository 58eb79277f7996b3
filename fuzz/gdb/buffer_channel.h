// A Channel over two strings: what the debugger will send (handed out in
// the chunks given, one per receive) and what the server sent back.
#pragma once

#include <deque>
#include <string>

#include "emulator/gdb/channel.h"

namespace veskar::emu::gdb {

class BufferChannel final : public Channel {
public:
    void send(std::string_view bytes) override
    {
        if (sent.size() < max_kept)
            sent.append(bytes.substr(0, max_kept - sent.size()));
    }

    std::optional<std::string> receive(std::chrono::milliseconds) override
    {
        if (incoming.empty())
            return hang_up_when_empty ? std::nullopt : std::optional<std::string>(std::string{});
        std::string chunk = std::move(incoming.front());
        incoming.pop_front();
        return chunk;
    }

    std::deque<std::string> incoming;
    bool hang_up_when_empty = false;
    std::string sent;

private:
    // Bounds memory when a fuzzer makes the server talk for ever.
    static constexpr std::size_t max_kept = 1 << 20;
};

} // namespace veskar::emu::gdb
