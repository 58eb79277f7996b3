// Register models on their own, driven through their register maps with a
// hand-held clock: the rules firmware most easily gets wrong.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "emulator/devices/clocks.h"
#include "emulator/board/console_receiver.h"
#include "emulator/devices/data_line.h"
#include "emulator/time/event_scheduler.h"
#include "emulator/devices/interrupt_controller.h"
#include "emulator/devices/io_bank0.h"
#include "emulator/devices/pads_bank0.h"
#include "emulator/devices/pins.h"
#include "emulator/devices/sio.h"
#include "emulator/devices/pll.h"
#include "emulator/devices/rosc.h"
#include "emulator/devices/ticks.h"
#include "emulator/devices/timer.h"
#include "emulator/devices/uart.h"
#include "emulator/devices/xosc.h"

namespace {

using namespace veskar;
using namespace veskar::emu;

// A DeviceHost whose clock is whatever the test puts in `time`, and which keeps each guest fault
// message in arrival order, so tests can count faults and search their wording after a write.
class FakeHost : public DeviceHost {
public:
    Picoseconds now() const override { return time; }
    void guest_fault(std::string message) override { faults.push_back(std::move(message)); }
    Picoseconds time = 0;
    std::vector<std::string> faults;
};

// Write mask with every bit set: each write through it replaces the whole register.
constexpr std::uint32_t all = 0xFFFF'FFFF;

// --- UART0 ------------------------------------------------------------------

constexpr std::uint32_t uart_dr = 0x00, uart_fr = 0x18, uart_ibrd = 0x24, uart_fbrd = 0x28, uart_lcr_h = 0x2C,
                        uart_cr = 0x30;
// UARTFR bits: BUSY while a character is shifting out or waiting, TXFF when no more can be queued,
// TXFE when nothing waits to be sent.
constexpr std::uint32_t fr_busy = 1u << 3, fr_txff = 1u << 5, fr_txfe = 1u << 7;

// 115207 baud from clk_peri at 150 MHz (IBRD 81, FBRD 24), 8N1 with the
// FIFO on, enabled.
void start_8n1(Uart &uart)
{
    uart.write(uart_ibrd, 81, all);
    uart.write(uart_fbrd, 24, all);
    // LCR_H 0x70 is 8-bit words with the FIFO on (0x60 without it). It comes after the divisors
    // because this write latches them, and before CR enables the UART because changing LCR_H while
    // enabled is a guest fault.
    uart.write(uart_lcr_h, 0x70, all);
    // CR 0x301 sets UARTEN (bit 0), TXE (bit 8) and RXE (bit 9).
    uart.write(uart_cr, 0x301, all);
}

// A UART on the fixture's host and scheduler; clk_peri reaches it through the lambda, which
// returns the member's value at each call.
class UartModel : public ::testing::Test {
protected:
    FakeHost host;
    EventScheduler events;
    std::uint64_t clk_peri = 150'000'000;
    Uart uart{host, events, [this] { return clk_peri; }};

