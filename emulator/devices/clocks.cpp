#include "emulator/devices/clocks.h"

#include <string>

namespace veskar::emu {

namespace {
// RP2350 datasheet §8.1.7.
constexpr std::uint32_t ref_ctrl_offset = 0x30;
constexpr std::uint32_t ref_div_offset = 0x34;
constexpr std::uint32_t ref_selected_offset = 0x38;
constexpr std::uint32_t sys_ctrl_offset = 0x3C;
constexpr std::uint32_t sys_div_offset = 0x40;
constexpr std::uint32_t sys_selected_offset = 0x44;
constexpr std::uint32_t peri_ctrl_offset = 0x48;
constexpr std::uint32_t peri_div_offset = 0x4C;
constexpr std::uint32_t sys_resus_ctrl_offset = 0x84;

// CLK_REF_CTRL: SRC bits 1:0 (glitchless), AUXSRC bits 6:5.
constexpr unsigned ref_src_high = 1, ref_src_low = 0;
constexpr unsigned ref_auxsrc_high = 6, ref_auxsrc_low = 5;
constexpr std::uint32_t ref_ctrl_writable = field_mask(ref_src_high, ref_src_low) | field_mask(ref_auxsrc_high, ref_auxsrc_low);
constexpr std::uint32_t ref_src_rosc = 0, ref_src_aux = 1, ref_src_xosc = 2;
// CLK_REF_DIV: INT bits 23:16. clk_ref must stay at or below 25 MHz (§8.1.7).
constexpr unsigned ref_div_high = 23, ref_div_low = 16;
constexpr std::uint64_t ref_max_hz = 25'000'000;

// CLK_SYS_CTRL: SRC bit 0 (glitchless), AUXSRC bits 7:5.
constexpr std::uint32_t sys_src_aux = bit(0);
constexpr unsigned sys_auxsrc_high = 7, sys_auxsrc_low = 5;
constexpr std::uint32_t sys_ctrl_writable = sys_src_aux | field_mask(sys_auxsrc_high, sys_auxsrc_low);
constexpr std::uint32_t sys_aux_pll_sys = 0, sys_aux_rosc = 2, sys_aux_xosc = 3;
// CLK_SYS_DIV: 16.16 fixed point.
constexpr std::uint32_t div_one = 0x1'0000;

// CLK_PERI_CTRL: AUXSRC bits 7:5, KILL 10, ENABLE 11, ENABLED 28 (read-only).
constexpr unsigned peri_auxsrc_high = 7, peri_auxsrc_low = 5;
constexpr std::uint32_t peri_kill = bit(10);
constexpr std::uint32_t peri_enable = bit(11);
constexpr std::uint32_t peri_enabled_bit = bit(28);
constexpr std::uint32_t peri_ctrl_writable = field_mask(peri_auxsrc_high, peri_auxsrc_low) | peri_kill | peri_enable;
constexpr std::uint32_t peri_aux_clk_sys = 0, peri_aux_pll_sys = 1, peri_aux_rosc = 3, peri_aux_xosc = 4;
// §8.1.3.2: a generator starts or stops two cycles of its source after ENABLE changes.
constexpr std::uint64_t peri_settle_cycles = 2;
// CLK_PERI_DIV: INT bits 17:16.
constexpr unsigned peri_div_high = 17, peri_div_low = 16;

// CLK_SYS_RESUS_CTRL: TIMEOUT 7:0 (reset 0xFF), ENABLE 8, FRCE 12, CLEAR 16.
constexpr std::uint32_t resus_writable = field_mask(7, 0) | bit(8) | bit(12) | bit(16);
constexpr std::uint32_t resus_reset = 0xFF;

// Image-entry state (RP2350 datasheet §8.1.7, Appendix C): A2 runs clk_sys
// straight from clk_ref; A3/A4 run it from the ROSC through the aux mux, and
// the A3/A4 boot ROM leaves clk_ref divided by 5.
constexpr std::uint32_t a2_sys_ctrl = 0x00;
constexpr std::uint32_t a4_sys_ctrl = 0x41;
constexpr std::uint32_t a4_ref_div = 5u << ref_div_low;
// Register names for messages.
constexpr RegisterName register_names[] = {
    {ref_ctrl_offset, "CLK_REF_CTRL"},
    {ref_div_offset, "CLK_REF_DIV"},
    {ref_selected_offset, "CLK_REF_SELECTED"},
    {sys_ctrl_offset, "CLK_SYS_CTRL"},
    {sys_div_offset, "CLK_SYS_DIV"},
    {sys_selected_offset, "CLK_SYS_SELECTED"},
    {peri_ctrl_offset, "CLK_PERI_CTRL"},
    {peri_div_offset, "CLK_PERI_DIV"},
    {sys_resus_ctrl_offset, "CLK_SYS_RESUS_CTRL"},
};
} // namespace

Clocks::Clocks(DeviceHost &host, Stepping stepping, ClockSources sources)
    : host_(host),
      sources_(sources),
      ref_ctrl_(ref_src_rosc),
      ref_div_(stepping == Stepping::a2 ? div_one : a4_ref_div),
      sys_ctrl_(stepping == Stepping::a2 ? a2_sys_ctrl : a4_sys_ctrl),
      sys_div_(div_one),
      peri_ctrl_(0),
      peri_div_(div_one),
      resus_ctrl_(resus_reset)
{
    recompute();
}

std::uint64_t Clocks::ref_source_hz(std::uint32_t ctrl, const char *&what) const
{
    const Picoseconds now = host_.now();
    switch (field_get(ctrl, ref_src_high, ref_src_low)) {
    case ref_src_rosc: what = "ROSC"; return sources_.rosc.hz(now);
    case ref_src_xosc: what = "XOSC"; return sources_.xosc.hz(now);
    case ref_src_aux: what = "its aux source (PLL_USB/GPIN, not modelled)"; return 0;
    default: what = "LPOSC (not modelled)"; return 0;
    }
}

std::uint64_t Clocks::sys_aux_hz(std::uint32_t ctrl, const char *&what) const
{
    const Picoseconds now = host_.now();
    switch (field_get(ctrl, sys_auxsrc_high, sys_auxsrc_low)) {
    case sys_aux_pll_sys: what = "PLL_SYS"; return sources_.pll_sys.hz(now);
    case sys_aux_rosc: what = "ROSC"; return sources_.rosc.hz(now);
    case sys_aux_xosc: what = "XOSC"; return sources_.xosc.hz(now);
    default: what = "an aux source that is not modelled (PLL_USB/GPIN)"; return 0;
    }
}

std::uint64_t Clocks::peri_aux_hz(std::uint32_t ctrl) const
{
    const Picoseconds now = host_.now();
    switch (field_get(ctrl, peri_auxsrc_high, peri_auxsrc_low)) {
    case peri_aux_clk_sys: return sys_hz_;
    case peri_aux_pll_sys: return sources_.pll_sys.hz(now);
    case peri_aux_rosc: return sources_.rosc.hz(now);
    case peri_aux_xosc: return sources_.xosc.hz(now);
    default: return 0;
    }
}

void Clocks::recompute()
{
    const char *what = "";
    const std::uint32_t ref_div = field_get(ref_div_, ref_div_high, ref_div_low);
    const std::uint64_t ref_src = ref_source_hz(ref_ctrl_, what);
    ref_hz_ = ref_div ? ref_src / ref_div : 0;

    const std::uint64_t sys_src = (sys_ctrl_ & sys_src_aux) ? sys_aux_hz(sys_ctrl_, what) : ref_hz_;
    sys_hz_ = sys_div_ ? static_cast<std::uint64_t>((static_cast<unsigned __int128>(sys_src) * div_one) / sys_div_) : 0;

    const std::uint32_t peri_div = field_get(peri_div_, peri_div_high, peri_div_low);
    const bool peri_on = (peri_ctrl_ & peri_enable) && !(peri_ctrl_ & peri_kill);
    peri_hz_ = (peri_on && peri_div) ? peri_aux_hz(peri_ctrl_) / peri_div : 0;

    if (changed_)
        changed_();
}

void Clocks::source_changed()
{
    const char *what = "";
    if (ref_source_hz(ref_ctrl_, what) == 0) {
        host_.guest_fault(std::string("CLOCKS: clk_ref lost its source ") + what);
        return;
    }
    if ((sys_ctrl_ & sys_src_aux) && sys_aux_hz(sys_ctrl_, what) == 0) {
        host_.guest_fault(std::string("CLOCKS: clk_sys lost its source ") + what +
                          " (the core would stop)");
        return;
    }
    recompute();
}

void Clocks::write_ref_ctrl(std::uint32_t ctrl)
{
    const bool aux_selected = field_get(ref_ctrl_, ref_src_high, ref_src_low) == ref_src_aux;
    if (aux_selected && field_get(ctrl ^ ref_ctrl_, ref_auxsrc_high, ref_auxsrc_low)) {
        host_.guest_fault("CLOCKS: CLK_REF_CTRL.AUXSRC changed while clk_ref runs from aux (glitch)");
        return;
    }
    const char *what = "";
    if (field_get(ctrl ^ ref_ctrl_, ref_src_high, ref_src_low) && ref_source_hz(ctrl, what) == 0) {
        // The glitchless mux waits for edges of the new source that never come.
        host_.guest_fault(std::string("CLOCKS: clk_ref switched to ") + what +
                          ", which is not running: the mux would stall");
        return;
    }
    ref_ctrl_ = ctrl;
    recompute();
}

void Clocks::write_sys_ctrl(std::uint32_t ctrl)
{
    const bool aux_selected = (sys_ctrl_ & sys_src_aux) != 0;
    if (aux_selected && field_get(ctrl ^ sys_ctrl_, sys_auxsrc_high, sys_auxsrc_low)) {
        host_.guest_fault("CLOCKS: CLK_SYS_CTRL.AUXSRC changed while clk_sys runs from aux (glitch)");
        return;
    }
    const char *what = "";
    if ((ctrl & sys_src_aux) && !aux_selected && sys_aux_hz(ctrl, what) == 0) {
        host_.guest_fault(std::string("CLOCKS: clk_sys switched to ") + what +
                          ", which is not running: the core would stop");
        return;
    }
    sys_ctrl_ = ctrl;
    recompute();
}

bool Clocks::peri_enabled() const
{
    const bool enable = (peri_ctrl_ & peri_enable) != 0;
    return host_.now() < peri_settles_at_ ? !enable : enable;
}

void Clocks::write_peri_ctrl(std::uint32_t ctrl)
{
    // clk_peri has no glitchless mux: its source may change only once it
    // has stopped (ENABLED reads 0).
    if (peri_enabled() && field_get(ctrl ^ peri_ctrl_, peri_auxsrc_high, peri_auxsrc_low)) {
        host_.guest_fault("CLOCKS: CLK_PERI_CTRL.AUXSRC changed while clk_peri still runs (glitch)");
        return;
    }
    if ((ctrl ^ peri_ctrl_) & peri_enable) {
        const std::uint64_t source_hz = peri_aux_hz(ctrl);
        peri_settles_at_ = source_hz ? host_.now() + cycles_to_ps(peri_settle_cycles, source_hz) : 0;
    }
    peri_ctrl_ = ctrl;
    recompute();
}

Picoseconds Clocks::next_read_change(std::uint32_t offset)
{
    if (offset != peri_ctrl_offset)
        return any_moment;
    return host_.now() < peri_settles_at_ ? peri_settles_at_ : never;
}

std::optional<std::uint32_t> Clocks::peek(std::uint32_t offset) const
{
    switch (offset) {
    case ref_ctrl_offset: return ref_ctrl_;
    case ref_div_offset: return ref_div_;
    case ref_selected_offset: return bit(field_get(ref_ctrl_, ref_src_high, ref_src_low));
    case sys_ctrl_offset: return sys_ctrl_;
    case sys_div_offset: return sys_div_;
    case sys_selected_offset: return (sys_ctrl_ & sys_src_aux) ? bit(1) : bit(0);
    case peri_ctrl_offset: return peri_enabled() ? (peri_ctrl_ | peri_enabled_bit) : peri_ctrl_;
    case peri_div_offset: return peri_div_;
    case sys_resus_ctrl_offset: return resus_ctrl_;
    default: return std::nullopt;
    }
}

bool Clocks::write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    switch (offset) {
    case ref_ctrl_offset: write_ref_ctrl(masked_update(ref_ctrl_, value, mask, ref_ctrl_writable)); return true;
    case ref_div_offset: {
        const std::uint32_t next = masked_update(ref_div_, value, mask, field_mask(ref_div_high, ref_div_low));
        if (field_get(next, ref_div_high, ref_div_low) == 0) {
            host_.guest_fault("CLOCKS: CLK_REF_DIV.INT = 0 (not modelled)");
            return true;
        }
        ref_div_ = next;
        recompute();
        if (ref_hz_ > ref_max_hz)
            host_.guest_fault("CLOCKS: clk_ref above its 25 MHz limit (" + std::to_string(ref_hz_) + " Hz)");
        return true;
    }
    case sys_ctrl_offset: write_sys_ctrl(masked_update(sys_ctrl_, value, mask, sys_ctrl_writable)); return true;
    case sys_div_offset: {
        const std::uint32_t next = masked_update(sys_div_, value, mask, 0xFFFF'FFFF);
        if (next < div_one) {
            host_.guest_fault("CLOCKS: CLK_SYS_DIV below 1.0 (not modelled)");
            return true;
        }
        sys_div_ = next;
        recompute();
        return true;
    }
    case peri_ctrl_offset: write_peri_ctrl(masked_update(peri_ctrl_, value, mask, peri_ctrl_writable)); return true;
    case peri_div_offset: {
        const std::uint32_t next = masked_update(peri_div_, value, mask, field_mask(peri_div_high, peri_div_low));
        if (field_get(next, peri_div_high, peri_div_low) == 0) {
            host_.guest_fault("CLOCKS: CLK_PERI_DIV.INT = 0 (not modelled)");
            return true;
        }
        peri_div_ = next;
        recompute();
        return true;
    }
    case sys_resus_ctrl_offset: resus_ctrl_ = masked_update(resus_ctrl_, value, mask, resus_writable); return true;
    case ref_selected_offset:
    case sys_selected_offset: return true; // read-only
    default: return false;
    }
}

std::span<const RegisterName> Clocks::registers() const { return register_names; }

} // namespace veskar::emu
