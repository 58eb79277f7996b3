#include "emulator/devices/qmi.h"

namespace veskar::emu {

namespace {

using namespace qmi_reg;

constexpr unsigned window_count = 2;
constexpr unsigned atrans_count = 8;

// Fields (§12.14.6).
constexpr Field direct_csr_clkdiv{29, 22, "CLKDIV"};
constexpr Field timing_clkdiv{7, 0, "CLKDIV"};
constexpr Field timing_rxdelay{10, 8, "RXDELAY"};
constexpr Field timing_min_deselect{16, 12, "MIN_DESELECT"};
constexpr Field timing_pagebreak{29, 28, "PAGEBREAK"};
constexpr Field timing_cooldown{31, 30, "COOLDOWN"};
constexpr Field fmt_prefix_width{1, 0, "PREFIX_WIDTH"};
constexpr Field fmt_addr_width{3, 2, "ADDR_WIDTH"};
constexpr Field fmt_suffix_width{5, 4, "SUFFIX_WIDTH"};
constexpr Field fmt_dummy_width{7, 6, "DUMMY_WIDTH"};
constexpr Field fmt_data_width{9, 8, "DATA_WIDTH"};
constexpr Field fmt_prefix_len{12, 12, "PREFIX_LEN"};
constexpr Field fmt_suffix_len{15, 14, "SUFFIX_LEN"};
constexpr Field fmt_dummy_len{18, 16, "DUMMY_LEN"};
constexpr Field fmt_dtr{28, 28, "DTR"};
constexpr Field cmd_prefix{7, 0, "PREFIX"};
constexpr Field cmd_suffix{15, 8, "SUFFIX"};
constexpr Field atrans_base{11, 0, "BASE"};
constexpr Field atrans_size{26, 16, "SIZE"};
constexpr Field whole_register{31, 0, "(all fields stored)"};

// Reset values (§12.14.6).
constexpr std::uint32_t direct_csr_reset = direct_csr_clkdiv.put(6);
constexpr std::uint32_t timing_reset = timing_cooldown.put(1) | timing_clkdiv.put(4);
constexpr std::uint32_t rfmt_reset = fmt_prefix_len.put(1); // 03h serial: an 8-bit serial prefix
constexpr std::uint32_t rcmd_reset = cmd_suffix.put(0xA0) | cmd_prefix.put(0x03);
constexpr std::uint32_t wfmt_reset = fmt_prefix_len.put(1);
constexpr std::uint32_t wcmd_reset = cmd_suffix.put(0xA0) | cmd_prefix.put(0x02);
constexpr std::uint32_t atrans_size_reset = atrans_size.put(0x400); // 4 MB, identity map
constexpr std::uint32_t atrans_base_step = atrans_base.put(0x400);

// What the boot ROM leaves in window 0 on a flash boot (RP2350 datasheet
// §5.2.7: the first mode of Table 452 that finds a bootable image, EBh quad
// at SCK divisor 3 for a Pico 2's flash; timing fields from the ROM's own
// setup): CLKDIV 3, RXDELAY 2, MIN_DESELECT 7, PAGEBREAK 1024, COOLDOWN 1.
constexpr std::uint32_t rom_timing = timing_cooldown.put(1) | timing_pagebreak.put(2) | timing_min_deselect.put(7) |
                                    timing_rxdelay.put(2) | timing_clkdiv.put(3);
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
constexpr std::uint32_t rom_rfmt = fmt_addr_width.put(width_quad) | fmt_suffix_width.put(width_quad) |
                                  fmt_dummy_width.put(width_quad) | fmt_data_width.put(width_quad) |
                                  fmt_prefix_len.put(1) | fmt_suffix_len.put(2) | fmt_dummy_len.put(rom_dummy_units);
constexpr std::uint32_t rom_rcmd = cmd_prefix.put(0xEB);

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
        {.offset = direct_csr, .name = "DIRECT_CSR", .reset = direct_csr_reset, .writable = whole_register.mask()},
        {.offset = direct_tx, .name = "DIRECT_TX", .access = Access::unmodelled},
        {.offset = direct_rx, .name = "DIRECT_RX", .access = Access::ro_strict},
        {.offset = m0_timing, .name = "M#_TIMING", .reset = timing_reset, .writable = whole_register.mask(),
         .count = window_count, .stride = window_stride},
        {.offset = m0_rfmt, .name = "M#_RFMT", .reset = rfmt_reset, .writable = whole_register.mask(),
         .count = window_count, .stride = window_stride},
        {.offset = m0_rcmd, .name = "M#_RCMD", .reset = rcmd_reset, .writable = whole_register.mask(),
         .count = window_count, .stride = window_stride},
        {.offset = m0_wfmt, .name = "M#_WFMT", .reset = wfmt_reset, .writable = whole_register.mask(),
         .count = window_count, .stride = window_stride},
        {.offset = m0_wcmd, .name = "M#_WCMD", .reset = wcmd_reset, .writable = whole_register.mask(),
         .count = window_count, .stride = window_stride},
        // Identity map: window n starts n * 4 MB in.
        {.offset = atrans0, .name = "ATRANS#", .reset = atrans_size_reset, .reset_step = atrans_base_step,
         .writable = whole_register.mask(), .count = atrans_count},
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
    std::uint32_t divisor = timing_clkdiv.get(timing);
    if (divisor == 0)
        divisor = 256;
    const bool dtr = fmt_dtr.in(format);
    // SCK periods of each phase (§12.14.2): prefix, address, suffix, dummy, data.
    const unsigned prefix = fmt_prefix_len.get(format) * 8 / lanes(fmt_prefix_width.get(format));
    const unsigned address = address_bits / lanes(fmt_addr_width.get(format));
    const unsigned suffix = fmt_suffix_len.get(format) * 4 / lanes(fmt_suffix_width.get(format));
    const unsigned dummy = fmt_dummy_len.get(format) * 4 / lanes(fmt_dummy_width.get(format));
    const unsigned data = line_bits / lanes(fmt_data_width.get(format));
    // DTR halves SCK but moves data on both edges: the double-rate phases
    // take as long as at single rate, the prefix and dummy phases twice as long
    // (§12.14.3.3).
    const unsigned single_rate = dtr ? 2 : 1;
    if (chained)
        return data * divisor;
    const std::uint32_t half_sck = (divisor + 1) / 2;         // chip select set-up before the first edge
    const std::uint32_t rx_delay = (timing_rxdelay.get(timing) + 1) / 2; // sample delay, half cycles
    const std::uint32_t hold = 1;                              // chip select hold after the last edge
    return half_sck + ((prefix + dummy) * single_rate + address + suffix + data) * divisor + rx_delay + hold;
}

std::uint32_t Qmi::read_line(std::uint32_t line, std::uint64_t at)
{
    const std::uint32_t timing = regs_.value(m0_timing);
    const std::uint32_t cooldown = timing_cooldown.get(timing) * cooldown_unit;
    const std::uint32_t pagebreak = timing_pagebreak.get(timing);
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
