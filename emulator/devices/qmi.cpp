#include "emulator/devices/qmi.h"

namespace veskar::emu {

namespace {

// RP2350 datasheet §12.14.6: DIRECT_CSR, DIRECT_TX, DIRECT_RX, then five
// registers per window (TIMING, RFMT, RCMD, WFMT, WCMD), then ATRANS0-7.
constexpr std::uint32_t direct_csr = 0x00, direct_tx = 0x04, direct_rx = 0x08;
constexpr std::uint32_t m0_timing = 0x0C, m0_rfmt = 0x10, m0_rcmd = 0x14, m0_wfmt = 0x18, m0_wcmd = 0x1C;
constexpr std::uint32_t window_stride = 0x14; // window 1's: M1_TIMING at 0x20 on
constexpr unsigned window_count = 2;
constexpr std::uint32_t atrans0 = 0x34;
constexpr unsigned atrans_count = 8;

// Reset values (§12.14.6).
constexpr std::uint32_t direct_csr_reset = 6u << 22;     // CLKDIV 6
constexpr std::uint32_t timing_reset = (1u << 30) | 4u;  // COOLDOWN 1, CLKDIV 4
constexpr std::uint32_t rfmt_reset = 1u << 12;           // 03h serial: an 8-bit serial prefix
constexpr std::uint32_t rcmd_reset = 0xA003;
constexpr std::uint32_t wfmt_reset = 1u << 12;
constexpr std::uint32_t wcmd_reset = 0xA002;
constexpr std::uint32_t atrans_size_reset = 0x400u << 16; // 4 MB, identity map
constexpr std::uint32_t atrans_base_step = 0x400;

// What the boot ROM leaves in window 0 on a flash boot (RP2350 datasheet
// §5.2.7: the first mode of Table 452 that finds a bootable image, EBh quad
// at SCK divisor 3 for a Pico 2's flash; timing fields from the ROM's own
// setup): CLKDIV 3, RXDELAY 2, MIN_DESELECT 7, PAGEBREAK 1024, COOLDOWN 1.
constexpr std::uint32_t rom_timing = (1u << 30) | (2u << 28) | (7u << 12) | (2u << 8) | 3u;
// EBh as §12.14.2 describes it: serial 8-bit prefix, then address, 8-bit
// suffix, dummy bits and data at quad width. The ROM sets no continuous
// read mode (§5.2.7: that is the image's business), so the suffix is 0.
constexpr std::uint32_t width_quad = 2;
// EBh's dummy phase after the mode suffix: 16 bits, 4 SCK periods at quad
// width (DUMMY_LEN counts 4-bit units). With the 8 prefix, 6 address, 2
// suffix and 16 data periods an 8-byte line costs 36 SCK periods, the upper
// end of the 30-36 a QSPI line read takes in EBh mode (RP2350 datasheet
// §5.2.7 Table 452 and §4.4.1, as the chip's fact sheet sums them in §2d
// "XIP at entry"); 6 units would make it 38, more than any EBh read takes.
constexpr std::uint32_t rom_dummy_units = 4;
constexpr std::uint32_t rom_rfmt = (width_quad << 2) | (width_quad << 4) | (width_quad << 6) | (width_quad << 8) |
                                   (1u << 12) | (2u << 14) | (rom_dummy_units << 16);
constexpr std::uint32_t rom_rcmd = 0xEB;

// Field positions (§12.14.6).
constexpr unsigned clkdiv_high = 7, clkdiv_low = 0;
constexpr unsigned rxdelay_high = 10, rxdelay_low = 8;
constexpr unsigned pagebreak_high = 29, pagebreak_low = 28;
constexpr unsigned cooldown_high = 31, cooldown_low = 30;
constexpr unsigned cooldown_unit = 64; // system clock cycles
constexpr unsigned address_bits = 24;
constexpr unsigned line_bits = 64;

// Bits moved per SCK period at a width field's value: 1, 2 or 4.
unsigned lanes(std::uint32_t width) { return width >= 2 ? 4 : width + 1; }

} // namespace

std::span<const Register<Qmi>> Qmi::register_table()
{
    // Direct mode (serial commands to the flash chip) is not modelled: the
    // flash contents never change.
    static constexpr Register<Qmi> table[] = {
        {.offset = direct_csr, .name = "DIRECT_CSR", .reset = direct_csr_reset, .writable = 0xFFFF'FFFF},
        {.offset = direct_tx, .name = "DIRECT_TX", .access = Access::unmodelled},
        {.offset = direct_rx, .name = "DIRECT_RX", .access = Access::ro_strict},
        {.offset = m0_timing, .name = "M#_TIMING", .reset = timing_reset, .writable = 0xFFFF'FFFF,
         .count = window_count, .stride = window_stride},
        {.offset = m0_rfmt, .name = "M#_RFMT", .reset = rfmt_reset, .writable = 0xFFFF'FFFF,
         .count = window_count, .stride = window_stride},
        {.offset = m0_rcmd, .name = "M#_RCMD", .reset = rcmd_reset, .writable = 0xFFFF'FFFF,
         .count = window_count, .stride = window_stride},
        {.offset = m0_wfmt, .name = "M#_WFMT", .reset = wfmt_reset, .writable = 0xFFFF'FFFF,
         .count = window_count, .stride = window_stride},
        {.offset = m0_wcmd, .name = "M#_WCMD", .reset = wcmd_reset, .writable = 0xFFFF'FFFF,
         .count = window_count, .stride = window_stride},
        // Identity map: window n starts n * 4 MB in.
        {.offset = atrans0, .name = "ATRANS#", .reset = atrans_size_reset, .reset_step = atrans_base_step,
         .writable = 0xFFFF'FFFF, .count = atrans_count},
    };
    return table;
}

Qmi::Qmi()
{
    regs_.set(m0_timing, rom_timing);
    regs_.set(m0_rfmt, rom_rfmt);
    regs_.set(m0_rcmd, rom_rcmd);
}

std::uint32_t Qmi::transfer_cycles(bool chained) const
{
    const std::uint32_t timing = regs_.value(m0_timing);
    const std::uint32_t format = regs_.value(m0_rfmt);
    std::uint32_t divisor = field_get(timing, clkdiv_high, clkdiv_low);
    if (divisor == 0)
        divisor = 256;
    const bool dtr = format & bit(28);
    // SCK periods of each phase (§12.14.2): prefix, address, suffix, dummy, data.
    const unsigned prefix = field_get(format, 12, 12) * 8 / lanes(field_get(format, 1, 0));
    const unsigned address = address_bits / lanes(field_get(format, 3, 2));
    const unsigned suffix = field_get(format, 15, 14) * 4 / lanes(field_get(format, 5, 4));
    const unsigned dummy = field_get(format, 18, 16) * 4 / lanes(field_get(format, 7, 6));
    const unsigned data = line_bits / lanes(field_get(format, 9, 8));
    // DTR halves SCK but moves data on both edges: the double-rate phases
    // take as long as at single rate, the prefix and dummy phases twice as long
    // (§12.14.3.3).
    const unsigned single_rate = dtr ? 2 : 1;
    if (chained)
        return data * divisor;
    const std::uint32_t half_sck = (divisor + 1) / 2;         // chip select set-up before the first edge
    const std::uint32_t rx_delay = (field_get(timing, rxdelay_high, rxdelay_low) + 1) / 2; // sample delay, half cycles
    const std::uint32_t hold = 1;                              // chip select hold after the last edge
    return half_sck + ((prefix + dummy) * single_rate + address + suffix + data) * divisor + rx_delay + hold;
}

std::uint32_t Qmi::read_line(std::uint32_t line, std::uint64_t at)
{
    const std::uint32_t timing = regs_.value(m0_timing);
    const std::uint32_t cooldown = field_get(timing, cooldown_high, cooldown_low) * cooldown_unit;
    const std::uint32_t pagebreak = field_get(timing, pagebreak_high, pagebreak_low);
    const std::uint32_t page_bytes = pagebreak ? (64u << (2 * pagebreak)) : 0; // 256, 1024, 4096
    const bool sequential = transferred_ && line == last_line_ + 8;
    const bool same_page = page_bytes == 0 || (line % page_bytes) != 0;
    const bool chained = cooldown != 0 && sequential && same_page && at >= last_end_ && at - last_end_ <= cooldown;
    const std::uint32_t cycles = transfer_cycles(chained);
    transferred_ = true;
    last_line_ = line;
    last_end_ = (at > last_end_ ? at : last_end_) + cycles;
    return cycles;
}

} // namespace veskar::emu
