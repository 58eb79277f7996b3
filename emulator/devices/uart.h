// UART0, an Arm PL011 (RP2350 datasheet §12.1): the transmit side, timed by
// clk_peri and the latched baud divisor. Nothing is ever received.
#pragma once

#include <cstdint>
#include <functional>

#include "base/ring_queue.h"
#include "emulator/bus/register_table.h"
#include "emulator/devices/resets.h"
#include "emulator/time/event_scheduler.h"

namespace veskar::emu {

// UART0's registers, by offset (RP2350 datasheet §12.1.8).
namespace uart_reg {
enum Offset : std::uint32_t {
    dr = 0x00,
    rsr = 0x04,
    fr = 0x18,
    ilpr = 0x20,
    ibrd = 0x24,
    fbrd = 0x28,
    lcr_h = 0x2C,
    cr = 0x30,
    ifls = 0x34,
    imsc = 0x38,
    icr = 0x44,
    dmacr = 0x48,
};
} // namespace uart_reg

// One character on the TX line: `levels` holds the line level of each bit
// period (start bit first, LSB first), `bits` of them.
struct TxCharacter {
    std::uint8_t data = 0;
    std::uint8_t bits = 0;
    std::uint16_t levels = 0;
    Picoseconds start = 0;
    Picoseconds end = 0;

    Picoseconds bit_edge(unsigned i) const { return start + (end - start) * i / bits; }
};

// Where a TX line goes (the pin, then the board's cable): every character
// once its stop bit has ended, in line order, then the time up to which the
// line is settled. An interface rather than two std::functions: both are
// called for every character.
class TxLine {
public:
    virtual void sent(const TxCharacter &c) = 0;
    virtual void settled(Picoseconds t) = 0;

protected:
    ~TxLine() = default;
};

class Uart final : public DeclaredRegisters<Uart> {
public:
    // Each character's end is an event on `events`: the line's sinks hear
    // of it then.
    Uart(DeviceContext &context, EventScheduler &events, std::function<std::uint64_t()> clk_peri_hz);

    void clocks_changed();

    // Where the TX line goes (not owned; it outlives the UART): every
    // character once its stop bit has ended, then the time up to which the
    // line is settled (the start of the oldest character still being sent,
    // or now).
    void on_sent(TxLine &line) { line_ = &line; }
    // Hands on_sent's sinks what has happened by `now`. Register accesses
    // do this by themselves first when a character has ended.
    void deliver_sent(Picoseconds now);
    // The same, to a sink of the caller's (a callable taking a TxCharacter).
    template <class Sink>
    void drain(Picoseconds now, Sink &&sink)
    {
        if (scheduled_.empty() || scheduled_.front().end > now)
            return;
        while (!scheduled_.empty() && scheduled_.front().end <= now) {
            sink(scheduled_.front());
            scheduled_.pop_front();
            if (started_ > 0)
                --started_;
        }
        schedule_end();
    }
    // The TX output level at `now` (idle high).
    bool tx_level(Picoseconds now) const;
    // The next time a character starts or ends, or `never`.
    Picoseconds next_event(Picoseconds now) const;
    // The next time after `now` a character's stop bit ends, or `never`.
    Picoseconds next_character_end(Picoseconds now) const;
    // Counts the characters timed to start on a line with no other still
    // under way: while it stands still, next_character_end() can only move
    // later (the others are timed behind one that ends sooner).
    std::uint64_t characters_after_idle() const { return characters_after_idle_; }
    // The start of the oldest character not yet drained, or `never`.
    Picoseconds oldest_pending_start() const { return scheduled_.empty() ? never : scheduled_.front().start; }
    std::uint64_t dropped() const { return dropped_; }

    static std::span<const Register<Uart>> register_table();
    std::string_view name() const override { return "UART0"; }
    std::optional<std::uint32_t> read(std::uint32_t offset) override;
    Picoseconds next_read_change(std::uint32_t offset) override;
    bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) override;

    void enter_reset(Picoseconds now) override;

private:
    std::uint32_t lcr_h() const;
    std::uint32_t cr() const;
    std::uint32_t flags(unsigned) const;
    std::uint32_t flags_at(Picoseconds now) const;
    [[gnu::noinline]] std::optional<std::uint32_t> read_declared(std::uint32_t offset);
    Picoseconds next_flags_change(unsigned) const;
    void transmit(const RegisterWrite &w);
    bool accept_line_control(const RegisterWrite &w);
    void line_control_written(const RegisterWrite &w);
    void control_written(const RegisterWrite &w);
    bool transmitter_ready() const;
    unsigned fifo_depth() const;
    unsigned waiting(Picoseconds now) const;
    bool shifting(Picoseconds now) const;
    void push(std::uint8_t data);
    void schedule_waiting();
    void count_after_idle(Picoseconds now)
    {
        if (scheduled_.empty() || scheduled_.back().end <= now)
            ++characters_after_idle_;
    }
    void unschedule_unstarted();
    TxCharacter frame(std::uint8_t data, Picoseconds start) const;
    Picoseconds character_length(unsigned bits, std::uint64_t sixty_fourths, std::uint64_t clk_peri_hz) const;
    void schedule_end();
    void deliver_ended(Picoseconds now);

    DeviceContext &context_;
    std::function<std::uint64_t()> clk_peri_hz_;
    EventScheduler &events_;
    EventScheduler::Source end_event_;
    TxLine *line_ = nullptr;
    RingQueue<TxCharacter> scheduled_;   // start times known
    mutable std::size_t started_ = 0;    // the first of them that had started when last looked
    RingQueue<std::uint8_t> unscheduled_; // in the FIFO while the transmitter cannot run
    std::uint64_t dropped_ = 0;
    std::uint64_t characters_after_idle_ = 0;

    std::uint32_t active_ibrd_ = 0, active_fbrd_ = 0; // IBRD and FBRD as the last LCR_H write latched them
    // The last character length worked out, and what it was worked out from.
    struct CharacterLength {
        unsigned bits = 0;
        std::uint64_t sixty_fourths = 0;
        std::uint64_t clk_peri_hz = 0;
        Picoseconds length = 0;
    };
    mutable CharacterLength length_;
};

} // namespace veskar::emu
