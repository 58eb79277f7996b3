// The JSON strings and base64 the event stream and the command replies are
// made of: whatever bytes they carry (a console line, a sensor reply quoting
// the page's input), the result reads back as exactly those bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "emulator/web/json_text.h"

using namespace veskar::emu::web;
using namespace std::string_literals;

namespace {

// RFC 8259 §7 string literal, read back byte for byte (\u escapes only
// below U+0100, all json_string writes); nothing when it is not one.
std::optional<std::string> read_json_string(std::string_view literal)
{
    // Refuses anything without a quote at each end; a lone quote is one character long, so it
    // fails on size before front and back are compared.
    if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"')
        return std::nullopt;
    // Drops the outer quotes, so any unescaped quote still inside the body is refused by the check
    // below.
    literal = literal.substr(1, literal.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        const char c = literal[i];
        // Raw bytes below 0x20 and bare quotes may not appear inside a JSON string. Bytes 0x80 to
        // 0xff are copied as they are, which lets high bytes read back unchanged.
        if (static_cast<unsigned char>(c) < 0x20 || c == '"')
            return std::nullopt;
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash at the very end of the body has nothing left to escape.
        if (++i == literal.size())
            return std::nullopt;
        switch (literal[i]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            if (literal.size() - i < 5) // u and four hex digits
                return std::nullopt;
            const std::string hex(literal.substr(i + 1, 4));
            // Checked before stoul, because stoul alone would skip leading whitespace and accept a
            // sign or a 0x prefix.
            if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                return std::nullopt;
            const unsigned long code = std::stoul(hex, nullptr, 16);
            // Each escape becomes exactly one byte, so codes above 0xff cannot be read back.
            if (code > 0xff)
                return std::nullopt;
            out += static_cast<char>(code);
            // Skips the four hex digits; the loop's ++i then moves past the last of them.
            i += 4;
            break;
        }
        default: return std::nullopt;
        }
    }
    return out;
}

} // namespace

// The last case shows that '/' is left as it is, even in "</script>".
TEST(JsonString, EscapesWhatJsonRequires)
{
    struct Case {
        std::string text;
        std::string literal;
    };
    for (const Case &c : {
             Case{"", R"("")"},
             Case{"speed is \"7\"", R"("speed is \"7\"")"},
             Case{"a\\b", R"("a\\b")"},
             Case{"one\r\ntwo\tthree", R"("one\r\ntwo\tthree")"},
             Case{"\0"s, R"("\u0000")"},
             Case{"\x01\x1b\x1f", R"("\u0001\u001b\u001f")"},
             Case{"</script>", R"("</script>")"},
         }) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(json_string(c.text), c.literal);
    }
}

TEST(JsonString, EveryByteReadsBackAsItself)
{
    std::string all;
    // All 256 single bytes are tried, including NUL, 0x7f and every high byte, and then all of
    // them together in one string.
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(read_json_string(json_string(one)), one) << "byte " << b;
        all += one;
    }
    EXPECT_EQ(read_json_string(json_string(all)), all);
    // Quotes and backslashes next to each other, so that no escape is undone twice.
    EXPECT_EQ(read_json_string(json_string("\"\\\"\\\\\n")), "\"\\\"\\\\\n");
}

// Beside the RFC 4648 vectors, "\xfb\xff" splits into 6-bit groups 62, 63 and 60, giving '+', '/',
// '8' and then one '=' of padding.
TEST(Base64, TheRfcVectorsAndHighBytes)
{
    struct Case {
        std::string bytes;
        std::string text;
    };
    for (const Case &c : {
             Case{"", ""},
             Case{"f", "Zg=="},
             Case{"fo", "Zm8="},
             Case{"foo", "Zm9v"},
             Case{"foob", "Zm9vYg=="},
             Case{"fooba", "Zm9vYmE="},
             Case{"foobar", "Zm9vYmFy"},
             Case{"\0\0\0"s, "AAAA"},
             Case{"\xff\xff\xff", "////"},
             Case{"\xfb\xff", "+/8="},
             Case{"\x80", "gA=="},
             Case{"Humidity: 45%\r\n", "SHVtaWRpdHk6IDQ1JQ0K"},
         }) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(base64(c.bytes), c.text);
    }
}
