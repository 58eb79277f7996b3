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
// straight from clk_ref, as at reset; A3/A4 run it from the ROSC through
// the aux mux, and the A3/A4 boot ROM leaves clk_ref divided by 5.
constexpr std::uint32_t a4_sys_ctrl = 0x41;
constexpr std::uint32_t a4_ref_div = 5u << ref_div_low;
} // namespace

std::span<const Register<Clocks>> Clocks::register_table()
{
    static constexpr Register<Clocks> table[] = {
        {.offset = ref_ctrl_offset,
         .name = "CLK_REF_CTRL",
         .reset = ref_src_rosc,
         .writable = ref_ctrl_writable,
         .accept = &Clocks::accept_ref_ctrl,
         .on_write = &Clocks::generator_changed},
        {.offset = ref_div_offset,
         .name = "CLK_REF_DIV",
         .reset = div_one,
         .writable = field_mask(ref_div_high, ref_div_low),
         .accept = &Clocks::accept_ref_div,
         .on_write = &Clocks::ref_div_written},
        {.offset = ref_selected_offset, .name = "CLK_REF_SELECTED", .access = Access::ro, .view = &Clocks::ref_selected},
        {.offset = sys_ctrl_offset,
         .name = "CLK_SYS_CTRL",
         .writable = sys_ctrl_writable,
         .accept = &Clocks::accept_sys_ctrl,
         .on_write = &Clocks::generator_changed},
        {.offset = sys_div_offset,
         .name = "CLK_SYS_DIV",
         .reset = div_one,
         .writable = 0xFFFF'FFFF,
         .accept = &Clocks::accept_sys_div,
         .on_write = &Clocks::generator_changed},
        {.offset = sys_selected_offset, .name = "CLK_SYS_SELECTED", .access = Access::ro, .view = &Clocks::sys_selected},
        {.offset = peri_ctrl_offset,
         .name = "CLK_PERI_CTRL",
         .writable = peri_ctrl_writable,
         .view = &Clocks::peri_ctrl,
         .accept = &Clocks::accept_peri_ctrl,
         .on_write = &Clocks::peri_ctrl_written},
        {.offset = peri_div_offset,
         .name = "CLK_PERI_DIV",
         .reset = div_one,
         .writable = field_mask(peri_div_high, peri_div_low),
         .accept = &Clocks::accept_peri_div,
         .on_write = &Clocks::generator_changed},
        {.offset = sys_resus_ctrl_offset, .name = "CLK_SYS_RESUS_CTRL", .reset = resus_reset, .writable = resus_writable},
    };
    return table;
}

Clocks::Clocks(DeviceHost &host, Stepping stepping, ClockSources sources) : host_(host), sources_(sources)
{
    if (stepping != Stepping::a2) {
        regs_.set(ref_div_offset, a4_ref_div);
        regs_.set(sys_ctrl_offset, a4_sys_ctrl);
    }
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
    const std::uint32_t ref_div = field_get(regs_.value(ref_div_offset), ref_div_high, ref_div_low);
    const std::uint64_t ref_src = ref_source_hz(regs_.value(ref_ctrl_offset), what);
    ref_hz_ = ref_div ? ref_src / ref_div : 0;

    const std::uint32_t sys_ctrl = regs_.value(sys_ctrl_offset), sys_div = regs_.value(sys_div_offset);
    const std::uint64_t sys_src = (sys_ctrl & sys_src_aux) ? sys_aux_hz(sys_ctrl, what) : ref_hz_;
    sys_hz_ = sys_div ? static_cast<std::uint64_t>((static_cast<unsigned __int128>(sys_src) * div_one) / sys_div) : 0;

    const std::uint32_t peri_ctrl = regs_.value(peri_ctrl_offset);
    const std::uint32_t peri_div = field_get(regs_.value(peri_div_offset), peri_div_high, peri_div_low);
    const bool peri_on = (peri_ctrl & peri_enable) && !(peri_ctrl & peri_kill);
    peri_hz_ = (peri_on && peri_div) ? peri_aux_hz(peri_ctrl) / peri_div : 0;

    if (changed_)
        changed_();
}

void Clocks::source_changed()
{
    const char *what = "";
    const std::uint32_t sys_ctrl = regs_.value(sys_ctrl_offset);
    if (ref_source_hz(regs_.value(ref_ctrl_offset), what) == 0) {
        host_.guest_fault(std::string("CLOCKS: clk_ref lost its source ") + what);
        return;
    }
    if ((sys_ctrl & sys_src_aux) && sys_aux_hz(sys_ctrl, what) == 0) {
        host_.guest_fault(std::string("CLOCKS: clk_sys lost its source ") + what +
                          " (the core would stop)");
        return;
    }
    recompute();
}

