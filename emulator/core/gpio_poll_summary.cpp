#include "emulator/core/gpio_poll_summary.h"

#include <algorithm>
#include <bit>

#include "emulator/image/address_map.h"
#include "emulator/devices/sio.h"

namespace veskar::emu {

// A loop proven before with the same live-in state.
GpioPollSummary::ProvenLoop *GpioPollSummary::known_loop(const CoreRegisters &regs, std::uint32_t value)
{
    for (auto &proven : proven_) {
        if (!proven || proven->value != value || proven->regs.r[15] != regs.r[15])
            continue;
        const PollLoop &shape = proven->loop;
        bool same = (regs.apsr & shape.flags_live_in) == (proven->regs.apsr & shape.flags_live_in);
        for (std::uint32_t live = shape.live_in & ~(1u << shape.counter) & 0x7FFF; live && same; live &= live - 1) {
            const auto n = static_cast<unsigned>(std::countr_zero(live));
            same = regs.r[n] == proven->regs.r[n];
        }
        if (same)
            return &*proven;
    }
    return nullptr;
}

// The registers after one iteration of a known loop from `regs`: what the
// iteration writes follows from what it read; the rest stays.
CoreRegisters GpioPollSummary::after_one(const PollLoop &shape, const CoreRegisters &regs)
{
    CoreRegisters after = regs;
    for (std::uint32_t written = shape.written & 0x7FFF; written; written &= written - 1) {
        const auto n = static_cast<unsigned>(std::countr_zero(written));
        after.r[n] = shape.after_one.r[n];
    }
    after.apsr = (regs.apsr & ~shape.flags_written) | (shape.after_one.apsr & shape.flags_written);
    after.r[shape.counter] = regs.r[shape.counter] - 1;
    return after;
}

// The loop at regs.r[15] if it is a GPIO polling loop whose iterations all
// do the same while the input reads `value`, and only the sensor's pin may
// change what they do.
// Bit n for rn: the registers the loops proven at `head` read or write, and
// their counters. A block with only these read compares every proven loop
// there as with all of them, and writes back the same.
std::uint16_t GpioPollSummary::registers_used_at(std::uint32_t head) const
{
    std::uint32_t used = 0;
    for (const auto &proven : proven_)
        if (proven && proven->regs.r[15] == head)
            used |= proven->loop.live_in | proven->loop.written | (1u << proven->loop.counter);
    return static_cast<std::uint16_t>(used & 0x7FFF);
}

GpioPollSummary::ProvenLoop *GpioPollSummary::proven_loop(CodeBlock &block, const CoreRegisters &regs,
                                                          std::uint32_t value, const HalfwordReader &code,
                                                          bool *partial, bool &fresh)
{
    if (ProvenLoop *known = known_loop(regs, value)) {
        if (!partial)
            block.poll_registers |= registers_used_at(regs.r[15]);
        return known;
    }
    if (partial) {
        *partial = true;
        return nullptr;
    }
    const std::uint32_t input = address::sio_base + sio_reg::gpio_in;
    bool reads_elsewhere = false;
    const auto loop = recognise_poll_loop(code, regs, input, value, &reads_elsewhere);
    if (reads_elsewhere)
        block.may_poll = false;
    if (!loop)
        return nullptr;
    for (unsigned b = 0; b < 32; ++b) {
        if (b == line_gpio_)
            continue;
        const auto other = recognise_poll_loop(code, regs, input, value ^ (1u << b));
        if (!other || other->after_one != loop->after_one || other->cycles != loop->cycles)
            return nullptr;
    }
    auto &entry = proven_[next_proven_];
    entry = ProvenLoop{regs, value, *loop};
    next_proven_ = (next_proven_ + 1) % proven_.size();
    block.poll_registers |= registers_used_at(regs.r[15]);
    fresh = true;
    return &*entry;
}

// The first iteration j in [0, most] that reads at or after `change` (the
// clock `j * cycles` on), or `most` when none does: estimated from the clock
// speed, then settled on the clock's own times, which grow with j.
std::uint64_t GpioPollSummary::iterations_before(Picoseconds change, std::uint64_t cycles, std::uint64_t most) const
{
    const auto reads_after = [&](std::uint64_t j) { return *clock_.time_after(j * cycles) >= change; };
    const Picoseconds now = *clock_.time_after(0);
    std::uint64_t j = 0;
    if (change > now) {
        // In 64 bits where the products fit (a wait of up to about a tenth
        // of a second at 150 MHz): a division of 128 bits is a library call.
        std::uint64_t ahead64 = 0, per_iteration64 = 0;
        if (!__builtin_mul_overflow(change - now, clock_.hz(), &ahead64) &&
            !__builtin_mul_overflow(cycles, ps_per_second, &per_iteration64)) {
            j = std::min(ahead64 / per_iteration64 + (ahead64 % per_iteration64 != 0), most);
        } else {
            const unsigned __int128 ahead = static_cast<unsigned __int128>(change - now) * clock_.hz();
            const unsigned __int128 per_iteration = static_cast<unsigned __int128>(cycles) * ps_per_second;
            j = static_cast<std::uint64_t>(std::min<unsigned __int128>((ahead + per_iteration - 1) / per_iteration, most));
        }
    }
    while (j > 0 && reads_after(j - 1))
        --j;
    while (j < most && !reads_after(j))
        ++j;
    return j;
}

std::optional<GpioPollSummary::Jump> GpioPollSummary::plan(CodeBlock &block, const CoreRegisters &regs,
                                                           std::uint32_t value, std::uint64_t budget,
                                                           const HalfwordReader &code, bool *partial)
{
    const Picoseconds t0 = clock_.now();
    bool fresh = false;
    ProvenLoop *const found = proven_loop(block, regs, value, code, partial, fresh);
    if (!found)
        return std::nullopt;
    const PollLoop &loop = found->loop;
    // Lines of the loop not in the cache would cost a miss on some iteration.
    if (!flash_.holds(loop.lowest, loop.highest, found->held_at))
        return std::nullopt;
    const std::uint32_t counter = regs.r[loop.counter];
    if (counter < 2 || counter > 0x7FFF'FFFF)
        return std::nullopt;
    // Iteration j reads at the time the clock shows j periods from now.
    const Picoseconds change = inputs_.next_input_change(t0);
    const std::uint64_t most = std::min<std::uint64_t>(counter - 1, budget / loop.cycles);
    if (most == 0 || !clock_.time_after(most * loop.cycles))
        return std::nullopt;
    // The first iteration that reads at or after the change; all before it read `value`.
    const std::uint64_t low = iterations_before(change, loop.cycles, most);
    if (low == 0)
        return std::nullopt;
    // A loop just proven from these registers has its iteration's own result.
    Jump jump{fresh ? loop.after_one : after_one(loop, regs), low, low * loop.cycles, low * loop.instructions};
    jump.after.r[loop.counter] = counter - static_cast<std::uint32_t>(low);
    return jump;
}

} // namespace veskar::emu
