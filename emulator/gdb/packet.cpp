#include "emulator/gdb/packet.h"

#include "emulator/gdb/hex.h"

namespace veskar::emu::gdb {

namespace {

constexpr char escape_byte = '}';
constexpr char escape_xor = 0x20;
constexpr char run_byte = '*';
// A run-length count character c means c - 29 further copies.
constexpr int run_bias = 29;

bool needs_escape(char c) { return c == '$' || c == '#' || c == escape_byte || c == run_byte; }

} // namespace

std::optional<PacketEvent> PacketDecoder::feed(char byte)
{
    switch (state_) {
    case State::between:
        if (byte == '$') {
            state_ = State::data;
            raw_.clear();
            raw_length_ = 0;
            sum_ = 0;
        } else if (byte == '+') {
            return PacketEvent{PacketEvent::Kind::ack, {}};
        } else if (byte == '-') {
            return PacketEvent{PacketEvent::Kind::nak, {}};
        } else if (byte == interrupt_byte) {
            return PacketEvent{PacketEvent::Kind::interrupt, {}};
        }
        return std::nullopt;
    case State::data:
        if (byte == '#') {
            state_ = State::checksum_high;
        } else if (byte == '$') {
            // The start of the packet was lost; the new one is what counts.
            raw_.clear();
            raw_length_ = 0;
            sum_ = 0;
        } else {
            sum_ = static_cast<std::uint8_t>(sum_ + static_cast<std::uint8_t>(byte));
            if (raw_length_ < max_packet_)
                raw_ += byte;
            if (raw_length_ <= max_packet_)
                ++raw_length_;
        }
        return std::nullopt;
    case State::checksum_high:
        checksum_high_ = hex_digit_value(byte);
        state_ = State::checksum_low;
        return std::nullopt;
    case State::checksum_low: {
        state_ = State::between;
        const int low = hex_digit_value(byte);
        if (checksum_high_ < 0 || low < 0)
            return PacketEvent{PacketEvent::Kind::bad_checksum, {}};
        return finish(static_cast<std::uint8_t>(checksum_high_ << 4 | low));
    }
    }
    return std::nullopt;
}

PacketEvent PacketDecoder::finish(std::uint8_t sent_checksum)
{
    if (sent_checksum != sum_)
        return {PacketEvent::Kind::bad_checksum, {}};
    if (raw_length_ > max_packet_)
        return {PacketEvent::Kind::oversize, {}};
    auto payload = decode_payload(raw_, max_packet_);
    if (!payload)
        return {PacketEvent::Kind::malformed, {}};
    return {PacketEvent::Kind::packet, std::move(*payload)};
}

std::optional<std::string> decode_payload(std::string_view raw, std::size_t max_size)
{
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == escape_byte) {
            if (++i == raw.size())
                return std::nullopt;
            out += static_cast<char>(raw[i] ^ escape_xor);
        } else if (c == run_byte) {
            if (out.empty() || ++i == raw.size())
                return std::nullopt;
            const int repeats = static_cast<unsigned char>(raw[i]) - run_bias;
            if (repeats < 0 || out.size() + static_cast<std::size_t>(repeats) > max_size)
                return std::nullopt;
            out.append(static_cast<std::size_t>(repeats), out.back());
        } else {
            out += c;
        }
        if (out.size() > max_size)
            return std::nullopt;
    }
    return out;
}

std::string frame_packet(std::string_view payload)
{
    std::string out;
    out.reserve(payload.size() + 4);
    out += '$';
    std::uint8_t sum = 0;
    const auto put = [&](char c) {
        out += c;
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    };
    for (const char c : payload) {
        if (needs_escape(c)) {
            put(escape_byte);
            put(static_cast<char>(c ^ escape_xor));
        } else {
            put(c);
        }
    }
    out += '#';
    out += hex_digit(sum >> 4);
    out += hex_digit(sum);
    return out;
}

} // namespace veskar::emu::gdb
