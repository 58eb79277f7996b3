// The far end of the console cable: a 115200 8N1 receiver that samples the
// TX line mid-bit, as a USB-serial adapter does. The console shows what it
// decodes, so firmware with a wrong baud divisor prints garbage here just as
// it would on a terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "base/ring_queue.h"
#include "emulator/devices/uart.h"

namespace veskar::emu {

class ConsoleReceiver {
public:
    struct Byte {
        std::uint8_t data;
        Picoseconds time;   // when its stop bit ended on the line: the byte is received then
        bool framing_error; // stop bit read low
    };

    explicit ConsoleReceiver(std::function<void(const Byte &)> on_byte, std::uint32_t baud = 115200);

    // A character that has left the pin, in line order.
    void feed(const TxCharacter &c);
    // The line is known up to `t` (everything before it has been fed):
    // decode every byte whose sampling ends by then.
    void advance(Picoseconds t);
    std::uint64_t framing_errors() const { return framing_errors_; }
    // When the next byte is received if nothing more is fed (the line idles
    // past the last character), or `never`.
    Picoseconds next_byte() const { return blocked_until_; }

private:
    bool level(Picoseconds t) const;
    // The end of the bit period holding `t`: a character's stop bit ends
    // with the character; past every character the line idles, and a
    // receiver's stop bit ends half a bit after its sample.
    Picoseconds stop_bit_end(Picoseconds sample) const;
    std::optional<Picoseconds> next_falling_edge(Picoseconds from) const;
    enum class Decoded { byte, later, not_plain };
    Decoded decode_plain(Picoseconds t);

    std::function<void(const Byte &)> on_byte_;
    Picoseconds bit_;
    RingQueue<TxCharacter> line_;
    Picoseconds search_from_ = 0;
    // Until something is fed, advance() has nothing to do before this time.
    bool fed_ = true;
    Picoseconds blocked_until_ = 0;
    std::uint64_t framing_errors_ = 0;
};

} // namespace veskar::emu
