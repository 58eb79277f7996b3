#include "emulator/board/console_receiver.h"

namespace veskar::emu {

namespace {
constexpr unsigned data_bits = 8;
} // namespace

ConsoleReceiver::ConsoleReceiver(std::function<void(const Byte &)> on_byte, std::uint32_t baud)
    : on_byte_(std::move(on_byte)), bit_(ps_per_second / baud)
{
}

void ConsoleReceiver::feed(const TxCharacter &c)
{
    line_.push_back(c);
    fed_ = true;
}

bool ConsoleReceiver::level(Picoseconds t) const
{
    for (const TxCharacter &c : line_) {
        if (t < c.start)
            break;
        if (t < c.end)
            return (c.levels >> ((t - c.start) * c.bits / (c.end - c.start))) & 1;
    }
    return true; // idle
}

Picoseconds ConsoleReceiver::stop_bit_end(Picoseconds sample) const
{
    for (const TxCharacter &c : line_) {
        if (sample < c.start)
            break;
        if (sample < c.end)
            return c.end;
    }
    return sample + bit_ / 2;
}

// Each start bit, and any low bit after a high one, is a falling edge; the
// line idles high between characters.
std::optional<Picoseconds> ConsoleReceiver::next_falling_edge(Picoseconds from) const
{
    for (const TxCharacter &c : line_) {
        if (c.end <= from)
            continue;
        for (unsigned k = 0; k < c.bits; ++k) {
            const bool low = !((c.levels >> k) & 1);
            const bool was_high = k == 0 || ((c.levels >> (k - 1)) & 1);
            if (low && was_high && c.bit_edge(k) >= from)
                return c.bit_edge(k);
        }
    }
    return std::nullopt;
}

// The common case, without searching the line: the first character on it
// starts after the last byte's stop sample (the line idles high until its
// start bit), and every sample of its frame falls inside it. What the
// search would find then is its start bit's edge, each sample's level read
// from it alone, and the byte received as it ends. Anything else (a glitch,
// another baud rate, a frame longer than the receiver's) is not_plain.
ConsoleReceiver::Decoded ConsoleReceiver::decode_plain(Picoseconds t)
{
    if (line_.empty())
        return Decoded::not_plain;
    const TxCharacter &c = line_.front();
    const Picoseconds edge = c.start;
    const Picoseconds stop_sample = edge + bit_ * (data_bits + 1) + bit_ / 2;
    if (edge < search_from_ || (c.levels & 1) || stop_sample >= c.end)
        return Decoded::not_plain;
    if (c.end > t) {
        blocked_until_ = c.end;
        return Decoded::later;
    }
    const Picoseconds span = c.end - c.start;
    const auto bit_at = [&](Picoseconds sample) {
        return static_cast<unsigned>((sample - c.start) * c.bits / span);
    };
    const unsigned start_bit = bit_at(edge + bit_ / 2);
    if ((c.levels >> start_bit) & 1)
        return Decoded::not_plain; // a glitch, not a start bit
    const unsigned stop_bit = bit_at(stop_sample);
    std::uint8_t data = 0;
    if (start_bit == 0 && stop_bit == data_bits + 1) {
        // The samples lie a whole receiver bit apart, so the bit numbers
        // they fall in step up by the same whole number or one more each
        // time: from bit 0 to bit 9 in nine steps, every step is one, and
        // sample i reads the frame's bit i (the transmitter's own baud).
        data = static_cast<std::uint8_t>(c.levels >> 1);
    } else {
        for (unsigned i = 0; i < data_bits; ++i)
            if ((c.levels >> bit_at(edge + bit_ * (i + 1) + bit_ / 2)) & 1)
                data |= static_cast<std::uint8_t>(1u << i);
    }
    const bool framing_error = !((c.levels >> stop_bit) & 1);
    if (framing_error)
        ++framing_errors_;
    search_from_ = stop_sample;
    // Nothing but high bits after the stop sample: the search would find
    // no edge before the character's end either.
    const unsigned rest = c.bits - stop_bit;
    if (static_cast<unsigned>(c.levels >> stop_bit) == (1u << rest) - 1) {
        search_from_ = c.end;
        const Byte byte{data, c.end, framing_error};
        line_.pop_front();
        on_byte_(byte);
    } else {
        on_byte_({data, c.end, framing_error});
    }
    return Decoded::byte;
}

void ConsoleReceiver::advance(Picoseconds t)
{
    // Nothing fed since the last call, which stopped before a sample still
    // ahead: the line would be searched again for the same answer.
    if (!fed_ && t < blocked_until_)
        return;
    fed_ = false;
    while (true) {
        // The line idles past its last character: no edge to search for.
        if (line_.empty()) {
            blocked_until_ = never;
            return;
        }
        switch (decode_plain(t)) {
        case Decoded::byte: continue;
        case Decoded::later: return;
        case Decoded::not_plain: break;
        }
        const auto edge = next_falling_edge(search_from_);
        if (!edge) {
            blocked_until_ = never;
            break;
        }
        const Picoseconds stop_sample = *edge + bit_ * (data_bits + 1) + bit_ / 2;
        // A byte counts as received when its stop bit ends (as on veskar-sim's
        // console): what the console shows then is what a wait-serial sees.
        const Picoseconds received_at = stop_bit_end(stop_sample);
        if (received_at > t) {
            blocked_until_ = received_at;
            break;
        }
        const Picoseconds start_sample = *edge + bit_ / 2;
        if (level(start_sample)) { // a glitch, not a start bit
            search_from_ = start_sample;
            continue;
        }
        std::uint8_t data = 0;
        for (unsigned i = 0; i < data_bits; ++i)
            if (level(*edge + bit_ * (i + 1) + bit_ / 2))
                data |= static_cast<std::uint8_t>(1u << i);
        const bool framing_error = !level(stop_sample);
        if (framing_error)
            ++framing_errors_;
        search_from_ = stop_sample;
        on_byte_({data, received_at, framing_error});
    }
    while (!line_.empty() && line_.front().end <= search_from_)
        line_.pop_front();
}

} // namespace veskar::emu
