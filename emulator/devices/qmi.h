// The QSPI memory interface behind the XIP cache (RP2350 datasheet §12.14):
// its registers as the boot ROM leaves them, and how long a cache-line fill
// takes on the QSPI bus with the read format and clock divisor in force.
#pragma once

#include <array>
#include <cstdint>

#include "emulator/bus/register_table.h"

namespace veskar::emu {

// XIP_QMI's registers, by offset (RP2350 datasheet §12.14.6): DIRECT_CSR,
// DIRECT_TX, DIRECT_RX, then five registers per window (window 1's at these
// offsets plus window_stride), then ATRANS0-7.
namespace qmi_reg {
enum Offset : std::uint32_t {
    direct_csr = 0x00,
    direct_tx = 0x04,
    direct_rx = 0x08,
    m0_timing = 0x0C,
    m0_rfmt = 0x10,
    m0_rcmd = 0x14,
    m0_wfmt = 0x18,
    m0_wcmd = 0x1C,
    atrans0 = 0x34,
};
constexpr std::uint32_t window_stride = 0x14;
} // namespace qmi_reg

class Qmi final : public DeclaredRegisters<Qmi> {
public:
    Qmi();

    static std::span<const Register<Qmi>> register_table();
    std::string_view name() const override { return "XIP_QMI"; }

    // clk_sys cycles to read one 8-byte cache line from window 0 at flash
    // offset `line`, starting at core cycle `at`; remembers the transfer so
    // a sequential read soon after chains onto it (§12.14.2.1).
    std::uint32_t read_line(std::uint32_t line, std::uint64_t at);

    // The core has run code from the lines read last until `cycle`: the
    // flash would have streamed them as it went, so a sequential read soon
    // after still chains.
    void lines_consumed_until(std::uint64_t cycle)
    {
        if (transferred_ && cycle > last_end_)
            last_end_ = cycle;
    }

    // The same read, as a fresh transfer or chained onto the previous one.
    std::uint32_t transfer_cycles(bool chained) const;

private:
    bool transferred_ = false;
    std::uint32_t last_line_ = 0;
    std::uint64_t last_end_ = 0; // core cycle at which the last transfer ended
};

} // namespace veskar::emu
