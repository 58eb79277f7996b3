#include "emulator/devices/clocks.h"

#include <string>

namespace veskar::emu {

namespace {
using namespace clocks_reg;

// Fields (RP2350 datasheet §8.1.7).
// CLK_REF_CTRL: SRC glitchless.
constexpr Field ref_ctrl_src{1, 0, "SRC"};
constexpr Field ref_auxsrc{6, 5, "AUXSRC"};
constexpr std::uint32_t ref_src_rosc = 0, ref_src_aux = 1, ref_src_xosc = 2;
// CLK_REF_DIV. clk_ref must stay at or below 25 MHz (§8.1.7).
constexpr Field ref_div_int{23, 16, "INT"};
constexpr std::uint64_t ref_max_hz = 25'000'000;

// CLK_SYS_CTRL: SRC glitchless, 1 = the aux mux.
constexpr Field sys_ctrl_src{0, 0, "SRC"};
constexpr Field sys_auxsrc{7, 5, "AUXSRC"};
constexpr std::uint32_t sys_aux_pll_sys = 0, sys_aux_rosc = 2, sys_aux_xosc = 3;
// CLK_SYS_DIV: INT 31:16 and FRAC 15:0, read as one 16.16 fixed-point number.
constexpr Field sys_div_intfrac{31, 0, "INT.FRAC"};
constexpr std::uint32_t div_one = 0x1'0000;
// CLK_SYS_SELECTED: one bit per SRC value.
constexpr Field sys_selected_ref{0, 0, "CLK_REF"};
constexpr Field sys_selected_aux{1, 1, "CLKSRC_CLK_SYS_AUX"};

// CLK_PERI_CTRL.
constexpr Field peri_auxsrc{7, 5, "AUXSRC"};
constexpr Field peri_kill{10, 10, "KILL"};
constexpr Field peri_enable{11, 11, "ENABLE"};
constexpr Field peri_enabled_flag{28, 28, "ENABLED"}; // read-only
constexpr std::uint32_t peri_aux_clk_sys = 0, peri_aux_pll_sys = 1, peri_aux_rosc = 3, peri_aux_xosc = 4;
// §8.1.3.2: a generator starts or stops two cycles of its source after ENABLE changes.
constexpr std::uint64_t peri_settle_cycles = 2;
// CLK_PERI_DIV.
constexpr Field peri_div_int{17, 16, "INT"};

// CLK_SYS_RESUS_CTRL: the resuscitation circuit is not modelled (it would
// move clk_sys to clk_ref when clk_sys stops): enabling or forcing it is
// refused; TIMEOUT and CLEAR are stored.
constexpr Field resus_timeout{7, 0, "TIMEOUT"};
constexpr Field resus_enable{8, 8, "ENABLE"};
constexpr Field resus_frce{12, 12, "FRCE"};
constexpr Field resus_clear{16, 16, "CLEAR"};
constexpr Field resus_unmodelled[] = {resus_enable, resus_frce};
constexpr std::uint32_t resus_reset = resus_timeout.put(0xFF);

// Image-entry state (RP2350 datasheet §8.1.7, Appendix C): A2 runs clk_sys
// straight from clk_ref, as at reset; A3/A4 run it from the ROSC through
// the aux mux, and the A3/A4 boot ROM leaves clk_ref divided by 5.
constexpr std::uint32_t a4_sys_ctrl = sys_auxsrc.put(sys_aux_rosc) | sys_ctrl_src.mask();
constexpr std::uint32_t a4_ref_div = ref_div_int.put(5);
} // namespace

std::span<const Register<Clocks>> Clocks::register_table()
{
    static constexpr Register<Clocks> table[] = {
        {.offset = clk_ref_ctrl,
         .name = "CLK_REF_CTRL",
         .reset = ref_src_rosc,
         .writable = mask_of({ref_ctrl_src, ref_auxsrc}),
         .accept = &Clocks::accept_ref_ctrl,
         .on_write = &Clocks::generator_changed},
        {.offset = clk_ref_div,
         .name = "CLK_REF_DIV",
         .reset = div_one,
         .writable = ref_div_int.mask(),
         .accept = &Clocks::accept_ref_div,
         .on_write = &Clocks::ref_div_written},
        {.offset = clk_ref_selected, .name = "CLK_REF_SELECTED", .access = Access::ro, .view = &Clocks::ref_selected},
        {.offset = clk_sys_ctrl,
         .name = "CLK_SYS_CTRL",
         .writable = mask_of({sys_ctrl_src, sys_auxsrc}),
         .accept = &Clocks::accept_sys_ctrl,
         .on_write = &Clocks::generator_changed},
        {.offset = clk_sys_div,
         .name = "CLK_SYS_DIV",
         .reset = div_one,
         .writable = sys_div_intfrac.mask(),
         .accept = &Clocks::accept_sys_div,
         .on_write = &Clocks::generator_changed},
        {.offset = clk_sys_selected, .name = "CLK_SYS_SELECTED", .access = Access::ro, .view = &Clocks::sys_selected},
        {.offset = clk_peri_ctrl,
         .name = "CLK_PERI_CTRL",
         .writable = mask_of({peri_auxsrc, peri_kill, peri_enable}),
         .view = &Clocks::peri_ctrl,
         .accept = &Clocks::accept_peri_ctrl,
         .on_write = &Clocks::peri_ctrl_written,
         .next_change = &Clocks::peri_settles},
        {.offset = clk_peri_div,
         .name = "CLK_PERI_DIV",
         .reset = div_one,
         .writable = peri_div_int.mask(),
         .accept = &Clocks::accept_peri_div,
         .on_write = &Clocks::generator_changed},
        {.offset = clk_sys_resus_ctrl,
         .name = "CLK_SYS_RESUS_CTRL",
         .reset = resus_reset,
         .writable = mask_of({resus_timeout, resus_enable, resus_frce, resus_clear}),
         .unmodelled = resus_unmodelled},
    };
    return table;
}

Clocks::Clocks(DeviceContext &context, Stepping stepping, ClockSources sources)
    : DeclaredRegisters(&context), context_(context), sources_(sources)
{
    if (stepping != Stepping::a2) {
        regs_.set(clk_ref_div, a4_ref_div);
        regs_.set(clk_sys_ctrl, a4_sys_ctrl);
    }
    recompute();
}

std::uint64_t Clocks::ref_source_hz(std::uint32_t ctrl, const char *&what) const
{
    const Picoseconds now = context_.now();
    switch (ref_ctrl_src.get(ctrl)) {
    case ref_src_rosc: what = "ROSC"; return sources_.rosc.hz(now);
    case ref_src_xosc: what = "XOSC"; return sources_.xosc.hz(now);
    case ref_src_aux: what = "its aux source (PLL_USB/GPIN, not modelled)"; return 0;
    default: what = "LPOSC (not modelled)"; return 0;
    }
}

std::uint64_t Clocks::sys_aux_hz(std::uint32_t ctrl, const char *&what) const
{
    const Picoseconds now = context_.now();
    switch (sys_auxsrc.get(ctrl)) {
    case sys_aux_pll_sys: what = "PLL_SYS"; return sources_.pll_sys.hz(now);
    case sys_aux_rosc: what = "ROSC"; return sources_.rosc.hz(now);
    case sys_aux_xosc: what = "XOSC"; return sources_.xosc.hz(now);
    default: what = "an aux source that is not modelled (PLL_USB/GPIN)"; return 0;
    }
}

std::uint64_t Clocks::peri_aux_hz(std::uint32_t ctrl) const
{
    const Picoseconds now = context_.now();
    switch (peri_auxsrc.get(ctrl)) {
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
    const std::uint32_t ref_div = ref_div_int.get(regs_.value(clk_ref_div));
    const std::uint64_t ref_src = ref_source_hz(regs_.value(clk_ref_ctrl), what);
    ref_hz_ = ref_div ? ref_src / ref_div : 0;

    const std::uint32_t sys_ctrl = regs_.value(clk_sys_ctrl), sys_div = regs_.value(clk_sys_div);
    const std::uint64_t sys_src = sys_ctrl_src.in(sys_ctrl) ? sys_aux_hz(sys_ctrl, what) : ref_hz_;
    sys_hz_ = sys_div ? static_cast<std::uint64_t>((static_cast<unsigned __int128>(sys_src) * div_one) / sys_div) : 0;

    const std::uint32_t peri_ctrl = regs_.value(clk_peri_ctrl);
    const std::uint32_t peri_div = peri_div_int.get(regs_.value(clk_peri_div));
    const bool peri_on = peri_enable.in(peri_ctrl) && !peri_kill.in(peri_ctrl);
    peri_hz_ = (peri_on && peri_div) ? peri_aux_hz(peri_ctrl) / peri_div : 0;

    if (changed_)
        changed_();
}

void Clocks::source_changed()
{
    const char *what = "";
    const std::uint32_t sys_ctrl = regs_.value(clk_sys_ctrl);
    if (ref_source_hz(regs_.value(clk_ref_ctrl), what) == 0) {
        context_.guest_fault(std::string("CLOCKS: clk_ref lost its source ") + what);
        return;
    }
    if (sys_ctrl_src.in(sys_ctrl) && sys_aux_hz(sys_ctrl, what) == 0) {
        context_.guest_fault(std::string("CLOCKS: clk_sys lost its source ") + what +
                          " (the core would stop)");
        return;
    }
    recompute();
}

bool Clocks::accept_ref_ctrl(const RegisterWrite &w)
{
    const bool aux_selected = ref_ctrl_src.get(w.old) == ref_src_aux;
    if (aux_selected && ref_auxsrc.differs(w.next, w.old)) {
        context_.guest_fault("CLOCKS: CLK_REF_CTRL.AUXSRC changed while clk_ref runs from aux (glitch)");
        return false;
    }
    const char *what = "";
    if (ref_ctrl_src.differs(w.next, w.old) && ref_source_hz(w.next, what) == 0) {
        // The glitchless mux waits for edges of the new source that never come.
        context_.guest_fault(std::string("CLOCKS: clk_ref switched to ") + what +
                          ", which is not running: the mux would stall");
        return false;
    }
    return true;
}

bool Clocks::accept_ref_div(const RegisterWrite &w)
{
    if (ref_div_int.get(w.next) == 0) {
        context_.guest_fault("CLOCKS: CLK_REF_DIV.INT = 0 (not modelled)");
        return false;
    }
    return true;
}

void Clocks::ref_div_written(const RegisterWrite &)
{
    recompute();
    if (ref_hz_ > ref_max_hz)
        context_.guest_fault("CLOCKS: clk_ref above its 25 MHz limit (" + std::to_string(ref_hz_) + " Hz)");
}

bool Clocks::accept_sys_ctrl(const RegisterWrite &w)
{
    const bool aux_selected = sys_ctrl_src.in(w.old);
    if (aux_selected && sys_auxsrc.differs(w.next, w.old)) {
        context_.guest_fault("CLOCKS: CLK_SYS_CTRL.AUXSRC changed while clk_sys runs from aux (glitch)");
        return false;
    }
    const char *what = "";
    if (sys_ctrl_src.in(w.next) && !aux_selected && sys_aux_hz(w.next, what) == 0) {
        context_.guest_fault(std::string("CLOCKS: clk_sys switched to ") + what +
                          ", which is not running: the core would stop");
        return false;
    }
    return true;
}

bool Clocks::accept_sys_div(const RegisterWrite &w)
{
    if (w.next < div_one) {
        context_.guest_fault("CLOCKS: CLK_SYS_DIV below 1.0 (not modelled)");
        return false;
    }
    return true;
}

bool Clocks::accept_peri_div(const RegisterWrite &w)
{
    if (peri_div_int.get(w.next) == 0) {
        context_.guest_fault("CLOCKS: CLK_PERI_DIV.INT = 0 (not modelled)");
        return false;
    }
    return true;
}

void Clocks::generator_changed(const RegisterWrite &) { recompute(); }

bool Clocks::peri_enabled() const
{
    const bool enable = peri_enable.in(regs_.value(clk_peri_ctrl));
    return context_.now() < peri_settles_at_ ? !enable : enable;
}

bool Clocks::accept_peri_ctrl(const RegisterWrite &w)
{
    // clk_peri has no glitchless mux: its source may change only once it
    // has stopped (ENABLED reads 0).
    if (peri_enabled() && peri_auxsrc.differs(w.next, w.old)) {
        context_.guest_fault("CLOCKS: CLK_PERI_CTRL.AUXSRC changed while clk_peri still runs (glitch)");
        return false;
    }
    return true;
}

void Clocks::peri_ctrl_written(const RegisterWrite &w)
{
    if (peri_enable.differs(w.next, w.old)) {
        const std::uint64_t source_hz = peri_aux_hz(w.next);
        peri_settles_at_ = source_hz ? context_.now() + cycles_to_ps(peri_settle_cycles, source_hz) : 0;
    }
    recompute();
}

// CLK_PERI_CTRL.ENABLED follows ENABLE once the generator has settled.
Picoseconds Clocks::peri_settles(unsigned) const
{
    return context_.now() < peri_settles_at_ ? peri_settles_at_ : never;
}

std::uint32_t Clocks::ref_selected(unsigned) const
{
    return bit(ref_ctrl_src.get(regs_.value(clk_ref_ctrl))); // one bit per SRC value
}

std::uint32_t Clocks::sys_selected(unsigned) const
{
    return sys_ctrl_src.in(regs_.value(clk_sys_ctrl)) ? sys_selected_aux.mask() : sys_selected_ref.mask();
}

std::uint32_t Clocks::peri_ctrl(unsigned) const
{
    const std::uint32_t ctrl = regs_.value(clk_peri_ctrl);
    return peri_enabled() ? (ctrl | peri_enabled_flag.mask()) : ctrl;
}

} // namespace veskar::emu
