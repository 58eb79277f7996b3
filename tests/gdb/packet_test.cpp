// The framing layer on byte streams as a client (or line noise) sends them.
// Checksums here were worked out by hand, not by the code under test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/gdb/packet.h"

namespace {

using namespace veskar::emu::gdb;
using Kind = PacketEvent::Kind;

// The decoder's limit in these cases, small so that oversize is easy to show.
constexpr std::size_t limit = 16;

std::string describe(const PacketEvent &event)
{
    switch (event.kind) {
    case Kind::packet:
        return "packet:" + event.payload;
    case Kind::ack:
        return "ack";
    case Kind::nak:
        return "nak";
    case Kind::interrupt:
        return "interrupt";
    case Kind::bad_checksum:
        return "bad_checksum";
    case Kind::oversize:
        return "oversize";
    case Kind::malformed:
        return "malformed";
    }
    return "?";
}

struct DecodeCase {
    const char *name;
    std::string input;
    std::vector<std::string> events;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const DecodeCase &e, std::ostream *out) { *out << e.name; }

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, YieldsTheEvents)
{
    PacketDecoder decoder(limit);
    std::vector<std::string> events;
    for (const char byte : GetParam().input) {
        if (const auto event = decoder.feed(byte))
            events.push_back(describe(*event));
    }
    EXPECT_EQ(events, GetParam().events);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    GdbPackets, Decode,
    testing::Values(
        DecodeCase{"plain", "$g#67", {"packet:g"}},
        DecodeCase{"upper_case_checksum", "$OK#9A", {"packet:OK"}},
        DecodeCase{"dangling_escape", "$ab}#40", {"malformed"}},
        DecodeCase{"wrong_checksum", "$g#68", {"bad_checksum"}},
        DecodeCase{"checksum_not_hex", "$g#zz", {"bad_checksum"}},
        DecodeCase{"acks_and_interrupt", "+-\x03", {"ack", "nak", "interrupt"}},
        DecodeCase{"garbage_before", "xyz\x01$g#67", {"packet:g"}},
        DecodeCase{"dollar_restarts", "$m0,4$g#67", {"packet:g"}},
        DecodeCase{"escapes", "$X20000000,2:}]}\x03#cc"s, {"packet:X20000000,2:}#"}},
        DecodeCase{"escaped_hash", "$a}\x03" "b#43"s, {"packet:a#b"}},
        DecodeCase{"run_length", "$0* #7a", {"packet:0000"}},
        DecodeCase{"run_with_nothing_before", "$*!#4b", {"malformed"}},
        DecodeCase{"run_past_limit", "$0*~#d8", {"malformed"}},
        DecodeCase{"at_limit", "$1234567890123456#42", {"packet:1234567890123456"}},
        DecodeCase{"over_limit", "$12345678901234567#79", {"oversize"}},
        DecodeCase{"over_limit_then_good", "$12345678901234567#79$g#67", {"oversize", "packet:g"}},
        DecodeCase{"unterminated_then_nothing", "$123456789012345678901234567890", {}},
        DecodeCase{"empty", "$#00", {"packet:"}}),
    [](const auto &info) { return std::string(info.param.name); });

struct FrameCase {
    const char *name;
    std::string payload;
    std::string framed;
};

void PrintTo(const FrameCase &e, std::ostream *out) { *out << e.name; }

class Frame : public testing::TestWithParam<FrameCase> {};

TEST_P(Frame, EscapesAndSums)
{
    EXPECT_EQ(frame_packet(GetParam().payload), GetParam().framed);
}

INSTANTIATE_TEST_SUITE_P(
    GdbPackets, Frame,
    testing::Values(FrameCase{"ok", "OK", "$OK#9a"}, FrameCase{"empty", "", "$#00"},
                    // '$' '#' '}' '*' go out as '}' and the byte ^ 0x20; the sum
                    // covers the escaped form.
                    FrameCase{"reserved_bytes", "$#}*", "$}\x04}\x03}]}\x0a#62"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(GdbPackets, FramedThenDecodedGivesEveryByteBack)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    PacketDecoder decoder(1024);
    std::optional<PacketEvent> event;
    for (const char byte : frame_packet(all))
        event = decoder.feed(byte);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, Kind::packet);
    EXPECT_EQ(event->payload, all);
}

} // namespace
