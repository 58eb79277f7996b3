// Running the iterations of a pure GPIO polling loop (read the pin, compare,
// count down) in one step up to the sensor line's next change, leaving the
// registers, the poll count and the time exactly as iterating would
// (poll_loop.h recognises the loop).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "emulator/devices/gpio_inputs.h"
#include "emulator/devices/xip_flash.h"
#include "emulator/core/code_blocks.h"
#include "emulator/time/core_clock.h"
#include "emulator/core/poll_loop.h"

namespace veskar::emu {

class GpioPollSummary {
public:
    // Only the bit of `inputs`' line pin may change what an iteration does.
    GpioPollSummary(const GpioInputs &inputs, CoreClock &clock, const XipFlash &flash)
        : line_gpio_(inputs.line_gpio()), inputs_(inputs), clock_(clock), flash_(flash)
    {
    }

    // The iterations to run in one step and where they leave the core.
    struct Jump {
        CoreRegisters after;
        std::uint64_t iterations = 0;
        std::uint64_t cycles = 0;
        std::uint64_t instructions = 0;
    };
    // The core is about to run `block` with `regs`, the input reading
    // `value`; the jump may take at most `budget` cycles. Learns that the
    // block can never start such a loop when it reads elsewhere, and which
    // registers the loops proven there use (block.poll_registers).
    // With `partial`, `regs` holds only those registers and the APSR: only
    // a loop proven before is looked for, and *partial is set when none
    // matches, for the caller to ask again with all registers.
    std::optional<Jump> plan(CodeBlock &block, const CoreRegisters &regs, std::uint32_t value, std::uint64_t budget,
                             const HalfwordReader &code, bool *partial = nullptr);
    void jumped(const Jump &jump) { summarised_ += jump.iterations; }
    std::uint64_t summarised() const { return summarised_; }

private:
    struct ProvenLoop;
    // `fresh`: set when the loop was proven just now, from `regs`.
    ProvenLoop *proven_loop(CodeBlock &block, const CoreRegisters &regs, std::uint32_t value,
                            const HalfwordReader &code, bool *partial, bool &fresh);
    std::uint16_t registers_used_at(std::uint32_t head) const;
    std::uint64_t iterations_before(Picoseconds change, std::uint64_t cycles, std::uint64_t most) const;
    ProvenLoop *known_loop(const CoreRegisters &regs, std::uint32_t value);
    static CoreRegisters after_one(const PollLoop &shape, const CoreRegisters &regs);

    unsigned line_gpio_;
    const GpioInputs &inputs_;
    CoreClock &clock_;
    const XipFlash &flash_;

    // Loops already proven, by the registers and flags their iterations
    // read and the input value they were proven with: a wait re-enters the
    // same loop with the same such state many times a second.
    struct ProvenLoop {
        CoreRegisters regs;
        std::uint32_t value = 0;
        PollLoop loop;
        std::uint64_t held_at = UINT64_MAX; // see XipFlash::holds
    };
    std::array<std::optional<ProvenLoop>, 16> proven_{};
    unsigned next_proven_ = 0;
    std::uint64_t summarised_ = 0;
};

} // namespace veskar::emu
