#include "emulator/core/register_polls.h"

namespace veskar::emu {

namespace {

// A read is a repeat of the last access when nothing else was accessed since
// and the core ran at most this many instructions.
constexpr std::uint64_t poll_window = 64;
// A loop polling a register that can never change again is a hang; this
// many polls proves it without tripping on loops that count their polls.
constexpr std::uint64_t hang_polls = 1'000'000;

} // namespace

Picoseconds RegisterPolls::next_change(const MappedBlock &port, std::uint32_t reg)
{
    if (port.block == &sio_ && !skip_gpio_polls_)
        return any_moment;
    return port.block->next_read_change(reg);
}

// Out of line: the message's strings would make every read's frame larger.
void RegisterPolls::report_hang(const MappedBlock &port, std::uint32_t reg)
{
    context_.guest_fault("the guest polls " + register_label(*port.block, reg) + " (" + hex32(port.base + reg) +
                         "), which can no longer change: it hangs");
}

std::optional<Picoseconds> RegisterPolls::read(const MappedBlock &port, std::uint32_t reg, std::uint32_t value,
                                               std::uint64_t instructions)
{
    if (port.block == &sio_ && !skip_gpio_polls_) {
        last_port_ = nullptr; // GPIO polls run exactly: every one is executed
        return std::nullopt;
    }
    const bool repeat = last_port_ == &port && last_reg_ == reg && last_value_ == value &&
                        instructions - last_access_at_ <= poll_window;
    last_port_ = &port;
    last_reg_ = reg;
    last_value_ = value;
    last_access_at_ = instructions;
    if (!repeat) {
        repeats_ = 0;
        unchanging_polls_ = 0;
        return std::nullopt;
    }
    if (++repeats_ == 1) {
        poll_pc_ = pc_.pc();
        return std::nullopt;
    }
    if (repeats_ == 2 && pc_.pc() != poll_pc_) {
        repeats_ = 0;
        return std::nullopt;
    }
    const Picoseconds next = next_change(port, reg);
    if (next == never) {
        if (++unchanging_polls_ >= hang_polls)
            report_hang(port, reg);
        return std::nullopt;
    }
    if (next <= context_.now())
        return std::nullopt;
    repeats_ = 0;
    return next;
}

} // namespace veskar::emu
