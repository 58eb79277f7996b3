// Recognising a loop that reads the same device register again and again,
// seeing the same value: it would see it until the device's next change, so
// the run can go there directly. The third identical read from the same code
// block confirms the loop. A register that can never change again is a hang.
#pragma once

#include <cstdint>
#include <optional>

#include "emulator/bus/memory_map.h"

namespace veskar::emu {

// Names the instruction running now: asked at each read that may confirm a
// loop, so a plain virtual call rather than a wrapped callable.
class ProgramCounter {
public:
    virtual std::uint32_t pc() const = 0;

protected:
    ~ProgramCounter() = default;
};

class RegisterPolls {
public:
    // `pc` (outlives this) names the instruction running now; `sio` is the GPIO block.
    // `skip_gpio_polls`: GPIO input polls skip to the line's next edge (as
    // SIO's GPIO_IN says) too; otherwise every SIO poll runs on the core.
    RegisterPolls(DeviceContext &context, const ProgramCounter &pc, const RegisterBlock &sio, bool skip_gpio_polls)
        : context_(context), pc_(pc), sio_(sio), skip_gpio_polls_(skip_gpio_polls)
    {
    }

    // The core read `value` from `reg` of `port` after `instructions` in
    // all: the time to skip to once a loop is confirmed.
    std::optional<Picoseconds> read(const MappedBlock &port, std::uint32_t reg, std::uint32_t value,
                                    std::uint64_t instructions);
    // Any write ends a loop.
    void written() { last_port_ = nullptr; }

private:
    Picoseconds next_change(const MappedBlock &port, std::uint32_t reg);
    [[gnu::cold, gnu::noinline]] void report_hang(const MappedBlock &port, std::uint32_t reg);

    DeviceContext &context_;
    const ProgramCounter &pc_;
    const RegisterBlock &sio_;
    bool skip_gpio_polls_;

    const MappedBlock *last_port_ = nullptr;
    std::uint32_t last_reg_ = 0;
    std::uint32_t last_value_ = 0;
    std::uint64_t last_access_at_ = 0;
    unsigned repeats_ = 0;
    std::uint32_t poll_pc_ = 0;
    std::uint64_t unchanging_polls_ = 0;
};

} // namespace veskar::emu