    // Gives the UART `until` and collects, in order, every character it reports through the
    // callback.
    std::vector<TxCharacter> drain(Picoseconds until)
    {
        std::vector<TxCharacter> out;
        uart.drain(until, [&](const TxCharacter &c) { out.push_back(c); });
        return out;
    }
};

// Divisor writes alone leave the UART without a baud: the character stays queued with BUSY set and
// nothing comes out even after 10 ms. A second UART, set up by start_8n1, then sends two
// characters back to back.
TEST_F(UartModel, BaudDivisorTakesEffectOnlyWithTheLcrHWrite)
{
    uart.write(uart_ibrd, 81, all);
    uart.write(uart_fbrd, 24, all);
    uart.write(uart_cr, 0x301, all);
    uart.write(uart_dr, 'A', all);
    EXPECT_TRUE(drain(milliseconds(10)).empty()) << "sent without a latched divisor";
    EXPECT_TRUE(uart.read(uart_fr).value() & fr_busy);

    // Its own host and scheduler, so its characters and events stay apart from the fixture UART's
    // queued 'A'.
    FakeHost host2;
    EventScheduler events2;
    Uart latched(host2, events2, [] { return 150'000'000ULL; });
    start_8n1(latched);
    latched.write(uart_dr, 'A', all);
    latched.write(uart_dr, 'B', all);
    std::vector<TxCharacter> sent;
    latched.drain(milliseconds(1), [&](const TxCharacter &c) { sent.push_back(c); });
    ASSERT_EQ(sent.size(), 2u);
    // 10 bits at 115207.37 baud: 86.8 us per character, back to back.
    EXPECT_EQ(sent[0].end - sent[0].start, 10 * 8'680'000ULL);
    EXPECT_EQ(sent[1].start, sent[0].end);
    // Ten bits from bit 0: start 0, the eight data bits LSB first, stop 1 at bit 9; for 'A' (0x41)
    // that is 0x200 | 0x82 = 0x282.
    EXPECT_EQ(sent[0].levels, 0x200u | ('A' << 1)); // start 0, LSB first, stop 1
}

// With the FIFO off the UART holds one character besides the one shifting out, and FR moves with
// the character times: 'x' ends at 86.8 us, 'y' at 173.6 us.
TEST_F(UartModel, FlagsFollowTheCharacterTimes)
{
    uart.write(uart_ibrd, 81, all);
    uart.write(uart_fbrd, 24, all);
    uart.write(uart_lcr_h, 0x60, all); // 8N1, FIFO off: a one-character holding register
    uart.write(uart_cr, 0x301, all);
    EXPECT_EQ(uart.read(uart_fr).value() & (fr_busy | fr_txfe | fr_txff), fr_txfe);
    uart.write(uart_dr, 'x', all); // straight into the shift register
    uart.write(uart_dr, 'y', all); // waits in the holding register
    EXPECT_EQ(uart.read(uart_fr).value() & (fr_busy | fr_txfe | fr_txff), fr_busy | fr_txff);
    uart.write(uart_dr, 'z', all); // dropped: full
    EXPECT_EQ(uart.dropped(), 1u);
    // next_read_change says when a read of FR would next differ: the end of 'x', when 'y' moves
    // into the shift register and the holding register empties.
    const Picoseconds next = uart.next_read_change(uart_fr);
    EXPECT_EQ(next, 86'800'000u);
    host.time = next;
    EXPECT_EQ(uart.read(uart_fr).value() & (fr_busy | fr_txfe | fr_txff), fr_busy | fr_txfe);
    host.time = 2 * 86'800'000u;
    EXPECT_EQ(uart.read(uart_fr).value() & (fr_busy | fr_txfe | fr_txff), fr_txfe);
    // With both characters out, no later read of FR differs.
    EXPECT_EQ(uart.next_read_change(uart_fr), never);
}

// Each character's end is an event: the line's sink hears of the character
// when the scheduler reaches its end, without anyone asking the UART.
TEST_F(UartModel, EachCharacterEndsAsAnEvent)
{
    std::vector<TxCharacter> sent;
    std::vector<Picoseconds> settled;
    // on_sent takes one callback per finished character and one for the time up to which the line
    // is known.
    uart.on_sent([&](const TxCharacter &c) { sent.push_back(c); }, [&](Picoseconds t) { settled.push_back(t); });
    // An idle UART has put nothing on the scheduler.
    EXPECT_EQ(events.next_due(), never);
    start_8n1(uart);
    uart.write(uart_dr, 'o', all);
    uart.write(uart_dr, 'k', all);
    ASSERT_EQ(events.next_due(), 86'800'000u) << "the first character's end";
    // Running events up to one picosecond before the end fires nothing.
    events.run_due(86'800'000u - 1);
    EXPECT_TRUE(sent.empty()) << "before its end";
    events.run_due(86'800'000u);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, 'o');
    EXPECT_EQ(settled.back(), 86'800'000u) << "the line is settled up to the next character's start";
    EXPECT_EQ(events.next_due(), 2 * 86'800'000u) << "then the second's";
    // Running to 1 ms fires the second character's end, at 173.6 us, in the same call.
    events.run_due(milliseconds(1));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].data, 'k');
    EXPECT_EQ(events.next_due(), never) << "nothing left on the line";

    // '!' puts a new end on the scheduler; entering reset at 2 ms takes it off.
    uart.write(uart_dr, '!', all);
    host.time = milliseconds(2);
    uart.enter_reset(host.time);
    EXPECT_EQ(events.next_due(), never) << "reset empties the line";
}

TEST_F(UartModel, LineControlMayNotChangeWhileEnabled)
{
    // Enabling first and writing LCR_H after is the order start_8n1 avoids: it raises exactly one
    // guest fault, naming the register.
    uart.write(uart_cr, 0x301, all);
    uart.write(uart_lcr_h, 0x70, all);
    ASSERT_EQ(host.faults.size(), 1u);
    EXPECT_NE(host.faults[0].find("LCR_H"), std::string::npos);
}

