// UART0 on its own: the latched baud divisor, the flags and each
// character's end as an event, driven through its registers on a hand-held
// clock.
#include <gtest/gtest.h>

#include "emulator/board/console_receiver.h"
#include "emulator/devices/uart.h"
#include "emulator/time/event_scheduler.h"

#include "fake_device_context.h"

namespace {

using namespace veskar;
using namespace veskar::emu;

// FR's flags (RP2350 datasheet §12.1.8).
constexpr std::uint32_t fr_busy = 1u << 3, fr_txff = 1u << 5, fr_txfe = 1u << 7;

// 115207 baud from clk_peri at 150 MHz (IBRD 81, FBRD 24), 8N1 with the
// FIFO on, enabled.
void start_8n1(Uart &uart)
{
    uart.write(uart_reg::ibrd, 81, all);
    uart.write(uart_reg::fbrd, 24, all);
    uart.write(uart_reg::lcr_h, 0x70, all);
    uart.write(uart_reg::cr, 0x301, all);
}

class UartModel : public ::testing::Test {
protected:
    FakeDeviceContext context;
    EventScheduler events;
    std::uint64_t clk_peri = 150'000'000;
    Uart uart{context, events, [this] { return clk_peri; }};

    std::vector<TxCharacter> drain(Picoseconds until)
    {
        std::vector<TxCharacter> out;
        uart.drain(until, [&](const TxCharacter &c) { out.push_back(c); });
        return out;
    }
};

TEST_F(UartModel, BaudDivisorTakesEffectOnlyWithTheLcrHWrite)
{
    uart.write(uart_reg::ibrd, 81, all);
    uart.write(uart_reg::fbrd, 24, all);
    uart.write(uart_reg::cr, 0x301, all);
    uart.write(uart_reg::dr, 'A', all);
    EXPECT_TRUE(drain(milliseconds(10)).empty()) << "sent without a latched divisor";
    EXPECT_TRUE(uart.read(uart_reg::fr).value() & fr_busy);

    FakeDeviceContext context2;
    EventScheduler events2;
    Uart latched(context2, events2, [] { return 150'000'000ULL; });
    start_8n1(latched);
    latched.write(uart_reg::dr, 'A', all);
    latched.write(uart_reg::dr, 'B', all);
    std::vector<TxCharacter> sent;
    latched.drain(milliseconds(1), [&](const TxCharacter &c) { sent.push_back(c); });
    ASSERT_EQ(sent.size(), 2u);
    // 10 bits at 115207.37 baud: 86.8 us per character, back to back.
    EXPECT_EQ(sent[0].end - sent[0].start, 10 * 8'680'000ULL);
    EXPECT_EQ(sent[1].start, sent[0].end);
    EXPECT_EQ(sent[0].levels, 0x200u | ('A' << 1)); // start 0, LSB first, stop 1
}

TEST_F(UartModel, FlagsFollowTheCharacterTimes)
{
    uart.write(uart_reg::ibrd, 81, all);
    uart.write(uart_reg::fbrd, 24, all);
    uart.write(uart_reg::lcr_h, 0x60, all); // 8N1, FIFO off: a one-character holding register
    uart.write(uart_reg::cr, 0x301, all);
    EXPECT_EQ(uart.read(uart_reg::fr).value() & (fr_busy | fr_txfe | fr_txff), fr_txfe);
    uart.write(uart_reg::dr, 'x', all); // straight into the shift register
    uart.write(uart_reg::dr, 'y', all); // waits in the holding register
    EXPECT_EQ(uart.read(uart_reg::fr).value() & (fr_busy | fr_txfe | fr_txff), fr_busy | fr_txff);
    uart.write(uart_reg::dr, 'z', all); // dropped: full
    EXPECT_EQ(uart.dropped(), 1u);
    const Picoseconds next = uart.next_read_change(uart_reg::fr);
    EXPECT_EQ(next, 86'800'000u);
    context.set_time(next);
    EXPECT_EQ(uart.read(uart_reg::fr).value() & (fr_busy | fr_txfe | fr_txff), fr_busy | fr_txfe);
    context.set_time(2 * 86'800'000u);
    EXPECT_EQ(uart.read(uart_reg::fr).value() & (fr_busy | fr_txfe | fr_txff), fr_txfe);
    EXPECT_EQ(uart.next_read_change(uart_reg::fr), never);
}

// Each character's end is an event: the line's sink hears of the character
// when the scheduler reaches its end, without anyone asking the UART.
TEST_F(UartModel, EachCharacterEndsAsAnEvent)
{
    struct Pin final : TxLine {
        std::vector<TxCharacter> sent_chars;
        std::vector<Picoseconds> settled_at;
        void sent(const TxCharacter &c) override { sent_chars.push_back(c); }
        void settled(Picoseconds t) override { settled_at.push_back(t); }
    } pin;
    const auto &sent = pin.sent_chars;
    const auto &settled = pin.settled_at;
    uart.on_sent(pin);
    EXPECT_EQ(events.next_due(), never);
    start_8n1(uart);
    uart.write(uart_reg::dr, 'o', all);
    uart.write(uart_reg::dr, 'k', all);
    ASSERT_EQ(events.next_due(), 86'800'000u) << "the first character's end";
    events.run_due(86'800'000u - 1);
    EXPECT_TRUE(sent.empty()) << "before its end";
    events.run_due(86'800'000u);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, 'o');
    EXPECT_EQ(settled.back(), 86'800'000u) << "the line is settled up to the next character's start";
    EXPECT_EQ(events.next_due(), 2 * 86'800'000u) << "then the second's";
    events.run_due(milliseconds(1));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].data, 'k');
    EXPECT_EQ(events.next_due(), never) << "nothing left on the line";

    uart.write(uart_reg::dr, '!', all);
    context.set_time(milliseconds(2));
    uart.enter_reset(context.now());
    EXPECT_EQ(events.next_due(), never) << "reset empties the line";
}

