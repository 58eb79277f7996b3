#include "uart_decoder.h"

namespace veskar::judge {

std::vector<UartByte> decode_uart(const Signal &tx, Picoseconds capture_end, unsigned baud)
{
    const Picoseconds bit = ps_per_second / baud;
    constexpr int data_bits = 8;
    std::vector<UartByte> bytes;
    Picoseconds from = 0;
    // A start bit is a fall from idle high; a byte that begins low at the
    // capture's start cannot be framed and is passed over.
    bool idle_known = tx.level_at(0);
    for (;;) {
        std::optional<Picoseconds> fall;
        for (auto t = tx.next_toggle(from); t; t = tx.next_toggle(*t)) {
            if (!tx.level_at(*t)) {
                fall = t;
                break;
            }
            idle_known = true;
        }
        if (!fall || *fall + 10 * bit > capture_end + bit / 2)
            return bytes;
        if (!idle_known) {
            idle_known = true;
            from = *fall;
            continue;
        }
        const Picoseconds start = *fall;
        if (tx.level_at(start + bit / 2)) { // a spike, not a start bit
            from = start + bit / 2;
            continue;
        }
        UartByte byte;
        byte.start = start;
        for (int i = 0; i < data_bits; ++i) {
            if (tx.level_at(start + bit / 2 + static_cast<Picoseconds>(i + 1) * bit))
                byte.value = static_cast<std::uint8_t>(byte.value | (1u << i));
        }
        const Picoseconds stop_middle = start + bit / 2 + (data_bits + 1) * bit;
        byte.framing_error = !tx.level_at(stop_middle);
        byte.end = start + (data_bits + 2) * bit;
        bytes.push_back(byte);
        from = stop_middle;
        if (byte.framing_error) {
            // Resynchronise on the next rise: the line must go idle first.
            const auto rise = tx.next_toggle(stop_middle);
            if (!rise)
                return bytes;
            from = *rise;
        }
    }
}

} // namespace veskar::judge
