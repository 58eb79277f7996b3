#include "emulator/core/gpio_poll_summary.h"

#include <algorithm>

#include "emulator/image/address_map.h"
#include "emulator/devices/sio.h"

namespace veskar::emu {

// A loop proven before with the same live-in state: what the iteration
// writes follows from what it read; the rest stays.
std::optional<PollLoop> GpioPollSummary::known_loop(const CoreRegisters &regs, std::uint32_t value) const
{
    for (const auto &proven : proven_) {
        if (!proven || proven->value != value || proven->regs.r[15] != regs.r[15])
            continue;
        const PollLoop &shape = proven->loop;
        bool same = (regs.apsr & shape.flags_live_in) == (proven->regs.apsr & shape.flags_live_in);
        for (unsigned n = 0; n < 15 && same; ++n)
            if ((shape.live_in & (1u << n)) && n != shape.counter)
                same = regs.r[n] == proven->regs.r[n];
        if (!same)
            continue;
        PollLoop loop = shape;
        loop.after_one = regs;
        for (unsigned n = 0; n < 15; ++n)
            if (shape.written & (1u << n))
                loop.after_one.r[n] = shape.after_one.r[n];
        loop.after_one.apsr = (regs.apsr & ~shape.flags_written) | (shape.after_one.apsr & shape.flags_written);
        loop.after_one.r[shape.counter] = regs.r[shape.counter] - 1;
        return loop;
    }
    return std::nullopt;
}

// The loop at regs.r[15] if it is a GPIO polling loop whose iterations all
// do the same while the input reads `value`, and only the sensor's pin may
// change what they do.
std::optional<PollLoop> GpioPollSummary::proven_loop(CodeBlock &block, const CoreRegisters &regs, std::uint32_t value,
                                                     const HalfwordReader &code)
{
    if (auto known = known_loop(regs, value))
        return known;
    const std::uint32_t input = address::sio_base + sio_reg::gpio_in;
    bool reads_elsewhere = false;
    const auto loop = recognise_poll_loop(code, regs, input, value, &reads_elsewhere);
    if (reads_elsewhere)
        block.may_poll = false;
    if (!loop)
        return std::nullopt;
    for (unsigned b = 0; b < 32; ++b) {
        if (b == line_gpio_)
            continue;
        const auto other = recognise_poll_loop(code, regs, input, value ^ (1u << b));
        if (!other || other->after_one != loop->after_one || other->cycles != loop->cycles)
            return std::nullopt;
    }
    proven_[next_proven_] = ProvenLoop{regs, value, *loop};
    next_proven_ = (next_proven_ + 1) % proven_.size();
    return loop;
}

std::optional<GpioPollSummary::Jump> GpioPollSummary::plan(CodeBlock &block, const CoreRegisters &regs,
                                                           std::uint32_t value, std::uint64_t budget,
                                                           const HalfwordReader &code)
{
    const Picoseconds t0 = clock_.now();
    const std::optional<PollLoop> loop = proven_loop(block, regs, value, code);
    if (!loop)
        return std::nullopt;
    // Lines of the loop not in the cache would cost a miss on some iteration.
    if (!flash_.holds(loop->lowest, loop->highest))
        return std::nullopt;
    const std::uint32_t counter = regs.r[loop->counter];
    if (counter < 2 || counter > 0x7FFF'FFFF)
        return std::nullopt;
    // Iteration j reads at the time the clock shows j periods from now.
    const Picoseconds change = inputs_.next_input_change(t0);
    const std::uint64_t most = std::min<std::uint64_t>(counter - 1, budget / loop->cycles);
    if (most == 0 || !clock_.time_after(most * loop->cycles))
        return std::nullopt;
    // The first iteration j that reads at or after the change; all before it read `value`.
    std::uint64_t low = 0, high = most; // answer in [low, high]
    while (low < high) {
        const std::uint64_t mid = (low + high) / 2;
        if (*clock_.time_after(mid * loop->cycles) >= change)
            high = mid;
        else
            low = mid + 1;
    }
    if (low == 0)
        return std::nullopt;
    Jump jump{loop->after_one, low, low * loop->cycles, low * loop->instructions};
    jump.after.r[loop->counter] = counter - static_cast<std::uint32_t>(low);
    return jump;
}

} // namespace veskar::emu
