#include "emulator/devices/resets.h"

namespace veskar::emu {

namespace {
// RP2350 datasheet §7.5.3.
constexpr std::uint32_t reset_offset = 0x0;
constexpr std::uint32_t wdsel_offset = 0x4;
constexpr std::uint32_t reset_done_offset = 0x8;
constexpr std::uint32_t all_blocks = field_mask(reset_bit::count - 1, 0); // 0x1FFF_FFFF
// The flash interface the core is executing from: the boot ROM left it
// running, and resetting it would cut the core off from its own code.
constexpr std::uint32_t flash_path = bit(reset_bit::io_qspi) | bit(reset_bit::pads_qspi);
// RESET as the boot ROM leaves it on its way to a flash image: it released
// TRNG and SHA-256 for its own start-up, IO_QSPI and PADS_QSPI for the flash,
// IO_BANK0 and PADS_BANK0 after resetting them, TIMER0 and USBCTRL; every
// other block is still held (the ROM's flash path, A2 ROM source).
constexpr std::uint32_t at_image_entry = 0x0D7D'F93F;
// Register names for messages.
constexpr RegisterName register_names[] = {
    {reset_offset, "RESET"},
    {wdsel_offset, "WDSEL"},
    {reset_done_offset, "RESET_DONE"},
};
} // namespace

Resets::Resets(DeviceHost &host) : host_(host), reset_(at_image_entry) {}

void Resets::released_by_boot_rom(Picoseconds at)
{
    for (unsigned b = 0; b < reset_bit::count; ++b)
        if (blocks_[b] && !(reset_ & bit(b)))
            blocks_[b]->leave_reset(at);
}

void Resets::attach(unsigned bit, RegisterBlock &block) { blocks_.at(bit) = &block; }

std::optional<std::uint32_t> Resets::peek(std::uint32_t offset) const
{
    switch (offset) {
    case reset_offset: return reset_;
    case wdsel_offset: return wdsel_;
    case reset_done_offset: return ~reset_ & all_blocks; // release completes at once
    default: return std::nullopt;
    }
}

bool Resets::write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    switch (offset) {
    case reset_offset: {
        const std::uint32_t next = masked_update(reset_, value, mask, all_blocks);
        const std::uint32_t entering = next & ~reset_;
        const std::uint32_t leaving = reset_ & ~next;
        if (entering & flash_path) {
            host_.guest_fault("RESETS: IO_QSPI/PADS_QSPI put in reset while the core runs from flash");
            return true;
        }
        reset_ = next;
        for (unsigned b = 0; b < reset_bit::count; ++b) {
            if (!blocks_[b])
                continue;
            if (entering & bit(b))
                blocks_[b]->enter_reset(host_.now());
            if (leaving & bit(b))
                blocks_[b]->leave_reset(host_.now());
        }
        return true;
    }
    case wdsel_offset: wdsel_ = masked_update(wdsel_, value, mask, all_blocks); return true;
    case reset_done_offset: return true; // read-only
    default: return false;
    }
}

std::span<const RegisterName> Resets::registers() const { return register_names; }

} // namespace veskar::emu