// The run loop looks for a nearer character end only when this count moves:
// it must move whenever next_character_end() can come earlier (a character
// timed with none still under way, even one ended but not yet drained,
// or one held back by a disabled transmitter), and stand still for
// characters queued behind one that ends sooner.
TEST_F(UartModel, CountsOnlyTheCharactersThatCanBringTheNextEndNearer)
{
    start_8n1(uart);
    const Picoseconds length = 86'800'000u;
    uart.write(uart_reg::dr, 'a', all);
    EXPECT_EQ(uart.characters_after_idle(), 1u) << "the first on an idle line";
    uart.write(uart_reg::dr, 'b', all);
    EXPECT_EQ(uart.characters_after_idle(), 1u) << "behind 'a'";
    EXPECT_EQ(uart.next_character_end(context.now()), length);

    context.set_time(2 * length); // both ended, neither drained
    uart.write(uart_reg::dr, 'c', all);
    EXPECT_EQ(uart.characters_after_idle(), 2u) << "after the last ended, undrained or not";
    EXPECT_EQ(uart.next_character_end(context.now()), 3 * length);

    context.set_time(4 * length);
    uart.write(uart_reg::cr, 0x001, all); // transmitter off: characters wait in the FIFO
    uart.write(uart_reg::dr, 'd', all);
    uart.write(uart_reg::dr, 'e', all);
    EXPECT_EQ(uart.characters_after_idle(), 2u) << "nothing timed while held";
    uart.write(uart_reg::cr, 0x301, all);
    EXPECT_EQ(uart.characters_after_idle(), 3u) << "'d' timed on an idle line, 'e' behind it";
    EXPECT_EQ(uart.next_character_end(context.now()), 5 * length);
}

TEST_F(UartModel, LineControlMayNotChangeWhileEnabled)
{
    uart.write(uart_reg::cr, 0x301, all);
    uart.write(uart_reg::lcr_h, 0x70, all);
    ASSERT_EQ(context.faults.size(), 1u);
    EXPECT_NE(context.faults[0].find("LCR_H"), std::string::npos);
}

// Fields the model does not implement are tagged in the register table: a
// write that sets one is refused by the field's datasheet name and the
// register keeps its value; writing them 0 is fine.
TEST_F(UartModel, UnmodelledFieldsAreRefusedByName)
{
    struct Case {
        std::uint32_t offset;
        std::uint32_t value;
        const char *message;
    };
    const Case cases[] = {
        {uart_reg::lcr_h, 0x71, "UART0: LCR_H.BRK not modelled"},
        {uart_reg::cr, 0x381, "UART0: CR.LBE not modelled"},
        {uart_reg::cr, 0x8301, "UART0: CR.CTSEN not modelled"},
        {uart_reg::imsc, 1u << 5, "UART0: IMSC.TXIM not modelled"},
        {uart_reg::dmacr, 1u << 1, "UART0: DMACR.TXDMAE not modelled"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        context.faults.clear();
        const std::uint32_t before = uart.peek(c.offset).value();
        EXPECT_TRUE(uart.write(c.offset, c.value, all)) << "a modelled register";
        EXPECT_EQ(context.faults, std::vector<std::string>{c.message});
        EXPECT_EQ(uart.peek(c.offset).value(), before);
    }
    context.faults.clear();
    start_8n1(uart);
    uart.write(uart_reg::imsc, 0, all);
    uart.write(uart_reg::dmacr, 0, all);
    EXPECT_TRUE(context.faults.empty()) << context.faults.front();
}

// What a 115200 terminal receives from UART0 programmed with `ibrd`/`fbrd`
// while clk_peri runs at 150 MHz.
std::string received(std::uint32_t ibrd, std::uint32_t fbrd, const std::string &text)
{
    FakeDeviceContext context;
    EventScheduler events;
    Uart uart(context, events, [] { return 150'000'000ULL; });
    std::string out;
    ConsoleReceiver receiver([&](const ConsoleReceiver::Byte &b) { out.push_back(static_cast<char>(b.data)); });
    uart.write(uart_reg::ibrd, ibrd, all);
    uart.write(uart_reg::fbrd, fbrd, all);
    uart.write(uart_reg::lcr_h, 0x70, all);
    uart.write(uart_reg::cr, 0x301, all);
    for (const char c : text)
        uart.write(uart_reg::dr, static_cast<std::uint8_t>(c), all);
    context.set_time(milliseconds(100));
    uart.drain(context.now(), [&](const TxCharacter &c) { receiver.feed(c); });
    receiver.advance(context.now());
    return out;
}

TEST(ConsoleLine, TerminalSeesTheTextOnlyAtTheRightBaud)
{
    const std::string text = "Humidity: 45.0%\r\n";
    EXPECT_EQ(received(81, 24, text), text);     // 115207 baud: +0.006 %
    EXPECT_EQ(received(83, 0, text), text);      // 112952 baud: -2 %, within a receiver's tolerance
    EXPECT_NE(received(67, 52, text), text);     // divisor for 125 MHz: +20 %
    EXPECT_NE(received(26, 3, text), text);      // divisor for 48 MHz: 3.1x too fast
}

} // namespace