// What a 115200 terminal receives from UART0 programmed with `ibrd`/`fbrd`
// while clk_peri runs at 150 MHz.
std::string received(std::uint32_t ibrd, std::uint32_t fbrd, const std::string &text)
{
    // A fresh UART for each call sends `text` with the given divisors and runs to 100 ms, far past
    // the roughly 1.5 ms its 17 characters take at 115207 baud; each character goes to a
    // ConsoleReceiver, whose bytes make up the result.
    FakeHost host;
    EventScheduler events;
    Uart uart(host, events, [] { return 150'000'000ULL; });
    std::string out;
    ConsoleReceiver receiver([&](const ConsoleReceiver::Byte &b) { out.push_back(static_cast<char>(b.data)); });
    uart.write(uart_ibrd, ibrd, all);
    uart.write(uart_fbrd, fbrd, all);
    uart.write(uart_lcr_h, 0x70, all);
    uart.write(uart_cr, 0x301, all);
    for (const char c : text)
        uart.write(uart_dr, static_cast<std::uint8_t>(c), all);
    host.time = milliseconds(100);
    uart.drain(host.time, [&](const TxCharacter &c) { receiver.feed(c); });
    // advance() moves the receiver to the same moment as the drain before its bytes are read back.
    receiver.advance(host.time);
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

// --- TIMER0 -----------------------------------------------------------------

constexpr std::uint32_t timer_alarm0 = 0x10, timer_armed = 0x20, timer_rawl = 0x28, timer_intr = 0x3C,
                        timer_inte = 0x40, timer_ints = 0x48;

// Interrupt lines as a device drove them last.
struct RecordedLines : InterruptLines {
    // Keeps each line's last level; std::map's operator[] gives false for a line never driven, so
    // tests can read any IRQ.
    void set_line(unsigned irq, bool high) override { levels[irq] = high; }
    std::map<unsigned, bool> levels;
};

class TimerModel : public ::testing::Test {
protected:
    // The timer leaves reset at t = 0, so its count runs from there.
    void SetUp() override { timer.leave_reset(0); }
    FakeHost host;
    EventScheduler events;
    RecordedLines lines;
    // One tick per microsecond from t = 0.
    TickSchedule ticks{true, microseconds(1), microseconds(1)};
    // The last argument is the count at leave_reset: 0xFFFFFF00 sits 256 ticks (256 us here)
    // before the low word wraps, so wrap and carry cases come within a few hundred microseconds.
    Timer timer{host, events, lines, [this] { return ticks; }, [] { return 150'000'000ULL; }, 0xFFFF'FF00};
};

TEST_F(TimerModel, CountsTicksFromItsStartValue)
{
    // One picosecond past the tenth tick: 0xFFFFFF00 + 10 = 0xFFFFFF0A.
    host.time = microseconds(10) + 1;
    EXPECT_EQ(timer.read(timer_rawl).value(), 0xFFFF'FF0Au);
    // 0x100 ticks take the 64-bit count to 0x1_0000_0000: low word 0, high word 1.
    host.time = microseconds(0x100);
    EXPECT_EQ(timer.read(timer_rawl).value(), 0u) << "low word wraps";
    // 0x24 is the raw high word, beside RAWL at 0x28.
    EXPECT_EQ(timer.read(0x24).value(), 1u) << "high word carries";
}

// A debugger's look (peek) changes nothing: TIMELR latches TIMEHR only when
// the core reads it, and a due alarm shows in INTR without being latched.
TEST_F(TimerModel, PeekLatchesNothing)
{
    constexpr std::uint32_t timehr = 0x08, timelr = 0x0C;
    // At 0x100 us the count is 0x1_0000_0000. Peeking TIMELR gives 0 but leaves TIMEHR's latch at
    // its reset 0, while a core read of TIMELR latches the 1.
    host.time = microseconds(0x100);
    EXPECT_EQ(timer.peek(timelr).value(), 0u);
    EXPECT_EQ(timer.peek(timehr).value(), 0u) << "peeking TIMELR latched the high word";
    EXPECT_EQ(timer.read(timelr).value(), 0u);
    EXPECT_EQ(timer.peek(timehr).value(), 1u);

    // ALARM0 = 0x10 matches once the wrapped low word reaches 0x10, at 0x110 us; by 0x120 us that
    // moment has passed.
    timer.write(timer_alarm0, 0x10, all);
    host.time = microseconds(0x120);
    EXPECT_EQ(timer.peek(timer_intr).value(), 1u);
    EXPECT_EQ(timer.peek(timer_armed).value(), 0u);
    EXPECT_EQ(timer.next_event(), microseconds(0x110)) << "the alarm is still armed inside";
    // Only the core's read latches the due alarm, which then leaves the timer nothing to schedule.
    EXPECT_EQ(timer.read(timer_intr).value(), 1u);
    EXPECT_EQ(timer.next_event(), veskar::never);
}

TEST_F(TimerModel, AlarmMatchesTheLowWordThenDisarmsAndLatchesItsInterrupt)
{
    // INTE bit 0 lets the latched INTR bit show in INTS.
    timer.write(timer_inte, 1, all);
    // The low word reaches 0xFFFFFF00 + 500 after 500 ticks, 500 us after t = 0.
    timer.write(timer_alarm0, 0xFFFF'FF00 + 500, all);
    EXPECT_EQ(timer.read(timer_armed).value(), 1u);
    EXPECT_EQ(timer.irq_rise(0), microseconds(500));
    host.time = microseconds(500) - 1;
    EXPECT_EQ(timer.read(timer_intr).value(), 0u);
    host.time = microseconds(500);
    EXPECT_EQ(timer.read(timer_intr).value(), 1u);
    EXPECT_EQ(timer.read(timer_armed).value(), 0u);
    EXPECT_EQ(timer.read(timer_ints).value(), 1u);
    timer.write(timer_intr, 1, all); // write 1 to clear
    EXPECT_EQ(timer.read(timer_ints).value(), 0u);
}

TEST_F(TimerModel, AlarmInThePastFiresOnlyAfterTheWrap)
{
    // By 100 us the low word is 0xFFFFFF64, already past the 0xFFFFFF32 the alarm asks for.
    host.time = microseconds(100);
    timer.write(timer_inte, 1, all);
    timer.write(timer_alarm0, 0xFFFF'FF00 + 50, all);
    // The low word passes 0xFFFFFF32 again 2^32 - 50 ticks on.
    const Picoseconds fire = microseconds(100) + microseconds((1ULL << 32) - 50);
    // 2^32 - 50 microseconds is about 71.6 minutes.
    EXPECT_EQ(timer.irq_rise(0), fire);
    EXPECT_EQ(timer.next_event(), fire);
    host.time = fire - 1;
    EXPECT_EQ(timer.read(timer_intr).value(), 0u) << "fired before the wrap";
    host.time = fire;
    EXPECT_EQ(timer.read(timer_intr).value(), 1u);
}

TEST_F(TimerModel, RateChangeKeepsTheCount)
{
    host.time = microseconds(100);
    const std::uint32_t before = timer.read(timer_rawl).value();
    // From 100 us ticks come every 5 us, the first at 105 us, so ten of them (105 to 150 us) land
    // before the read.
    ticks = {true, microseconds(100) + microseconds(5), microseconds(5)}; // 5x slower from now on
    // rate_changed() must follow the new schedule so the timer keeps the count it reached under
    // the old one.
    timer.rate_changed();
    host.time = microseconds(150);
    EXPECT_EQ(timer.read(timer_rawl).value(), before + 10);
}

// Each alarm puts its moment on the scheduler; when time reaches it, the
// timer latches it and drives its own line, TIMER0_IRQ_n being IRQ n. With
// its interrupt disabled the event raises no line, so it wakes nothing.
TEST_F(TimerModel, AlarmsScheduleTheirMomentsAndDriveTheirOwnIrqLines)
{
    // ALARMn sits at 0x10 + 4n. host.time advances with each pass, so each alarm is set 100 ticks
    // past the count the previous pass left.
    for (unsigned n = 0; n < Timer::alarm_count; ++n) {
        SCOPED_TRACE(n);
        const Picoseconds due = host.time + microseconds(100);
        timer.write(timer_inte, 1u << n, all);
        timer.write(timer_alarm0 + 4 * n, timer.read(timer_rawl).value() + 100, all);
        EXPECT_EQ(events.next_due(), due);
        // next_wake counts only events whose raised IRQ the predicate accepts.
        EXPECT_EQ(events.next_wake([&](unsigned irq) { return irq == n; }), due) << "the event raises IRQ n";
        EXPECT_FALSE(lines.levels[n]);
        host.time = due - 1;
        events.run_due(host.time);
        EXPECT_FALSE(lines.levels[n]) << "raised early";
        host.time = due;
        events.run_due(host.time);
        EXPECT_TRUE(lines.levels[n]) << "IRQ n is high once the alarm fired";
        EXPECT_EQ(events.next_due(), veskar::never);
        // INTR is write-1-to-clear; clearing bit n drops line n.
        timer.write(timer_intr, 1u << n, all);
        EXPECT_FALSE(lines.levels[n]) << "clearing INTR lowers the line";
    }
    // With INTE 0 the alarm still puts its moment on the scheduler, but next_wake, which accepts
    // any IRQ, finds no line raised.
    timer.write(timer_inte, 0, all);
    timer.write(timer_alarm0, timer.read(timer_rawl).value() + 100, all);
    EXPECT_NE(events.next_due(), veskar::never) << "the alarm still comes due";
    EXPECT_EQ(events.next_wake([](unsigned) { return true; }), veskar::never) << "but raises no line";
}

// A RESETS reset puts the whole block back as it comes out of reset: a
// latched alarm interrupt, an armed alarm and its line do not survive it,
// or the firmware's first alarm after a reset would fire at once.
TEST_F(TimerModel, AResetClearsLatchedInterruptsArmedAlarmsAndTheirLines)
{
    // Alarm 0 fires at 10 us and latches; alarm 1, due at 1000 us, is still armed when the reset
    // comes.
    timer.write(timer_inte, 0b11, all);
    timer.write(timer_alarm0, timer.read(timer_rawl).value() + 10, all);
    timer.write(timer_alarm0 + 4, timer.read(timer_rawl).value() + 1000, all);
    host.time = microseconds(10);
    events.run_due(host.time);
    ASSERT_EQ(timer.read(timer_intr).value(), 1u);
    ASSERT_TRUE(lines.levels[0]);
    ASSERT_EQ(timer.read(timer_armed).value(), 0b10u);

    timer.enter_reset(host.time);
    host.time = microseconds(20);
    timer.leave_reset(host.time);
    EXPECT_EQ(timer.read(timer_intr).value(), 0u);
    EXPECT_EQ(timer.read(timer_ints).value(), 0u);
    EXPECT_EQ(timer.read(timer_inte).value(), 0u);
    EXPECT_EQ(timer.read(timer_armed).value(), 0u);
    EXPECT_FALSE(lines.levels[0]) << "the latched interrupt's line stayed high";
    EXPECT_FALSE(lines.levels[1]);
    EXPECT_EQ(events.next_due(), veskar::never) << "an alarm armed before the reset still comes due";
    // 2 ms is past alarm 1's old 1000 us, yet nothing latches.
    host.time = microseconds(2000);
    events.run_due(host.time);
    EXPECT_EQ(timer.read(timer_intr).value(), 0u);
}

// --- The event scheduler and the NVIC ----------------------------------------

TEST(EventSchedule, FiresDueEventsEarliestFirstEachAtItsOwnTime)
{
    EventScheduler events;
    std::vector<std::pair<char, Picoseconds>> fired;
    // add_source returns the handle schedule() and cancel() take; its callback gets the moment the
    // event was due.
    const EventScheduler::Source a = events.add_source([&](Picoseconds at) { fired.emplace_back('a', at); });
    // b exists before its lambda so the callback can capture it by reference and reschedule its
    // own source.
    EventScheduler::Source b = 0;
    b = events.add_source([&](Picoseconds at) {
        fired.emplace_back('b', at);
        if (at == 20)
            events.schedule(b, 25); // a device schedules its next event as one fires
    });
    // The third argument is the IRQ the event raises; b's event, scheduled without one, raises
    // none.
    events.schedule(a, 30, 3);
    events.schedule(b, 20);
    EXPECT_EQ(events.next_due(), 20u);
    EXPECT_EQ(events.next_wake([](unsigned irq) { return irq == 3; }), 30u) << "b raises no line";
    events.run_due(19);
    EXPECT_TRUE(fired.empty());
    // One run_due fires b at 20, then the 25 it scheduled while firing, then a at 30: earliest
    // first, each with its own time.
    events.run_due(40);
    EXPECT_EQ(fired, (std::vector<std::pair<char, Picoseconds>>{{'b', 20}, {'b', 25}, {'a', 30}}));
    EXPECT_EQ(events.next_due(), veskar::never);
    events.schedule(a, 50);
    // cancel() drops a's pending event.
    events.cancel(a);
    EXPECT_EQ(events.next_due(), veskar::never);
}

// Second words of the NVIC set-enable, set-pending and clear-pending banks, each covering IRQs 32
// to 63.
constexpr std::uint32_t nvic_iser1 = 0x104, nvic_ispr1 = 0x204, nvic_icpr1 = 0x284;
constexpr unsigned uart0_irq = 33; // bit 1 of the second word

struct Nvic : ::testing::Test {
    FakeHost host;
    EventScheduler events;
    InterruptController nvic{host, events, [] { return false; }};
};

// A line that is high makes its IRQ pending (again, after a clear); with
// SCR.SEVONPEND that is an event for WFE; enabled and pending it would be
// taken, which the model refuses by name.
TEST_F(Nvic, LinesMakeTheirIrqsPendingAndEventsWithSevonpend)
{
    // take_event() reads and clears the event register, as the later false shows.
    EXPECT_TRUE(nvic.take_event()) << "the image starts with the event register set";
    nvic.set_line(uart0_irq, true);
    EXPECT_EQ(nvic.read(nvic_ispr1).value(), 1u << 1);
    EXPECT_FALSE(nvic.take_event()) << "without SEVONPEND a pending IRQ is no event";
    // From here a newly pending IRQ also counts as an event, as SEVONPEND would make it.
    nvic.events_on_pending(true);
    // Clearing pending while the line is still high leaves it pending and, with SEVONPEND, makes
    // an event.
    nvic.write(nvic_icpr1, 1u << 1, all);
    EXPECT_EQ(nvic.read(nvic_ispr1).value(), 1u << 1) << "a line still high makes its IRQ pending again";
    EXPECT_TRUE(nvic.take_event());
    nvic.set_line(uart0_irq, false);
    nvic.write(nvic_icpr1, 1u << 1, all);
    EXPECT_EQ(nvic.read(nvic_ispr1).value(), 0u);
    // With SEVONPEND the IRQ can wake the core although it is not enabled.
    EXPECT_TRUE(nvic.wakes_on(uart0_irq)) << "SEVONPEND";
    nvic.events_on_pending(false);
    EXPECT_FALSE(nvic.wakes_on(uart0_irq)) << "neither enabled nor SEVONPEND";
    nvic.write(nvic_iser1, 1u << 1, all);
    EXPECT_TRUE(nvic.wakes_on(uart0_irq)) << "enabled";
    EXPECT_EQ(nvic.peek(nvic_iser1).value(), 1u << 1);
    EXPECT_TRUE(host.faults.empty());
    // Enabled and now pending, the IRQ would be taken; the model stops with a fault naming IRQ 33.
    nvic.set_line(uart0_irq, true);
    ASSERT_EQ(host.faults.size(), 1u);
    EXPECT_NE(host.faults[0].find("IRQ 33"), std::string::npos) << host.faults[0];
    EXPECT_EQ(nvic.register_name(nvic_icpr1), "NVIC_ICPR1");
}

// --- Oscillators and clock muxes -------------------------------------------

constexpr std::uint32_t xosc_ctrl = 0x00, xosc_status = 0x04, xosc_startup = 0x0C;
constexpr std::uint32_t pll_cs = 0x00, pll_pwr = 0x04, pll_fbdiv = 0x08, pll_prim = 0x0C;
constexpr std::uint32_t ref_ctrl = 0x30, ref_div = 0x34, sys_ctrl = 0x3C, sys_selected = 0x44;

// An A4 chip: ROSC, a 12 MHz crystal, the PLL fed by the crystal, and the clock muxes over all
// three.
struct ClockTree : ::testing::Test {
    FakeHost host;
    Rosc rosc{Stepping::a4};
    Xosc xosc{host, 12'000'000};
    Pll pll{host, xosc};
    Clocks clocks{host, Stepping::a4, ClockSources{rosc, xosc, pll}};

    void start_xosc()
    {
        // CTRL first with the frequency range (0xAA0) alone, then STARTUP, then CTRL with the
        // enable value, so the start-up delay is set before the crystal starts.
        xosc.write(xosc_ctrl, 0xAA0, all);
        // STARTUP 47: stable after 47 x 256 crystal cycles.
        xosc.write(xosc_startup, 47, all);
        xosc.write(xosc_ctrl, 0xFABAA0, all);
    }
    void start_pll()
    {
        // The PLL leaves reset at the current time before it is programmed.
        pll.leave_reset(host.time);
        pll.write(pll_cs, 1, all);
        // REFDIV 1 and FBDIV 125 give a 1500 MHz VCO from 12 MHz; POSTDIV1 5 and POSTDIV2 2 below
        // divide it by 10 to 150 MHz.
        pll.write(pll_fbdiv, 125, all);
        // 0x2D with bits 0 and 5 cleared leaves 0x0C: the PLL and VCO power up while bits 2 and 3
        // stay set until PRIM is written.
        pll.write(pll_pwr, 0x2D & ~0x21u, all);
        pll.write(pll_prim, (5 << 16) | (2 << 12), all);
        pll.write(pll_pwr, 0, all);
    }
};

TEST_F(ClockTree, CrystalIsStableOnlyAfterItsStartupDelay)
{
    start_xosc();
    // 47 x 256 = 12 032 cycles at 12 MHz: about 1.003 ms.
    const Picoseconds stable = cycles_to_ps(47 * 256, 12'000'000);
    host.time = stable - 1;
    EXPECT_EQ(xosc.read(xosc_status).value() >> 31, 0u);
    EXPECT_EQ(xosc.next_read_change(xosc_status), stable);
    host.time = stable;
    EXPECT_EQ(xosc.read(xosc_status).value() >> 31, 1u);
}

TEST_F(ClockTree, A4EntryStateIsAuxRoscAndRefDividedByFive)
{
    // SYS_CTRL 0x41 selects the aux mux with AUXSRC 2; SELECTED 0x2 is that aux input; REF_DIV 5
    // << 16 divides clk_ref by 5, here to 9.6 MHz.
    EXPECT_EQ(clocks.read(sys_ctrl).value(), 0x41u);
    EXPECT_EQ(clocks.read(sys_selected).value(), 0x2u);
    EXPECT_EQ(clocks.read(ref_div).value(), 5u << 16);
    EXPECT_EQ(clocks.clk_sys_hz(), 48'000'000u);
    EXPECT_EQ(clocks.clk_ref_hz(), 48'000'000u / 5);
}

TEST_F(ClockTree, SwitchingToAStoppedSourceOrGlitchingTheAuxMuxStopsTheRun)
{
    // REF_CTRL SRC 2 picks the crystal, which this test never starts.
    clocks.write(ref_ctrl, 2, all); // XOSC, not started
    ASSERT_EQ(host.faults.size(), 1u);
    EXPECT_NE(host.faults[0].find("not running"), std::string::npos);

    clocks.write(sys_ctrl, 0x01, all); // AUXSRC to PLL_SYS while aux is selected (A4 entry)
    ASSERT_EQ(host.faults.size(), 2u);
    EXPECT_NE(host.faults[1].find("glitch"), std::string::npos);
}

TEST_F(ClockTree, Pll150MHzAfterLockAndOnlyThen)
{
    start_xosc();
    // 2 ms is past the crystal's 1.003 ms start-up, so the PLL has a running reference; until lock
    // it gives 0 Hz and the lock bit reads 0.
    host.time = milliseconds(2);
    start_pll();
    EXPECT_EQ(pll.read(pll_cs).value() >> 31, 0u);
    EXPECT_EQ(pll.hz(host.time), 0u);
    // next_read_change on CS is the lock moment.
    host.time = pll.next_read_change(pll_cs);
    EXPECT_EQ(pll.read(pll_cs).value() >> 31, 1u);
    EXPECT_EQ(pll.hz(host.time), 150'000'000u);

    clocks.write(sys_ctrl, 0x40, all); // off aux first (SRC = clk_ref)
    clocks.write(sys_ctrl, 0x00, all); // AUXSRC = PLL_SYS
    // SRC back to aux, now carrying PLL_SYS.
    clocks.write(sys_ctrl, 0x01, all);
    EXPECT_TRUE(host.faults.empty()) << host.faults.front();
    EXPECT_EQ(clocks.clk_sys_hz(), 150'000'000u);
}

TEST_F(ClockTree, PeriClockSourceChangesOnlyAfterItHasStopped)
{
    // PERI_CTRL: ENABLE bit 11, ENABLED bit 28, AUXSRC 3 from bit 5.
    constexpr std::uint32_t peri_ctrl = 0x48, enable = 1u << 11, enabled = 1u << 28, aux_rosc = 3u << 5;
    clocks.write(peri_ctrl, enable, all); // from clk_sys (48 MHz ROSC at A4 entry)
    // 1 us on, the enable has taken effect.
    host.time = microseconds(1);
    EXPECT_TRUE(clocks.read(peri_ctrl).value() & enabled);
    clocks.write(peri_ctrl, 0, all);
    EXPECT_TRUE(clocks.read(peri_ctrl).value() & enabled) << "stops two source cycles later";
    // Changing AUXSRC while ENABLED still reads 1 is a glitch.
    clocks.write(peri_ctrl, aux_rosc, all);
    ASSERT_EQ(host.faults.size(), 1u);
    EXPECT_NE(host.faults[0].find("glitch"), std::string::npos);
    // next_read_change gives the moment the clock has stopped; from then the source may change.
    host.time = clocks.next_read_change(peri_ctrl);
    EXPECT_FALSE(clocks.read(peri_ctrl).value() & enabled);
    clocks.write(peri_ctrl, aux_rosc | enable, all);
    EXPECT_EQ(host.faults.size(), 1u);
    // clk_peri now runs at 48 MHz from the new source.
    EXPECT_EQ(clocks.clk_peri_hz(), 48'000'000u);
}

// --- Pads -------------------------------------------------------------------

// GPIO 0 takes UART0's characters to the board only while its function is
// the UART and its pad is neither isolated nor output-disabled; the others
// are counted as not on the pin.
TEST(PinsModel, UartCharactersReachTheBoardOnlyThroughARoutedGpio0)
{
    // GPIO0_CTRL and GPIO 0's pad register are both at 0x04; in the pad, IE is bit 6, OD bit 7 and
    // ISO bit 8.
    constexpr std::uint32_t ctrl_gpio0 = 0x04, pad_gpio0 = 0x04;
    constexpr std::uint32_t funcsel_uart = 2, funcsel_sio = 5;
    constexpr std::uint32_t pad_ie = 1u << 6, pad_od = 1u << 7, pad_iso = 1u << 8;
    struct Case {
        const char *what;
        std::uint32_t funcsel;
        std::uint32_t pad;
        bool on_pin;
    };
    const Case cases[] = {
        {"routed to the UART", funcsel_uart, pad_ie, true},
        {"the pad still isolated", funcsel_uart, pad_ie | pad_iso, false},
        {"the pad's output disabled", funcsel_uart, pad_ie | pad_od, false},
        {"GPIO 0 given to SIO", funcsel_sio, pad_ie, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeHost host;
        EventScheduler events;
        IoBank0 io(host);
        PadsBank0 pads(host);
        Uart uart(host, events, [] { return 150'000'000ULL; });
        // No sensor device on the data line.
        DataLine line(nullptr);
        // Sio reads the pins and Pins needs the Sio, so the pointer is filled right after Pins
        // exists; the lambda must not run before that.
        Pins *pins_of_sio = nullptr;
        Sio sio([&] { return pins_of_sio->gpio_in(); });
        Pins pins(host, io, pads, sio, uart, 4, line);
        pins_of_sio = &pins;
        // Both banks report changed GPIOs so Pins can rework where GPIO 0 leads.
        io.on_change([&](unsigned gpio) { pins.pin_changed(gpio); });
        pads.on_change([&](unsigned gpio) { pins.pin_changed(gpio); });
        std::vector<std::uint8_t> on_pin;
        std::vector<Picoseconds> settled;
        pins.on_tx([&](const TxCharacter &ch) { on_pin.push_back(ch.data); }, [&](Picoseconds t) { settled.push_back(t); });
        io.write(ctrl_gpio0, c.funcsel, all);
        pads.write(pad_gpio0, c.pad, all);

        // One 'A' from UART0 lasting from 0 to 86.8 us, then the line settled at its end.
        pins.uart_sent(TxCharacter{.data = 'A', .bits = 10, .levels = 0x200u | ('A' << 1), .start = 0, .end = 86'800'000});
        pins.uart_settled(86'800'000);
        EXPECT_EQ(on_pin, c.on_pin ? std::vector<std::uint8_t>{'A'} : std::vector<std::uint8_t>{});
        EXPECT_EQ(pins.bytes_not_on_pin(), c.on_pin ? 0u : 1u);
        EXPECT_EQ(settled, std::vector<Picoseconds>{86'800'000}) << "the line is known either way";
    }
}

TEST(PadsModel, IsolationHoldsTheStateUntilClearedAndSurvivesAPadsReset)
{
    FakeHost host;
    PadsBank0 pads(host);
    // What the pin drives (output enable, level), as the pin logic would
    // answer, and which pins the pads asked about.
    std::pair<bool, bool> driving{false, false};
    std::vector<unsigned> asked;
    // Called as a pad enters isolation, for what the pin drives at that moment: (output enable,
    // level).
    pads.on_isolate([&](unsigned gpio) {
        asked.push_back(gpio);
        return driving;
    });
    // GPIO 4's pad register: 0x04 + 4 x 4 = 0x14.
    constexpr std::uint32_t gpio4 = 0x04 + 4 * 4;
    // Pull-up on while still isolated: the pad keeps its reset pull-down.
    pads.write(gpio4, 0x148, all);
    EXPECT_TRUE(pads.pad(4).pull_down);
    EXPECT_FALSE(pads.pad(4).pull_up);
    EXPECT_TRUE(asked.empty()) << "isolated since power-on: nothing new to hold";
    pads.write(gpio4, 0x048, all); // ISO cleared
    EXPECT_TRUE(pads.pad(4).pull_up);
    EXPECT_FALSE(pads.pad(4).pull_down);
    driving = {true, false};
    pads.write(gpio4, 0x148, all); // isolate again: holds what the pin drives now
    EXPECT_EQ(asked, std::vector<unsigned>{4});
    EXPECT_TRUE(pads.pad(4).held_oe);
    EXPECT_FALSE(pads.pad(4).held_out);
    // While isolated the pad keeps what it held, whatever the pin does now.
    driving = {false, true};
    // 0x14C adds the pull-down bit (bit 2) while isolated.
    pads.write(gpio4, 0x14C, all);
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_TRUE(pads.pad(4).held_oe);
    EXPECT_FALSE(pads.pad(4).held_out);
    EXPECT_FALSE(pads.pad(4).pull_down) << "the pulls are held too";
    pads.write(gpio4, 0x148, all);
    pads.enter_reset(0);
    EXPECT_EQ(pads.read(gpio4).value(), 0x148u) << "an isolated pad ignores a RESETS reset";
    pads.write(gpio4, 0x048, all);
    pads.enter_reset(0);
    EXPECT_EQ(pads.read(gpio4).value(), 0x016u) << "a free pad returns to reset values, ISO kept clear";
}

// --- The sensor's data line ---------------------------------------------------

// A device that pulls the line low over fixed stretches of time.
class ScriptedDevice final : public sensor::LineDevice {
public:
    // Each pair is a half-open [from, to) stretch of low.
    explicit ScriptedDevice(std::vector<std::pair<Picoseconds, Picoseconds>> lows) : lows_(std::move(lows)) {}
    void host_drive_changed(Picoseconds, sensor::HostDrive) override {}
    bool pulls_low(Picoseconds now) override
    {
        return std::any_of(lows_.begin(), lows_.end(), [&](const auto &low) { return now >= low.first && now < low.second; });
    }
    // The earliest stretch edge strictly after `now`, or never when none is left.
    Picoseconds next_change(Picoseconds now) const override
    {
        Picoseconds next = never;
        for (const auto &[from, to] : lows_)
            for (const Picoseconds edge : {from, to})
                if (edge > now)
                    next = std::min(next, edge);
        return next;
    }

private:
    std::vector<std::pair<Picoseconds, Picoseconds>> lows_;
};

// The pin drives high over [drive_from, drive_to) against the device's lows:
// where they overlap the two contend. The pin wins what the host reads; the
// stretches are counted, traced or not, and a trace shows each of them.
TEST(SensorLine, PinDrivingHighWhileTheDevicePullsLowIsContentionCountedAndTraced)
{
    using Stretch = std::pair<Picoseconds, Picoseconds>;
    // count is the number of contended stretches expected, longest the longest of them.
    struct Case {
        const char *what;
        Picoseconds drive_from, drive_to;
        std::vector<Stretch> lows;
        std::uint64_t count;
        Picoseconds longest;
    };
    const auto us = [](std::uint64_t n) { return microseconds(n); };
    // Overlaps: [30, 40) is 10 us; a pull from 45 meets no drive; [10, 20) and [25, 28) are two,
    // 10 us the longest; [50, 62) lies inside the pull, 12 us.
    const Case cases[] = {
        {"the sensor answers before the pin lets go", us(0), us(40), {{us(30), us(110)}}, 1, us(10)},
        {"the sensor answers after the pin lets go", us(0), us(40), {{us(45), us(110)}}, 0, 0},
        {"two pulls under one drive", us(0), us(40), {{us(10), us(20)}, {us(25), us(28)}}, 2, us(10)},
        {"the pin drives high into a pull already there", us(50), us(62), {{us(30), us(110)}}, 1, us(12)},
    };
    for (const Case &c : cases) {
        for (const bool traced : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (traced ? ", traced" : ", untraced"));
            ScriptedDevice device(c.lows);
            DataLine line(&device);
            std::vector<std::pair<Picoseconds, WireState>> trace;
            // Only the traced pass records changes; the counts must not depend on it.
            if (traced)
                line.on_change([&](Picoseconds t, WireState s) { trace.emplace_back(t, s); });
            line.set_pin(c.drive_from, sensor::HostDrive::high, sensor::Pull::up);
            // Each microsecond of the drive reads high.
            for (Picoseconds t = c.drive_from; t < c.drive_to; t += us(1))
                EXPECT_TRUE(line.level(t)) << "the pin wins what the chip reads";
            line.set_pin(c.drive_to, sensor::HostDrive::released, sensor::Pull::up);
            // By 200 us the device has let go and the pull-up holds the line high.
            EXPECT_TRUE(line.level(us(200)));
            EXPECT_EQ(line.contention().count, c.count);
            EXPECT_EQ(line.contention().longest, c.longest);
            if (!traced)
                continue;
            const auto contended = std::count_if(trace.begin(), trace.end(),
                                                 [](const auto &change) { return change.second == WireState::contended; });
            EXPECT_EQ(static_cast<std::uint64_t>(contended), c.count);
            // Consecutive trace entries must move forward in time and change state.
            for (std::size_t i = 1; i < trace.size(); ++i) {
                EXPECT_LT(trace[i - 1].first, trace[i].first) << "in time order";
                EXPECT_NE(trace[i - 1].second, trace[i].second) << "changes only";
            }
        }
    }
}

} // namespace
