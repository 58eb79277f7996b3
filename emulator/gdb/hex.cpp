#include "emulator/gdb/hex.h"

namespace veskar::emu::gdb {

int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

char hex_digit(unsigned value) { return "0123456789abcdef"[value & 0xF]; }

std::string to_hex(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        text += hex_digit(b >> 4);
        text += hex_digit(b);
    }
    return text;
}

std::string to_hex(const std::vector<std::uint8_t> &bytes)
{
    return to_hex(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

std::optional<std::vector<std::uint8_t>> bytes_from_hex(std::string_view text)
{
    if (text.size() % 2 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_digit_value(text[i]);
        const int low = hex_digit_value(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::optional<std::uint32_t> parse_hex_number(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        const int d = hex_digit_value(c);
        if (d < 0)
            return std::nullopt;
        value = value << 4 | static_cast<unsigned>(d);
        if (value > UINT32_MAX)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::string le_hex(std::uint64_t value, unsigned bytes)
{
    std::string text;
    for (unsigned i = 0; i < bytes; ++i) {
        const auto b = static_cast<unsigned>(value >> (8 * i)) & 0xFF;
        text += hex_digit(b >> 4);
        text += hex_digit(b);
    }
    return text;
}

std::optional<std::uint64_t> parse_le_hex(std::string_view text, unsigned bytes)
{
    if (text.size() != 2 * std::size_t{bytes})
        return std::nullopt;
    const auto raw = bytes_from_hex(text);
    if (!raw)
        return std::nullopt;
    std::uint64_t value = 0;
    for (unsigned i = 0; i < bytes; ++i)
        value |= std::uint64_t{(*raw)[i]} << (8 * i);
    return value;
}

} // namespace veskar::emu::gdb