bool Clocks::accept_ref_ctrl(const RegisterWrite &w)
{
    const bool aux_selected = field_get(w.old, ref_src_high, ref_src_low) == ref_src_aux;
    if (aux_selected && field_get(w.next ^ w.old, ref_auxsrc_high, ref_auxsrc_low)) {
        host_.guest_fault("CLOCKS: CLK_REF_CTRL.AUXSRC changed while clk_ref runs from aux (glitch)");
        return false;
    }
    const char *what = "";
    if (field_get(w.next ^ w.old, ref_src_high, ref_src_low) && ref_source_hz(w.next, what) == 0) {
        // The glitchless mux waits for edges of the new source that never come.
        host_.guest_fault(std::string("CLOCKS: clk_ref switched to ") + what +
                          ", which is not running: the mux would stall");
        return false;
    }
    return true;
}

bool Clocks::accept_ref_div(const RegisterWrite &w)
{
    if (field_get(w.next, ref_div_high, ref_div_low) == 0) {
        host_.guest_fault("CLOCKS: CLK_REF_DIV.INT = 0 (not modelled)");
        return false;
    }
    return true;
}

void Clocks::ref_div_written(const RegisterWrite &)
{
    recompute();
    if (ref_hz_ > ref_max_hz)
        host_.guest_fault("CLOCKS: clk_ref above its 25 MHz limit (" + std::to_string(ref_hz_) + " Hz)");
}

bool Clocks::accept_sys_ctrl(const RegisterWrite &w)
{
    const bool aux_selected = (w.old & sys_src_aux) != 0;
    if (aux_selected && field_get(w.next ^ w.old, sys_auxsrc_high, sys_auxsrc_low)) {
        host_.guest_fault("CLOCKS: CLK_SYS_CTRL.AUXSRC changed while clk_sys runs from aux (glitch)");
        return false;
    }
    const char *what = "";
    if ((w.next & sys_src_aux) && !aux_selected && sys_aux_hz(w.next, what) == 0) {
        host_.guest_fault(std::string("CLOCKS: clk_sys switched to ") + what +
                          ", which is not running: the core would stop");
        return false;
    }
    return true;
}

bool Clocks::accept_sys_div(const RegisterWrite &w)
{
    if (w.next < div_one) {
        host_.guest_fault("CLOCKS: CLK_SYS_DIV below 1.0 (not modelled)");
        return false;
    }
    return true;
}

bool Clocks::accept_peri_div(const RegisterWrite &w)
{
    if (field_get(w.next, peri_div_high, peri_div_low) == 0) {
        host_.guest_fault("CLOCKS: CLK_PERI_DIV.INT = 0 (not modelled)");
        return false;
    }
    return true;
}

void Clocks::generator_changed(const RegisterWrite &) { recompute(); }

bool Clocks::peri_enabled() const
{
    const bool enable = (regs_.value(peri_ctrl_offset) & peri_enable) != 0;
    return host_.now() < peri_settles_at_ ? !enable : enable;
}

bool Clocks::accept_peri_ctrl(const RegisterWrite &w)
{
    // clk_peri has no glitchless mux: its source may change only once it
    // has stopped (ENABLED reads 0).
    if (peri_enabled() && field_get(w.next ^ w.old, peri_auxsrc_high, peri_auxsrc_low)) {
        host_.guest_fault("CLOCKS: CLK_PERI_CTRL.AUXSRC changed while clk_peri still runs (glitch)");
        return false;
    }
    return true;
}

void Clocks::peri_ctrl_written(const RegisterWrite &w)
{
    if ((w.next ^ w.old) & peri_enable) {
        const std::uint64_t source_hz = peri_aux_hz(w.next);
        peri_settles_at_ = source_hz ? host_.now() + cycles_to_ps(peri_settle_cycles, source_hz) : 0;
    }
    recompute();
}

Picoseconds Clocks::next_read_change(std::uint32_t offset)
{
    if (offset != peri_ctrl_offset)
        return any_moment;
    return host_.now() < peri_settles_at_ ? peri_settles_at_ : never;
}

std::uint32_t Clocks::ref_selected(unsigned) const
{
    return bit(field_get(regs_.value(ref_ctrl_offset), ref_src_high, ref_src_low));
}

std::uint32_t Clocks::sys_selected(unsigned) const
{
    return (regs_.value(sys_ctrl_offset) & sys_src_aux) ? bit(1) : bit(0);
}

std::uint32_t Clocks::peri_ctrl(unsigned) const
{
    const std::uint32_t ctrl = regs_.value(peri_ctrl_offset);
    return peri_enabled() ? (ctrl | peri_enabled_bit) : ctrl;
}

} // namespace veskar::emu
