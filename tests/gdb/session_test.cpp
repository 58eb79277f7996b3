// The session against a fake target: what a client's bytes make the server
// send back and do to the target. Expected replies are written out in the
// protocol's own terms; only the checksum is added by the helper below.
#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <thread>
#include <string>
#include <vector>

#include "buffer_channel.h"
#include "fake_target.h"
#include "emulator/gdb/session.h"

namespace {

using namespace veskar::emu::gdb;
namespace debug = veskar::emu::debug;
using namespace std::string_literals;

// "$payload#cs" for payloads without bytes that need escaping.
std::string pkt(std::string_view payload)
{
    unsigned sum = 0;
    for (const char c : payload) {
        EXPECT_TRUE(c != '$' && c != '#' && c != '}' && c != '*') << payload;
        sum += static_cast<unsigned char>(c);
    }
    char cs[3];
    std::snprintf(cs, sizeof cs, "%02x", sum & 0xFF);
    return "$" + std::string(payload) + "#" + cs;
}

std::string hex_text(std::string_view text)
{
    std::string out;
    char pair[3];
    for (const char c : text) {
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
        out += pair;
    }
    return out;
}

struct Exchange {
    const char *name;
    std::vector<std::string> client;   // what the debugger sends, in order
    std::string expected;              // everything the server sends back
    std::vector<debug::StopEvent> script = {}; // stops the fake target will report
    std::string during_run = {};       // bytes the debugger sends while the target runs
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Exchange &e, std::ostream *out) { *out << e.name; }

class SessionExchange : public testing::TestWithParam<Exchange> {};

TEST_P(SessionExchange, RepliesAsExpected)
{
    FakeTarget target;
    for (const debug::StopEvent &stop : GetParam().script)
        target.script.push_back(stop);
    BufferChannel channel;
    if (!GetParam().during_run.empty())
        channel.incoming.push_back(GetParam().during_run);
    Session session(target, channel, {256, {}, {}, {}});
    for (const std::string &bytes : GetParam().client)
        session.receive(bytes);
    EXPECT_EQ(channel.sent, GetParam().expected);
}

const std::string ack = "+";
const std::string pc_at_reset = "00010010"; // 0x10000100, little-endian

INSTANTIATE_TEST_SUITE_P(
    Gdb, SessionExchange,
    testing::Values(
        Exchange{"supported_features",
                 {pkt("qSupported:multiprocess+;swbreak+;hwbreak+;qRelocInsn+")},
                 ack + pkt("PacketSize=100;qXfer:features:read+;qXfer:memory-map:read+;swbreak+;hwbreak+;"
                           "QStartNoAckMode+;vContSupported+")},
        Exchange{"unknown_command_gets_empty_reply", {pkt("vMustReplyEmpty"), pkt("qTStatus")},
                 ack + pkt("") + ack + pkt("")},
        Exchange{"wrong_checksum_is_naked", {"$g#00"}, "-"},
        Exchange{"oversize_gets_error", {"$" + std::string(300, 'm') + "#00"}, "-"},
        Exchange{"oversize_with_good_checksum_gets_error", {pkt(std::string(257, 'a'))}, ack + pkt("E01")},
        Exchange{"nak_repeats_last_reply", {pkt("?"), "-"}, ack + pkt("S05") + pkt("S05")},
        Exchange{"no_ack_mode", {pkt("QStartNoAckMode"), pkt("?"), "-"}, ack + pkt("OK") + pkt("S05")},
        Exchange{"pc_alone", {pkt("pf")}, ack + pkt(pc_at_reset)},
        Exchange{"register_out_of_range", {pkt("p99")}, ack + pkt("E01")},
        Exchange{"write_then_read_register", {pkt("P0=78563412"), pkt("p0")},
                 ack + pkt("OK") + ack + pkt("78563412")},
        Exchange{"d_register_is_two_s_registers", {pkt("P13=0100000002000000"), pkt("p13")},
                 ack + pkt("OK") + ack + pkt("0100000002000000")},
        Exchange{"read_ram", {pkt("m20000000,4")}, ack + pkt("00000000")},
        Exchange{"read_nowhere", {pkt("m0,4")}, ack + pkt("E0e")},
        Exchange{"read_wrapping_range", {pkt("mffffffff,2")}, ack + pkt("E01")},
        Exchange{"read_bad_syntax", {pkt("m2000000x,4"), pkt("m20000000")}, ack + pkt("E01") + ack + pkt("E01")},
        Exchange{"write_hex_then_read", {pkt("M20000004,2:beef"), pkt("m20000004,2")},
                 ack + pkt("OK") + ack + pkt("beef")},
        Exchange{"write_flash_refused", {pkt("M10000000,1:00")}, ack + pkt("E0e")},
        Exchange{"binary_write_with_escapes", {"$X20000000,2:}]}\x03#cc"s, pkt("m20000000,2")},
                 ack + pkt("OK") + ack + pkt("7d23")},
        Exchange{"binary_write_length_mismatch", {pkt("X20000000,3:ab")}, ack + pkt("E01")},
        Exchange{"software_breakpoint", {pkt("Z0,10000200,2"), pkt("c")},
                 ack + pkt("OK") + ack + pkt("T05swbreak:;")},
        Exchange{"hardware_breakpoint", {pkt("Z1,10000200,2"), pkt("vCont;c")},
                 ack + pkt("OK") + ack + pkt("T05hwbreak:;")},
        // gdb may hold a software and a hardware breakpoint at one address
        // (a "break" and an "hbreak"); taking one out leaves the other.
        Exchange{"hardware_removal_keeps_the_software_breakpoint",
                 {pkt("Z0,10000200,2"), pkt("Z1,10000200,2"), pkt("z1,10000200,2"), pkt("c")},
                 ack + pkt("OK") + ack + pkt("OK") + ack + pkt("OK") + ack + pkt("T05swbreak:;")},
        Exchange{"software_removal_keeps_the_hardware_breakpoint",
                 {pkt("Z1,10000200,2"), pkt("Z0,10000200,2"), pkt("z0,10000200,2"), pkt("c")},
                 ack + pkt("OK") + ack + pkt("OK") + ack + pkt("OK") + ack + pkt("T05hwbreak:;")},
        Exchange{"breakpoint_removed", {pkt("Z0,10000200,2"), pkt("z0,10000200,2"), pkt("c")},
                 ack + pkt("OK") + ack + pkt("OK") + ack +
                     pkt("O" + hex_text("the guest waits for an event that never comes\n")) + pkt("W00")},
        Exchange{"too_many_breakpoints",
                 {pkt("Z0,10000200,2"), pkt("Z0,10000202,2"), pkt("Z0,10000204,2"), pkt("Z0,10000206,2"),
                  pkt("Z0,10000208,2")},
                 ack + pkt("OK") + ack + pkt("OK") + ack + pkt("OK") + ack + pkt("OK") + ack + pkt("E1c")},
        Exchange{"write_watchpoint", {pkt("Z2,20000010,4"), pkt("c")},
                 ack + pkt("OK") + ack + pkt("T05watch:20000010;")},
        Exchange{"read_watchpoint", {pkt("Z3,20000010,4"), pkt("c")},
                 ack + pkt("OK") + ack + pkt("T05rwatch:20000010;")},
        Exchange{"access_watchpoint", {pkt("Z4,20000010,1"), pkt("c")},
                 ack + pkt("OK") + ack + pkt("T05awatch:20000010;")},
        Exchange{"step", {pkt("vCont;s:1"), pkt("pf")}, ack + pkt("T05") + ack + pkt("02010010")},
        // gdb steps over a watched access before it reports it; the target
        // has already completed that access, so the step must not move.
        Exchange{"step_after_watchpoint_stays",
                 {pkt("Z2,20000010,4"), pkt("c"), pkt("z2,20000010,4"), pkt("vCont;s:1"), pkt("pf"), pkt("vCont;s:1"),
                  pkt("pf")},
                 ack + pkt("OK") + ack + pkt("T05watch:20000010;") + ack + pkt("OK") + ack + pkt("T05") + ack +
                     pkt(pc_at_reset) + ack + pkt("T05") + ack + pkt("02010010")},
        Exchange{"step_from_address", {pkt("s10000400"), pkt("pf")}, ack + pkt("T05") + ack + pkt("02040010")},
        Exchange{"vcont_actions", {pkt("vCont?")}, ack + pkt("vCont;c;C;s;S")},
        Exchange{"ctrl_c_while_running", {pkt("c")}, ack + pkt("T02"), {}, "\x03"},
        Exchange{"fault_is_a_segv_with_its_reason",
                 {pkt("c"), pkt("?")},
                 ack + pkt("O" + hex_text("MSPLIM: stack overflow\n")) + pkt("T0b") + ack + pkt("T0b"),
                 {debug::StopEvent{debug::StopEvent::Kind::fault, 0, debug::WatchKind::write, "MSPLIM: stack overflow"}}},
        Exchange{"unknown_monitor_command", {pkt("qRcmd," + hex_text("frobnicate"))},
                 ack + pkt("O" + hex_text("unknown monitor command \"frobnicate\"; \"monitor help\" lists them\n")) +
                     pkt("OK")},
        Exchange{"monitor_not_hex", {pkt("qRcmd,zz")}, ack + pkt("E01")},
        Exchange{"transfer_past_the_end", {pkt("qXfer:features:read:target.xml:ffff,8")}, ack + pkt("l")},
        Exchange{"transfer_unknown_annex", {pkt("qXfer:features:read:other.xml:0,8")}, ack + pkt("E01")},
        Exchange{"kill_sends_nothing", {pkt("k"), pkt("?")}, ack},
        Exchange{"detach", {pkt("D"), pkt("?")}, ack + pkt("OK")},
        Exchange{"single_thread", {pkt("qC"), pkt("qfThreadInfo"), pkt("qsThreadInfo"), pkt("Hg0"), pkt("qAttached")},
                 ack + pkt("QC1") + ack + pkt("m1") + ack + pkt("l") + ack + pkt("OK") + ack + pkt("1")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(GdbSession, AllRegistersInOnePacketAndBack)
{
    FakeTarget target;
    BufferChannel channel;
    Session session(target, channel, {4096, {}, {}, {}});
    target.write_register(debug::Reg::xpsr, 0x61000000);
    target.write_register(static_cast<debug::Reg>(static_cast<unsigned>(debug::Reg::s0) + 31), 0x3f800000);
    target.write_register(debug::Reg::fpscr, 0x03000000);
    session.receive(pkt("g"));
    // r0..r12 sp lr pc xpsr msp psp (19 x 32 bits), d0..d15 (16 x 64), fpscr.
    const std::string body = channel.sent.substr(2, channel.sent.size() - 5);
    ASSERT_EQ(body.size(), 19 * 8 + 16 * 16 + 8);
    EXPECT_EQ(body.substr(16 * 8, 8), "00000061");
    EXPECT_EQ(body.substr(19 * 8 + 15 * 16, 16), "000000000000803f"); // s31 is d15's upper half
    EXPECT_EQ(body.substr(19 * 8 + 16 * 16), "00000003");

    // Writing the same block back with r0 changed changes r0 only.
    std::string changed = body;
    changed.replace(0, 8, "efbeadde");
    channel.sent.clear();
    session.receive(pkt("G" + changed));
    EXPECT_EQ(channel.sent, ack + pkt("OK"));
    EXPECT_EQ(target.read_register(debug::Reg::r0), 0xdeadbeefu);
    EXPECT_EQ(target.read_register(debug::Reg::fpscr), 0x03000000u);
    channel.sent.clear();
    session.receive(pkt("G" + changed.substr(2)));
    EXPECT_EQ(channel.sent, ack + pkt("E01"));
}

TEST(GdbSession, MonitorCommandsReachTheTargetAndTheHandler)
{
    FakeTarget target;
    BufferChannel channel;
    std::vector<std::string> handled;
    Session session(target, channel,
                    {256,
                     [&](std::string_view command) -> std::optional<std::string> {
                         handled.emplace_back(command);
                         if (command == "time")
                             return "virtual time 1.5 s";
                         return std::nullopt;
                     },
                     {}, {}});
    target.write_register(debug::Reg::pc, 0x10000500);
    session.receive(pkt("qRcmd," + hex_text("reset")));
    EXPECT_EQ(target.resets, 1);
    EXPECT_EQ(target.read_register(debug::Reg::pc), 0x10000100u);
    channel.sent.clear();
    session.receive(pkt("qRcmd," + hex_text("time")));
    EXPECT_EQ(channel.sent, ack + pkt("O" + hex_text("virtual time 1.5 s\n")) + pkt("OK"));
    EXPECT_EQ(handled, std::vector<std::string>{"time"});
}

TEST(GdbSession, TargetDescriptionComesInPiecesGdbCanJoin)
{
    FakeTarget target;
    BufferChannel channel;
    Session session(target, channel, {256, {}, {}, {}});
    std::string document;
    for (int offset = 0;; offset += 0x40) {
        channel.sent.clear();
        char request[64];
        std::snprintf(request, sizeof request, "qXfer:features:read:target.xml:%x,40", offset);
        session.receive(pkt(request));
        ASSERT_GE(channel.sent.size(), 5u);
        const char kind = channel.sent[2];
        document += channel.sent.substr(3, channel.sent.size() - 6);
        if (kind == 'l')
            break;
        ASSERT_EQ(kind, 'm');
    }
    for (const char *needle : {"org.gnu.gdb.arm.m-profile", "org.gnu.gdb.arm.m-system", "org.gnu.gdb.arm.vfp",
                               "name=\"xpsr\"", "name=\"msp\"", "name=\"psp\"", "name=\"d15\"", "name=\"fpscr\""})
        EXPECT_NE(document.find(needle), std::string::npos) << needle;
    EXPECT_EQ(document.substr(document.size() - 10), "</target>\n");
}

TEST(GdbSession, PacketsSentWhileRunningAreAnsweredAfterTheStop)
{
    FakeTarget target;
    BufferChannel channel;
    Session session(target, channel, {256, {}, {}, {}});
    channel.incoming.push_back("+" + pkt("pf") + "\x03");
    session.receive(pkt("c"));
    EXPECT_EQ(channel.sent, ack + pkt("T02") + ack + pkt(pc_at_reset));
}

TEST(GdbSession, AHangUpWhileRunningEndsTheSession)
{
    FakeTarget target;
    BufferChannel channel;
    channel.hang_up_when_empty = true;
    Session session(target, channel, {256, {}, {}, {}});
    EXPECT_EQ(session.serve(), Session::End::disconnected);
    channel.incoming.push_back(pkt("c"));
    Session running(target, channel, {256, {}, {}, {}});
    EXPECT_EQ(running.serve(), Session::End::disconnected);
    EXPECT_EQ(target.runs, 1);
}

// A target whose every run lasts a while of wall time, then stops at a
// breakpoint: a long continue, as a debugger sees one.
class SlowTarget final : public debug::DebugTarget {
public:
    explicit SlowTarget(std::chrono::milliseconds run_length) : run_length_(run_length) {}
    std::uint32_t read_register(debug::Reg reg) override { return inner.read_register(reg); }
    void write_register(debug::Reg reg, std::uint32_t value) override { inner.write_register(reg, value); }
    bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) override { return inner.read_memory(address, out); }
    bool write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) override
    {
        return inner.write_memory(address, bytes);
    }
    std::vector<debug::MemoryRegion> memory_map() const override { return inner.memory_map(); }
    bool add_breakpoint(std::uint32_t address) override { return inner.add_breakpoint(address); }
    bool remove_breakpoint(std::uint32_t address) override { return inner.remove_breakpoint(address); }
    bool add_watchpoint(std::uint32_t address, std::uint32_t length, debug::WatchKind kind) override
    {
        return inner.add_watchpoint(address, length, kind);
    }
    bool remove_watchpoint(std::uint32_t address, std::uint32_t length, debug::WatchKind kind) override
    {
        return inner.remove_watchpoint(address, length, kind);
    }
    debug::StopEvent resume(debug::Resume how, const std::function<bool()> &interrupt_requested) override
    {
        // The client says nothing meanwhile: the connection is not looked at.
        std::this_thread::sleep_for(run_length_);
        return inner.resume(how, interrupt_requested);
    }
    void reset() override { inner.reset(); }

    FakeTarget inner;

private:
    std::chrono::milliseconds run_length_;
};

// --gdb-silence is the debugger's silence while the core waits for it: a
// continue that runs longer than the limit is not silence, and the debugger
// that speaks right after the stop is still there.
TEST(GdbSession, TimeSpentRunningIsNotTheDebuggersSilence)
{
    SlowTarget target(std::chrono::milliseconds(400));
    BufferChannel channel;
    channel.incoming.push_back(pkt("Z0,10000200,2") + pkt("c"));
    channel.incoming.push_back(""); // the stop reply is being read
    channel.incoming.push_back(pkt("pf"));
    channel.incoming.push_back(pkt("D"));
    SessionOptions options{256, {}, {}, {}, std::chrono::milliseconds(150)};
    Session session(target, channel, options);
    EXPECT_EQ(session.serve(), Session::End::detached);
    EXPECT_NE(channel.sent.find(pkt("T05swbreak:;")), std::string::npos) << channel.sent;
    EXPECT_NE(channel.sent.find(pkt("00020010")), std::string::npos) << "the PC after the stop was read: " << channel.sent;
}

// However a debugger leaves, nothing of it stays in the target: a
// breakpoint or watchpoint left in would halt the core for no one.
struct Leaving {
    const char *name;
    std::vector<std::string> client; // one chunk per receive, then the way out
    bool hang_up;                    // or fall silent
    Session::End end;
};

void PrintTo(const Leaving &l, std::ostream *out) { *out << l.name; }

class DebuggerLeaves : public testing::TestWithParam<Leaving> {};

TEST_P(DebuggerLeaves, TakesItsPointsOutOfTheTarget)
{
    FakeTarget target;
    BufferChannel channel;
    channel.incoming.push_back(pkt("Z0,10000100,2") + pkt("Z1,10000200,2") + pkt("Z2,20000010,4") + pkt("Z4,20000020,1"));
    for (const std::string &chunk : GetParam().client)
        channel.incoming.push_back(chunk);
    channel.hang_up_when_empty = GetParam().hang_up;
    // Silence counts from a millisecond on: the scripted client has nothing more to say.
    SessionOptions options{256, {}, {}, {}, std::chrono::milliseconds(1)};
    Session session(target, channel, options);
    EXPECT_EQ(session.serve(), GetParam().end);
    EXPECT_TRUE(target.breakpoints.empty());
    EXPECT_TRUE(target.watchpoints.empty());
}

INSTANTIATE_TEST_SUITE_P(
    GdbSession, DebuggerLeaves,
    testing::Values(
        Leaving{"hang_up_while_halted", {}, true, Session::End::disconnected},
        Leaving{"hang_up_after_a_continue", {pkt("c")}, true, Session::End::disconnected},
        Leaving{"hang_up_after_a_step", {pkt("s")}, true, Session::End::disconnected},
        Leaving{"hang_up_after_ctrl_c", {"\x03"}, true, Session::End::disconnected},
        Leaving{"hang_up_half_way_through_a_monitor_command", {"$qRcmd,7265"}, true, Session::End::disconnected},
        Leaving{"hang_up_half_way_through_a_breakpoint", {"$Z0,1000030"}, true, Session::End::disconnected},
        Leaving{"silence_while_halted", {}, false, Session::End::silent},
        Leaving{"silence_after_a_watchpoint_stop", {pkt("c")}, false, Session::End::silent},
        Leaving{"detach", {pkt("D")}, false, Session::End::detached}),
    [](const testing::TestParamInfo<Leaving> &info) { return std::string(info.param.name); });


} // namespace
