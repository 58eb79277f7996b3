#include "emulator/devices/resets.h"

namespace veskar::emu {

namespace {
// RESET, WDSEL and RESET_DONE hold one bit per block (reset_bit).
constexpr Field all_blocks{reset_bit::count - 1, 0, "blocks"};
// The flash interface the core is executing from: the boot ROM left it
// running, and resetting it would cut the core off from its own code.
constexpr std::uint32_t flash_path = bit(reset_bit::io_qspi) | bit(reset_bit::pads_qspi);
// RESET as the boot ROM leaves it on its way to a flash image: it released
// TRNG and SHA-256 for its own start-up, IO_QSPI and PADS_QSPI for the flash,
// IO_BANK0 and PADS_BANK0 after resetting them, TIMER0 and USBCTRL; every
// other block is still held (the ROM's flash path, A2 ROM source).
constexpr std::uint32_t at_image_entry = 0x0D7D'F93F;
} // namespace

std::span<const Register<Resets>> Resets::register_table()
{
    static constexpr Register<Resets> table[] = {
        {.offset = resets_reg::reset,
         .name = "RESET",
         .reset = all_blocks.mask(),
         .writable = all_blocks.mask(),
         .accept = &Resets::accept_reset,
         .on_write = &Resets::reset_written},
        {.offset = resets_reg::wdsel, .name = "WDSEL", .writable = all_blocks.mask()},
        // Release completes at once.
        {.offset = resets_reg::reset_done, .name = "RESET_DONE", .access = Access::ro, .view = &Resets::reset_done},
    };
    return table;
}

Resets::Resets(DeviceContext &context) : context_(context)
{
    regs_.set(resets_reg::reset, at_image_entry);
    drive(at_image_entry);
}

void Resets::released_by_boot_rom(Picoseconds at)
{
    for (unsigned b = 0; b < reset_bit::count; ++b)
        if (blocks_[b] && !held(b))
            blocks_[b]->leave_reset(at);
}

void Resets::attach(unsigned bit, RegisterBlock &block) { blocks_.at(bit) = &block; }

std::uint32_t Resets::reset_done(unsigned) const { return ~regs_.value(resets_reg::reset) & all_blocks.mask(); }

bool Resets::accept_reset(const RegisterWrite &w)
{
    if ((w.next & ~w.old) & flash_path) {
        context_.guest_fault("RESETS: IO_QSPI/PADS_QSPI put in reset while the core runs from flash");
        return false;
    }
    return true;
}

void Resets::reset_written(const RegisterWrite &w)
{
    drive(w.next);
    const std::uint32_t entering = w.next & ~w.old;
    const std::uint32_t leaving = w.old & ~w.next;
    for (unsigned b = 0; b < reset_bit::count; ++b) {
        if (!blocks_[b])
            continue;
        if (entering & bit(b))
            blocks_[b]->enter_reset(context_.now());
        if (leaving & bit(b))
            blocks_[b]->leave_reset(context_.now());
    }
}

} // namespace veskar::emu
